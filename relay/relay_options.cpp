#include "relay/relay_options.h"
