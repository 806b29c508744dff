#include "relay/feed_url.h"
