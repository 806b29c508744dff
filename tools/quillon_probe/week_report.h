#pragma once
// The week as text: the clocks and the query, a warning line per clock change, then per day of
// the terminal's clock the difference of the clocks and each blocked window with its events.

#include <ostream>

#include "tools/quillon_probe/week_text.h"

namespace quillon::probe {

void printWeekReport(std::ostream& out, const WeekView& view);

}  // namespace quillon::probe
