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

constexpr int labelWidth = 210;
constexpr int hourWidth = 40;
constexpr int chartWidth = 24 * hourWidth;
constexpr int rightMargin = 20;
constexpr int headerHeight = 84;
constexpr int rowHeight = 46;
constexpr int barTop = 12;
constexpr int barHeight = 22;
constexpr int legendHeight = 92;
constexpr int width = labelWidth + chartWidth + rightMargin;
// Tooltips show titles this long; the JSON has them whole.
constexpr std::size_t tooltipTitleWidth = 120;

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
  if (textEquals(impact, "Low")) return 0;
  return 1;
}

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

double xOfMinute(std::int64_t minuteOfDay) {
  return labelWidth + static_cast<double>(minuteOfDay) * hourWidth / 60.0;
}

// A stretch of a window over consecutive clock minutes of the terminal.
struct BarPiece {
  std::int64_t firstWall = 0, lastWall = 0;
};

// Split where the terminal's clock jumps, so each piece runs left to right.
std::vector<BarPiece> piecesOf(const ClockPair& clocks, const BlockedWindow& window,
                               std::int64_t dayStartWall) {
  std::vector<BarPiece> pieces;
  for (std::int64_t utc = window.first; utc <= window.last; ++utc) {
    const std::int64_t wall = clocks.terminalWall(utc) - dayStartWall;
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

void writeHeader(std::ostream& out, const WeekView& view, int height) {
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
      << "\" viewBox=\"0 0 " << width << ' ' << height
      << "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  out << "<title>Blocked minutes of the week, " << xmlText(view.clocks.terminal().name())
      << " clock</title>\n";
  out << "<rect x=\"0\" y=\"0\" width=\"" << width << "\" height=\"" << height
      << "\" fill=\"#ffffff\"/>\n";
  out << "<text x=\"10\" y=\"24\" font-size=\"16\" font-weight=\"bold\">IsNearEvent answers 1 "
         "in these minutes of the terminal's clock ("
      << xmlText(view.clocks.terminal().name()) << "); calendar clock "
      << xmlText(view.clocks.calendar().name()) << "</text>\n";
  out << "<text x=\"10\" y=\"44\" fill=\"#444444\">currencies \""
      << xmlText(calendar::escapeCell(view.query.currencies)) << "\", importance \""
      << xmlText(calendar::escapeCell(view.query.importance)) << "\", " << view.query.minutesBefore
      << " min before to " << view.query.minutesAfter
      << " min after each event; hover a bar for its events</text>\n";
}

// Drawn over the rows' backgrounds and under the bars.
void writeHourGrid(std::ostream& out, int height) {
  for (int hour = 0; hour <= 24; ++hour) {
    const int x = labelWidth + hour * hourWidth;
    out << "<line x1=\"" << x << "\" y1=\"" << headerHeight - 12 << "\" x2=\"" << x << "\" y2=\""
        << height - legendHeight << "\" stroke=\"#d9d9d9\"/>\n";
    if (hour < 24) {
      out << "<text x=\"" << x + 3 << "\" y=\"" << headerHeight - 16 << "\" fill=\"#555555\">"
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
    x += 36 + static_cast<int>(swatch.label.size()) * 8;
  }
}

// Names every colour the picture draws with.
void writeLegend(std::ostream& out, int top) {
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

void writeWeekSvg(std::ostream& out, const WeekView& view) {
  const int rows = static_cast<int>(view.week.days.size());
  const int height = headerHeight + rows * rowHeight + legendHeight;
  writeHeader(out, view, height);
  for (int row = 0; row < rows; ++row) {
    writeDayBackground(out, view, view.week.days[static_cast<std::size_t>(row)],
                       headerHeight + row * rowHeight, row % 2 == 1);
  }
  writeHourGrid(out, height);
  for (int row = 0; row < rows; ++row) {
    writeDay(out, view, view.week.days[static_cast<std::size_t>(row)],
             headerHeight + row * rowHeight);
  }
  writeChanges(out, view, headerHeight);
  writeLegend(out, headerHeight + rows * rowHeight + 8);
  out << "</svg>\n";
}

}  // namespace quillon::probe
