#pragma once
// A calendar text as downloaded or read: its bytes, grown without ever throwing, and kept with
// the records that view it.
#include <cstddef>

#include "newsfilter/growable_array.h"

namespace quillon {

using CalendarText = GrowableArray<char>;

// A text kept for extraction is followed by this many zero bytes, so that the extraction reads
// whole blocks of it without looking where it ends: no tag has a zero byte, so none is found
// in them.
inline constexpr std::size_t documentPadding = 64;

}  // namespace quillon
