#pragma once
// The week as a picture: one row per day of the terminal's clock, the hours as columns, each
// blocked window a bar coloured by the strongest impact behind it, the events in its <title>
// (shown on hover), and every clock change marked. Self-contained SVG: no script, no external
// fonts or images.

#include <ostream>
#include <string>
#include <string_view>

#include "tools/quillon_probe/week_text.h"

namespace quillon::probe {

// The fill of a bar: High, Medium, any other impact (such as Holiday or none), then Low.
std::string_view impactColour(std::string_view impact);

// How the picture is drawn for where it is shown.
struct WeekSvgOptions {
  // The line's "hover a bar for its events": a picture shown as an <img> offers no hover.
  bool hoverHint = true;
  // Names the clocks in the heading in place of the terminal's and the calendar's zones, for a
  // week drawn after it was moved into the terminal's clock; empty for the zones.
  std::string clocksText;
};

// The heading and the line under it wrap rather than run past the picture's edge.
void writeWeekSvg(std::ostream& out, const WeekView& view, const WeekSvgOptions& options);
// With the hint and the zones named.
void writeWeekSvg(std::ostream& out, const WeekView& view);

}  // namespace quillon::probe
