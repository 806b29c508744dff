#include "relay/posix/own_processes.h"
