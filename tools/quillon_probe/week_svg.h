#pragma once
// The week as a picture: one row per day of the terminal's clock, the hours as columns, each
// blocked window a bar coloured by the strongest impact behind it, the events in its <title>
// (shown on hover), and every clock change marked. Self-contained SVG: no script, no external
// fonts or images.

#include <ostream>
#include <string_view>

#include "tools/quillon_probe/week_text.h"

namespace quillon::probe {

// The fill of a bar: High, Medium, any other impact (such as Holiday or none), then Low.
std::string_view impactColour(std::string_view impact);

void writeWeekSvg(std::ostream& out, const WeekView& view);

}  // namespace quillon::probe
