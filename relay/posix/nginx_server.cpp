#include "relay/posix/nginx_server.h"
