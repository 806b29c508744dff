#include "relay/fetch_schedule.h"
