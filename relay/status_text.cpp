#include "relay/status_text.h"
