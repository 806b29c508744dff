#include "relay/command_line.h"
