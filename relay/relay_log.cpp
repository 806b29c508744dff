#include "relay/relay_log.h"
