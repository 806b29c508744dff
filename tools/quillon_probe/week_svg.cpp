#include "tools/quillon_probe/week_svg.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "calendar/civil_time.h"
#include "newsfilter/text_rules.h"
#include "tools/quillon_probe/shown_text.h"
#include "tools/quillon_probe/text_table.h"

namespace quillon::probe {

namespace {

// Layout in SVG user units. An hour is 40 wide, so a minute is two thirds of a unit, and the whole
// picture is 210 + 960 + 20 = 1190 wide.
constexpr int labelWidth = 210;
constexpr int hourWidth = 40;
constexpr int chartWidth = 24 * hourWidth;
constexpr int rightMargin = 20;
// Must hold the two heading lines (baselines 24 and 44) and the hour labels, which writeHourGrid
// hangs 16 above the first row, at 68.
constexpr int headerHeight = 84;
constexpr int rowHeight = 46;
// Measured from the row's top: a bar covers 12 to 34 of the 46, which leaves the top edge free for
// the clock-change label.
constexpr int barTop = 12;
constexpr int barHeight = 22;
constexpr int legendHeight = 92;
constexpr int width = labelWidth + chartWidth + rightMargin;
// Tooltips show titles this long; the JSON has them whole.
constexpr std::size_t tooltipTitleWidth = 120;

// Shared by the bars, the marks and the legend, so a colour altered here stays in step with its
// legend entry.
constexpr std::string_view highColour = "#d62728";
constexpr std::string_view mediumColour = "#ff7f0e";
constexpr std::string_view lowColour = "#e6b800";
constexpr std::string_view otherColour = "#7f7f7f";
constexpr std::string_view changeColour = "#6a3d9a";
// The hours a change of the terminal's clock skips or shows twice: pale, and of hues no bar has.
constexpr std::string_view skippedHourColour = "#cfe6f7";
constexpr std::string_view repeatedHourColour = "#e7dcf0";

// Impacts ranked as impactColour orders them.
int impactRank(std::string_view impact) {
  if (textEquals(impact, "High")) return 3;
  if (textEquals(impact, "Medium")) return 2;
  // Below the 1 that any unlisted impact gets: a window with a Low and a Holiday event takes the
  // Holiday's colour.
  if (textEquals(impact, "Low")) return 0;
  return 1;
}

// Escapes byte by byte in one pass, so the '&' of an entity just written is not escaped again.
// Apply it once, to the finished text.
std::string xmlText(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Text within an element: its markup characters escaped, its quotes as they stand.
std::string elementText(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

// Minute 0 is the chart's left edge at 210, 90 gives 210 + 60 = 270, and 1440 the right edge at
// 1170. The arithmetic is in double because most minutes fall between whole units.
double xOfMinute(std::int64_t minuteOfDay) {
  return labelWidth + static_cast<double>(minuteOfDay) * hourWidth / 60.0;
}

// A stretch of a window over consecutive clock minutes of the terminal.
struct BarPiece {
  // Both ends are inclusive and count from the row's midnight, so a piece of one minute has them
  // equal.
  std::int64_t firstWall = 0, lastWall = 0;
};

// Split where the terminal's clock jumps, so each piece runs left to right.
std::vector<BarPiece> piecesOf(const ClockPair& clocks, const BlockedWindow& window,
                               std::int64_t dayStartWall) {
  std::vector<BarPiece> pieces;
  // Walks UTC minutes, which have no gaps or repeats, and reads the wall clock at each one;
  // walking wall minutes could not tell the two passes of a repeated hour apart.
  for (std::int64_t utc = window.first; utc <= window.last; ++utc) {
    const std::int64_t wall = clocks.terminalWall(utc) - dayStartWall;
    // When 03:00 jumps to 04:00, minute 179 is followed by 240 and a new piece starts. When 04:00
    // goes back to 03:00, 239 is followed by 180, and the two pieces overlap on the chart.
    if (pieces.empty() || pieces.back().lastWall != wall - 1) {
      pieces.push_back({wall, wall});
    } else {
      pieces.back().lastWall = wall;
    }
  }
  return pieces;
}

std::string windowTooltip(const WeekView& view, const BlockedWindow& window) {
  const ClockPair& clocks = view.clocks;
  std::string text =
      terminalMomentText(clocks, window.first) + " to " +
      calendar::clockText(calendar::wallMinuteOf(clocks.terminalWall(window.last)).minute) + ", " +
      std::to_string(window.last - window.first + 1) + " min blocked; the script passes \"" +
      scriptTimeText(clocks, window.first) + "\" to \"" + scriptTimeText(clocks, window.last) +
      "\"";
  for (const WindowEvent& entry : window.events) {
    const CalendarEvent& event = *entry.event;
    text += "\n#" + std::to_string(entry.number) + " " + shownCell(event.country) + " " +
            shownCell(event.impact) + " " + shownCell(event.date) + " " + shownCell(event.time) +
            " " + shownCell(event.title, tooltipTitleWidth);
  }
  return text;
}

// Starts below the lowest rank so that even a Low event, rank 0, replaces it. The strict
// comparison keeps the first event among equals, which makes no difference to the colour.
std::string_view windowColour(const BlockedWindow& window) {
  int best = -1;
  std::string_view impact;
  for (const WindowEvent& entry : window.events) {
    if (impactRank(entry.event->impact) > best) {
      best = impactRank(entry.event->impact);
      impact = entry.event->impact;
    }
  }
  return impactColour(impact);
}

// A generous guess at how wide a text is drawn in the picture's sans-serif, in ems: about a
// tenth wider than DejaVu Sans (the broadest of the common faces) draws it, so a line guessed
// to fit does fit.
double guessedEms(std::string_view text, bool bold) {
  double ems = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      // One em for each character beyond ASCII, nothing for the bytes that continue it.
      if ((byte & 0xc0) != 0x80) ems += 1.0;
      continue;
    }
    if (std::string_view(" il.,:;'|!").find(c) != std::string_view::npos) {
      ems += 0.36;
    } else if (std::string_view("ftrj()[]/-\"_").find(c) != std::string_view::npos) {
      ems += 0.52;
    } else if (std::string_view("mwMW%@").find(c) != std::string_view::npos) {
      ems += 1.1;
    } else if ((c >= 'A' && c <= 'Z') ||
               std::string_view("+=<>~&#").find(c) != std::string_view::npos) {
      ems += 0.82;
    } else {
      ems += 0.72;
    }
  }
  return bold ? ems : ems * 0.92;
}

// Where a text may be cut: after a character, but not within one of UTF-8.
std::size_t characterBoundaryBefore(std::string_view text, std::size_t at) {
  while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80) {
    --at;
  }
  return at;
}

// The words of a text in lines that each fit `widthPx`: cut after "; " where that is enough,
// else between words, and within a word only when it alone is wider than a line.
std::vector<std::string> fittedLines(std::string_view text, int fontSize, bool bold,
                                     double widthPx) {
  const auto fits = [&](std::string_view line) {
    return guessedEms(line, bold) * fontSize <= widthPx;
  };
  // Its clauses, each ended by "; " (kept with it) but the last.
  std::vector<std::string_view> clauses;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find("; ", start);
    const std::size_t stop = end == std::string_view::npos ? text.size() : end + 2;
    clauses.push_back(text.substr(start, stop - start));
    start = stop;
  }
  std::vector<std::string> lines;
  std::string line;
  // A word (ended by its space) on the line, or on the next, or over as many as it takes.
  const auto add = [&](std::string_view part) {
    if (fits(line + std::string(part))) {
      line += part;
      return;
    }
    if (!line.empty()) lines.push_back(std::move(line));
    line.clear();
    while (!fits(part)) {
      // One word wider than a line: as much of it as fits, at least a character.
      std::size_t cut = part.size();
      while (cut > 1 && !fits(part.substr(0, cut))) cut = characterBoundaryBefore(part, cut - 1);
      if (cut == 0) {
        // Not even its first character fits: that character alone, whole.
        cut = 1;
        while (cut < part.size() && (static_cast<unsigned char>(part[cut]) & 0xc0) == 0x80) ++cut;
      }
      lines.emplace_back(part.substr(0, cut));
      part.remove_prefix(cut);
    }
    line = std::string(part);
  };
  for (const std::string_view clause : clauses) {
    if (fits(line + std::string(clause))) {
      line += clause;
      continue;
    }
    if (!line.empty() && fits(clause)) {
      lines.push_back(std::move(line));
      line = std::string(clause);
      continue;
    }
    for (std::size_t start = 0; start < clause.size();) {
      const std::size_t space = clause.find(' ', start);
      const std::size_t stop = space == std::string_view::npos ? clause.size() : space + 1;
      add(clause.substr(start, stop - start));
      start = stop;
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  // A line does not end in the space that parted it from the next, nor is it spaces alone.
  for (std::string& each : lines) {
    while (!each.empty() && each.back() == ' ') each.pop_back();
  }
  std::erase_if(lines, [](const std::string& each) { return each.empty(); });
  return lines;
}

constexpr int headingSize = 16;
constexpr int headingLeading = 20;
constexpr int queryLineSize = 12;
constexpr int queryLineLeading = 16;
constexpr double textWidth = width - 20;

// The texts above the hours: the heading, then the query's line, each in as many lines as
// they take.
struct Heading {
  std::vector<std::string> heading, queryLine;

  // Where the hours begin: 84 for one line of each.
  int height() const {
    return headerHeight + headingLeading * (static_cast<int>(heading.size()) - 1) +
           queryLineLeading * (static_cast<int>(queryLine.size()) - 1);
  }
};

Heading headingOf(const WeekView& view, const WeekSvgOptions& options) {
  std::string heading = "IsNearEvent answers 1 in these minutes";
  if (options.clocksText.empty()) {
    heading += " of the terminal's clock (" + std::string(view.clocks.terminal().name()) +
               "); calendar clock " + std::string(view.clocks.calendar().name());
  } else {
    heading += "; " + options.clocksText;
  }
  std::string query = "currencies \"" + calendar::escapeCell(view.query.currencies) +
                      "\", importance \"" + calendar::escapeCell(view.query.importance) + "\", " +
                      std::to_string(view.query.minutesBefore) + " min before to " +
                      std::to_string(view.query.minutesAfter) + " min after each event";
  if (options.hoverHint) query += "; hover a bar for its events";
  return {fittedLines(heading, headingSize, true, textWidth),
          fittedLines(query, queryLineSize, false, textWidth)};
}

void writeHeader(std::ostream& out, const WeekView& view, const Heading& heading, int height) {
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
      << "\" viewBox=\"0 0 " << width << ' ' << height
      << "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  out << "<title>Blocked minutes of the week, " << xmlText(view.clocks.terminal().name())
      << " clock</title>\n";
  out << "<rect x=\"0\" y=\"0\" width=\"" << width << "\" height=\"" << height
      << "\" fill=\"#ffffff\"/>\n";
  int y = 24;
  for (const std::string& line : heading.heading) {
    out << "<text x=\"10\" y=\"" << y << "\" font-size=\"" << headingSize
        << "\" font-weight=\"bold\">" << elementText(line) << "</text>\n";
    y += headingLeading;
  }
  for (const std::string& line : heading.queryLine) {
    out << "<text x=\"10\" y=\"" << y << "\" fill=\"#444444\">" << elementText(line) << "</text>\n";
    y += queryLineLeading;
  }
}

// Drawn over the rows' backgrounds and under the bars.
void writeHourGrid(std::ostream& out, int top, int height) {
  for (int hour = 0; hour <= 24; ++hour) {
    const int x = labelWidth + hour * hourWidth;
    out << "<line x1=\"" << x << "\" y1=\"" << top - 12 << "\" x2=\"" << x << "\" y2=\""
        << height - legendHeight << "\" stroke=\"#d9d9d9\"/>\n";
    if (hour < 24) {
      out << "<text x=\"" << x + 3 << "\" y=\"" << top - 16 << "\" fill=\"#555555\">"
          << (hour < 10 ? "0" : "") << hour << "</text>\n";
    }
  }
}

// Bands for the hours a change of the terminal's clock skips or shows twice.
void writeChangedHours(std::ostream& out, const WeekView& view, const WeekDay& day, int rowTop) {
  const std::int64_t dayStartWall = day.date * calendar::minutesPerDay;
  for (std::size_t i = 1; i < day.offsets.size(); ++i) {
    const std::int64_t before = day.offsets[i - 1].terminal.utcOffset / 60;
    const std::int64_t after = day.offsets[i].terminal.utcOffset / 60;
    if (before == after) continue;
    const std::int64_t wallAfter = view.clocks.terminalWall(day.offsets[i].from) - dayStartWall;
    const std::int64_t wallBefore = wallAfter - (after - before);
    const std::int64_t from = std::min(wallBefore, wallAfter);
    const std::int64_t to = std::max(wallBefore, wallAfter);
    const bool skipped = after > before;
    out << "<rect class=\"" << (skipped ? "skipped-hour" : "repeated-hour") << "\" x=\""
        << xOfMinute(from) << "\" y=\"" << rowTop + 4 << "\" width=\""
        << xOfMinute(to) - xOfMinute(from) << "\" height=\"" << rowHeight - 8 << "\" fill=\""
        << (skipped ? skippedHourColour : repeatedHourColour) << "\"><title>the terminal's clock "
        << (skipped ? "skips " : "shows twice ") << calendar::clockText(from) << " to "
        << calendar::clockText(to - 1) << "</title></rect>\n";
  }
}

// The bands come after the row's opaque rectangle, which would otherwise hide them.
void writeDayBackground(std::ostream& out, const WeekView& view, const WeekDay& day, int rowTop,
                        bool odd) {
  out << "<rect x=\"0\" y=\"" << rowTop << "\" width=\"" << width << "\" height=\"" << rowHeight
      << "\" fill=\"" << (odd ? "#f4f6f8" : "#ffffff") << "\"/>\n";
  writeChangedHours(out, view, day, rowTop);
}

void writeDay(std::ostream& out, const WeekView& view, const WeekDay& day, int rowTop) {
  out << "<g class=\"day\">\n";
  out << "<text x=\"10\" y=\"" << rowTop + 20 << "\" font-size=\"14\" font-weight=\"bold\">"
      << calendar::dayLabel(day.date) << "</text>\n";
  std::string offsets;
  for (const OffsetSpan& span : day.offsets) {
    if (!offsets.empty()) offsets += ", then ";
    offsets += calendar::clockDifferenceText(span.difference());
  }
  out << "<text x=\"10\" y=\"" << rowTop + 37
      << "\" font-size=\"11\" fill=\"#555555\">calendar = "
         "terminal "
      << offsets << "</text>\n";
  const std::int64_t dayStartWall = day.date * calendar::minutesPerDay;
  for (const BlockedWindow& window : day.windows) {
    const std::string tooltip = xmlText(windowTooltip(view, window));
    const std::string_view colour = windowColour(window);
    for (const BarPiece& piece : piecesOf(view.clocks, window, dayStartWall)) {
      const double x = xOfMinute(piece.firstWall);
      // A one-minute window is under a pixel wide at this scale; keep it visible.
      const double barWidth = std::max(xOfMinute(piece.lastWall + 1) - x, 2.0);
      out << "<rect class=\"window\" x=\"" << x << "\" y=\"" << rowTop + barTop << "\" width=\""
          << barWidth << "\" height=\"" << barHeight << "\" rx=\"2\" fill=\"" << colour
          << "\"><title>" << tooltip << "</title></rect>\n";
    }
  }
  out << "</g>\n";
}

void writeChanges(std::ostream& out, const WeekView& view, int firstRowTop) {
  for (const ClockChange& change : view.week.changes) {
    const std::int64_t utcMinute = calendar::ceilDiv(change.change.at, 60);
    for (std::size_t row = 0; row < view.week.days.size(); ++row) {
      const WeekDay& day = view.week.days[row];
      if (utcMinute < day.from || utcMinute >= day.to) continue;
      const std::int64_t wall =
          view.clocks.terminalWall(utcMinute) - day.date * calendar::minutesPerDay;
      const double x = xOfMinute(wall);
      const int top = firstRowTop + static_cast<int>(row) * rowHeight;
      out << "<g class=\"clock-change\"><title>" << xmlText(clockChangeText(change, view.clocks))
          << "</title>\n<line x1=\"" << x << "\" y1=\"" << top + 2 << "\" x2=\"" << x << "\" y2=\""
          << top + rowHeight - 2 << "\" stroke=\"" << changeColour
          << "\" stroke-width=\"3\" stroke-dasharray=\"5 3\"/>\n"
          << "<text x=\"" << x + 5 << "\" y=\"" << top + 10 << "\" font-size=\"10\" fill=\""
          << changeColour << "\">clock change: calendar = terminal "
          << calendar::clockDifferenceText(change.differenceAfter) << "</text></g>\n";
    }
  }
}

// A legend line: its caption, then a swatch and a label per colour.
struct Swatch {
  std::string_view colour, label;
  bool dashedLine = false;  // drawn as the clock-change mark rather than a box
};

// The caption and labels are written without escaping, so pass text that holds no markup
// characters.
void writeLegendLine(std::ostream& out, int top, std::string_view caption,
                     std::initializer_list<Swatch> swatches) {
  out << "<text x=\"10\" y=\"" << top + 15 << "\" fill=\"#444444\">" << caption << "</text>\n";
  int x = labelWidth;
  for (const Swatch& swatch : swatches) {
    if (swatch.dashedLine) {
      out << "<line x1=\"" << x + 9 << "\" y1=\"" << top + 2 << "\" x2=\"" << x + 9 << "\" y2=\""
          << top + 20 << "\" stroke=\"" << swatch.colour
          << "\" stroke-width=\"3\" stroke-dasharray=\"5 3\"/>";
    } else {
      out << "<rect x=\"" << x << "\" y=\"" << top + 4 << "\" width=\"18\" height=\"14\" fill=\""
          << swatch.colour << "\" stroke=\"#999999\"/>";
    }
    out << "<text x=\"" << x + 24 << "\" y=\"" << top + 15 << "\">" << swatch.label << "</text>\n";
    // The text's real width is not known here, so the step is estimated at 8 units per byte plus
    // 36 for the box and gaps: "High" moves x on by 68.
    x += 36 + static_cast<int>(swatch.label.size()) * 8;
  }
}

// Names every colour the picture draws with.
void writeLegend(std::ostream& out, int top) {
  // Rows sit at top, top + 24 and a closing sentence at top + 64; with the 8 units writeWeekSvg
  // adds, that must stay inside legendHeight.
  out << "<g class=\"legend\">\n";
  writeLegendLine(out, top, "bar colour: strongest impact",
                  {{highColour, "High"},
                   {mediumColour, "Medium"},
                   {lowColour, "Low"},
                   {otherColour, "other impact (Holiday, none)"}});
  writeLegendLine(out, top + 24, "the terminal's clock",
                  {{changeColour, "clock change", true},
                   {skippedHourColour, "hour it skips"},
                   {repeatedHourColour, "hour it shows twice"}});
  out << "<text x=\"10\" y=\"" << top + 64
      << "\" fill=\"#444444\">Times are the terminal's "
         "clock. The script must pass the calendar's clock: terminal time plus the day's "
         "difference.</text>\n</g>\n";
}

}  // namespace

// Goes through impactRank, so the colours and the choice of the strongest event rest on one
// reading of the impact text.
std::string_view impactColour(std::string_view impact) {
  switch (impactRank(impact)) {
    case 3:
      return highColour;
    case 2:
      return mediumColour;
    case 0:
      return lowColour;
    default:
      return otherColour;
  }
}

void writeWeekSvg(std::ostream& out, const WeekView& view, const WeekSvgOptions& options) {
  const Heading heading = headingOf(view, options);
  const int top = heading.height();
  const int rows = static_cast<int>(view.week.days.size());
  const int height = top + rows * rowHeight + legendHeight;
  writeHeader(out, view, heading, height);
  for (int row = 0; row < rows; ++row) {
    writeDayBackground(out, view, view.week.days[static_cast<std::size_t>(row)],
                       top + row * rowHeight, row % 2 == 1);
  }
  writeHourGrid(out, top, height);
  for (int row = 0; row < rows; ++row) {
    writeDay(out, view, view.week.days[static_cast<std::size_t>(row)], top + row * rowHeight);
  }
  writeChanges(out, view, top);
  writeLegend(out, top + rows * rowHeight + 8);
  out << "</svg>\n";
}

void writeWeekSvg(std::ostream& out, const WeekView& view) { writeWeekSvg(out, view, {}); }

}  // namespace quillon::probe
