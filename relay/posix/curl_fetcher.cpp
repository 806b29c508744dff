#include "relay/feed_fetcher.h"
