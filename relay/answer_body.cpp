#include "relay/answer_body.h"
