// The week's picture as the status page embeds it: without the hover hint, its clocks named as
// the page names them, its heading in lines that fit the picture however long the names, and
// the probe's own picture unchanged by the options it does not ask for.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/time_zone.h"
#include "newsfilter/calendar_event.h"
#include "newsfilter/event_list.h"
#include "tools/quillon_probe/blocked_week.h"
#include "tools/quillon_probe/clock_pair.h"
#include "tools/quillon_probe/week_svg.h"
#include "tools/quillon_probe/week_text.h"

namespace quillon::probe {
namespace {

// Two releases and a speech in the week of Sunday 2026-03-29, already in the terminal's clock.
constexpr std::string_view week = R"(<?xml version="1.0" encoding="windows-1252"?>
<weeklyevents>
<event><title>CPI m/m</title><country>USD</country><date>03-30-2026</date><time>3:30pm</time>
<impact>High</impact><forecast></forecast><previous></previous></event>
<event><title>Retail Sales &amp; Core</title><country>USD</country><date>03-31-2026</date>
<time>3:30pm</time><impact>Medium</impact><forecast></forecast><previous></previous></event>
<event><title>Governor Speaks</title><country>EUR</country><date>04-01-2026</date>
<time>9:00am</time><impact>Low</impact><forecast></forecast><previous></previous></event>
</weeklyevents>
)";

calendar::TimeZone zone(std::string_view name) {
  std::string error;
  std::optional<calendar::TimeZone> loaded = calendar::TimeZone::load(name, error);
  if (!loaded) throw std::runtime_error(error);
  return std::move(*loaded);
}

// A text element of the picture: where it stands and what it says.
struct TextElement {
  int y = 0;
  std::string attributes, text;
};

std::vector<TextElement> textsOf(const std::string& svg) {
  std::vector<TextElement> texts;
  for (std::size_t at = svg.find("<text "); at != std::string::npos;
       at = svg.find("<text ", at + 1)) {
    const std::size_t open = svg.find('>', at);
    const std::size_t close = svg.find("</text>", open);
    TextElement text;
    text.attributes = svg.substr(at + 6, open - at - 6);
    text.text = svg.substr(open + 1, close - open - 1);
    const std::size_t y = text.attributes.find("y=\"");
    text.y = std::stoi(text.attributes.substr(y + 3));
    texts.push_back(text);
  }
  return texts;
}

// The heading's lines: its bold texts above the hours.
std::vector<std::string> headingLines(const std::string& svg) {
  std::vector<std::string> lines;
  for (const TextElement& text : textsOf(svg)) {
    if (text.attributes.find("font-size=\"16\" font-weight=\"bold\"") != std::string::npos) {
      lines.push_back(text.text);
    }
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : " ") + line;
  return text;
}

class WeekPicture : public ::testing::Test {
 protected:
  std::string draw(const calendar::TimeZone& clock, const WeekSvgOptions* options,
                   const WeekQuery& query) {
    const ClockPair clocks(clock, clock);
    // The Wednesday of the week: the week holds dated events, so it is theirs anyway.
    const BlockedWeek blocked = computeBlockedWeek(events_, query, clocks, 1775044800);
    const WeekView view{events_, query, clocks, blocked};
    std::ostringstream out;
    if (options) {
      writeWeekSvg(out, view, *options);
    } else {
      writeWeekSvg(out, view);
    }
    return out.str();
  }
  std::string draw(const calendar::TimeZone& clock, const WeekSvgOptions* options) {
    return draw(clock, options, query_);
  }

  void SetUp() override { ASSERT_TRUE(parseCalendar(week, events_)); }

  EventList events_;
  const WeekQuery query_{"USDEUR", "Medium", 30, 15};
  const calendar::TimeZone newYork = zone("America/New_York+07:00");
};

TEST_F(WeekPicture, WithoutOptionsItIsTheProbesPicture) {
  const std::string probes = draw(newYork, nullptr);
  const WeekSvgOptions none;
  EXPECT_EQ(draw(newYork, &none), probes);
  EXPECT_NE(probes.find("30 min before to 15 min after each event; hover a bar for its "
                        "events</text>"),
            std::string::npos);
  // The relay's clock, at its longest: the heading names both zones, over two lines that fit.
  EXPECT_EQ(headingLines(probes),
            (std::vector<std::string>{"IsNearEvent answers 1 in these minutes of the terminal's "
                                      "clock (America/New_York+07:00);",
                                      "calendar clock America/New_York+07:00"}));
}

TEST_F(WeekPicture, EmbeddedItOffersNoHoverAndNamesTheClocksAsThePageDoes) {
  WeekSvgOptions embedded;
  embedded.hoverHint = false;
  embedded.clocksText =
      "times in the terminal's clock, America/New_York+07:00; the feed's clock America/New_York";
  const std::string svg = draw(newYork, &embedded);
  EXPECT_EQ(svg.find("hover"), std::string::npos);
  EXPECT_NE(svg.find(">currencies \"USDEUR\", importance \"Medium\", 30 min before to 15 min "
                     "after each event</text>"),
            std::string::npos);
  EXPECT_EQ(joined(headingLines(svg)),
            "IsNearEvent answers 1 in these minutes; times in the terminal's clock, "
            "America/New_York+07:00; the feed's clock America/New_York");
  EXPECT_EQ(svg.find("calendar clock"), std::string::npos);
  // The bars' own texts, for a reader that shows them, stay.
  EXPECT_NE(svg.find("<rect class=\"window\""), std::string::npos);
  EXPECT_NE(svg.find("#2 USD Medium 03-31-2026 3:30pm Retail Sales &amp; Core"), std::string::npos);

  WeekSvgOptions hintOnly;
  hintOnly.hoverHint = false;
  const std::string plain = draw(newYork, &hintOnly);
  EXPECT_EQ(plain.find("hover"), std::string::npos);
  EXPECT_EQ(headingLines(plain), headingLines(draw(newYork, nullptr)));
}

// However long the clocks' names, the heading and the query's line wrap at their spaces
// (a word wider than the picture alone is cut) and push the hours down: nothing of them is
// lost past the right edge, and no text stands on another.
TEST_F(WeekPicture, LongTextsWrapAndNothingIsCut) {
  const std::string longName(150, 'W');
  struct Case {
    const char* what;
    std::string clocks;
    std::string currencies;
  };
  const std::vector<Case> cases{
      {"the page's clocks",
       "times in the terminal's clock, America/New_York+07:00; the feed's clock "
       "America/New_York",
       "USDEUR"},
      {"many words",
       [] {
         std::string words;
         for (int i = 0; i < 40; ++i) words += "clock" + std::to_string(i) + " and ";
         return words + "the end";
       }(),
       "USDEUR"},
      {"one word wider than the picture", longName, "USDEUR"},
      {"text beyond ASCII", "\u00e9t\u00e9 " + std::string(120, 'x') + " \u6f22\u5b57\u6f22",
       "USD"},
      {"a long query", "times in the feed's own clock, unchanged", std::string(300, 'U')},
  };
  WeekSvgOptions oneLine;
  oneLine.clocksText = "UTC";
  const std::string shortest = draw(newYork, &oneLine, {"USD", "Medium", 30, 15});
  ASSERT_EQ(headingLines(shortest).size(), 1u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WeekSvgOptions options;
    options.hoverHint = false;
    options.clocksText = c.clocks;
    const std::string svg = draw(newYork, &options, {c.currencies, "Medium", 30, 15});
    const std::vector<std::string> lines = headingLines(svg);
    const std::string heading = "IsNearEvent answers 1 in these minutes; " + c.clocks;
    // Rejoined at the spaces they were cut at, the lines are the heading whole.
    std::string rejoined;
    for (const std::string& line : lines) {
      EXPECT_FALSE(line.empty());
      EXPECT_LE(line.size(), 140u) << line;
      const bool continues = !rejoined.empty() && heading.compare(rejoined.size(), 1, " ") == 0;
      rejoined += (continues ? " " : "") + line;
    }
    EXPECT_EQ(rejoined, heading);
    // The texts above the hours, one under the other, all above the hours' labels.
    const std::vector<TextElement> texts = textsOf(svg);
    int previous = 0;
    std::size_t above = 0;
    for (const TextElement& text : texts) {
      if (text.attributes.find("x=\"10\"") == std::string::npos) break;  // the hours begin
      EXPECT_GE(text.y, previous + 16) << text.text;
      previous = text.y;
      ++above;
    }
    EXPECT_GE(above, lines.size() + 1);
    const std::size_t hourLabel = svg.find("<text x=\"213\" y=\"");
    ASSERT_NE(hourLabel, std::string::npos);
    EXPECT_GE(std::stoi(svg.substr(hourLabel + 17)), previous + 16);
    // The picture grows by the lines it takes, at 20 a line of the heading.
    const std::size_t height = svg.find("height=\"");
    const std::size_t shortestHeight = shortest.find("height=\"");
    EXPECT_GE(std::stoi(svg.substr(height + 8)), std::stoi(shortest.substr(shortestHeight + 8)) +
                                                     20 * (static_cast<int>(lines.size()) - 1));
  }
}

}  // namespace
}  // namespace quillon::probe
