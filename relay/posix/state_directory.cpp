#include "relay/state_directory.h"
