#include "relay/status_page.h"
