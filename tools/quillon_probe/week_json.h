#pragma once
// The week as one JSON object: the same days, offsets, windows, clock changes and --at answer
// as the text, with the events' texts whole (bytes from 0x80 on as \u00XX, as json_writer.h).

#include <ostream>

#include "tools/quillon_probe/week_text.h"

namespace quillon::probe {

void writeWeekJson(std::ostream& out, const WeekView& view);

}  // namespace quillon::probe
