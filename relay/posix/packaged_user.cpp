#include "relay/posix/packaged_user.h"
