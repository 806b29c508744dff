#pragma once
// A calendar text as downloaded or read: its bytes, grown without ever throwing, and kept with
// the records that view it.
#include "newsfilter/growable_array.h"

namespace quillon {

using CalendarText = GrowableArray<char>;

}  // namespace quillon
