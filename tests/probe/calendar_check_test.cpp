// The relay's check of a calendar document: whole or cut, what the library reads from it, and
// where it read each date and time, so that publish rewrites exactly those bytes.
#include "calendar/checked_document.h"

#include <gtest/gtest.h>

#include <string>

#include "calendar/document_shape.h"

namespace quillon::probe {
namespace {

using namespace std::string_literals;

// A week as feeds write one: a declaration, a comment holding a tag, CDATA with blanks around
// it, a stray '&', an empty element, and an all-day event.
const std::string week = R"(<?xml version="1.0" encoding="windows-1252"?>
<!-- written by <b>hand</b> -->
<weeklyevents>
<event>
<title><![CDATA[CPI m/m & core]]></title>
<country>USD</country>
<date> <![CDATA[03-14-2027]]>
</date>
<time><![CDATA[2:30am]]></time>
<impact>High</impact>
<forecast>0.3%</forecast>
<previous></previous>
</event>
<event>
<title>Bank Holiday</title>
<country>GBP</country>
<date>03-15-2027</date>
<time>All Day</time>
<impact>Holiday</impact>
<forecast />
<previous />
</event>
<event>
<title>S&P Rate < 3%</title>
<country>EUR</country>
<date>03-13-2027</date>
<time>11:30pm</time>
<impact>Medium</impact>
<forecast>2.1%</forecast>
<previous>2.0%</previous>
</event>
</weeklyevents>
)";

// Cut anywhere before the root's closing tag is done, the week never passes; from there on,
// what was cut is only the bytes after it.
TEST(CalendarCheckTest, ACutWeekNeverPasses) {
  // The position just after the root's closing tag. Only a line break follows it in the text, so
  // just the last two sizes of the loop may pass.
  const std::size_t whole = week.find("</weeklyevents>") + std::string("</weeklyevents>").size();
  for (std::size_t size = 0; size <= week.size(); ++size) {
    const calendar::CheckedCalendar calendar = calendar::checkCalendar(week.substr(0, size));
    EXPECT_EQ(calendar.keep, size >= whole)
        << "cut after " << size << " bytes: " << calendar.reason();
    // The reason has to stay on one line, even when the cut falls among the document's own line
    // breaks.
    EXPECT_EQ(calendar.reason().find('\n'), std::string::npos) << size;
  }
}

// The reason needs to be only a part of the message, so a case can leave out byte positions it
// does not care about.
struct ShapeCase {
  std::string document;
  const char* reason;  // nullptr: whole
};

TEST(CalendarCheckTest, TellsAWholeDocumentByItsTagsAlone) {
  // Byte positions count from 0: after "<w>" the first <event> is at 3, the next at 3 + 7 = 10, or
  // at 18 when an </event> of 8 bytes lies between. A closing root tag inside an event does not
  // count, and </wx> does not close <w>.
  const ShapeCase cases[] = {
      {"<w><event></event></w>", nullptr},
      {"<w a=\"1\">\n<event>x</event>\n</w >\n", nullptr},
      {"<?xml version=\"1.0\"?><!DOCTYPE w><!-- <x> --><w><event></event></w>", nullptr},
      {"<w><title>a & b < c</title><event>&amp; &</event></w>", nullptr},
      {"<w><event></event></event></w>", nullptr},  // a stray close is no cut
      {"<w/><v><event></event></v>", nullptr},      // a self-closed element is not the root
      {"", "no <event> in the document"},
      {"<w></w>", "no <event> in the document"},
      {"<event></event>", "no element is opened before the first <event> (at byte 0)"},
      {"<w/><event></event>", "no element is opened before the first <event>"},
      {"<w<event></event></w>", "no element is opened before the first <event>"},
      {"<!-- <w> --><event></event>", "no element is opened before the first <event>"},
      {"<w><event><event></event></event></w>",
       "the <event> at byte 3 has no </event> before the next <event> (at byte 10)"},
      {"<w><event></event><event></w>", "the document ends inside the <event> at byte 18"},
      {"<w><event></event>", "the root element <w> is not closed after the last </event>"},
      {"<w><event></event></w", "the root element <w> is not closed"},
      {"<w><event></event></wx>", "the root element <w> is not closed"},
      {"<w><event><title></w></title></event>", "the root element <w> is not closed"},
  };
  for (const ShapeCase& c : cases) {
    // Declared anew for each case, so a failure from one case cannot show up in the next.
    std::optional<calendar::CalendarFailure> failure;
    const auto shape = calendar::readDocumentShape(c.document, failure);
    const std::string reason = failure ? failure->message() : "";
    if (c.reason == nullptr) {
      EXPECT_TRUE(shape) << c.document << ": " << reason;
    } else {
      EXPECT_FALSE(shape) << c.document;
      EXPECT_NE(reason.find(c.reason), std::string::npos) << c.document << ": " << reason;
    }
  }
  std::optional<calendar::CalendarFailure> failure;
  const auto shape =
      calendar::readDocumentShape("<w> <event>a</event>\n<event></event></w>", failure);
  ASSERT_TRUE(shape);
  EXPECT_EQ(shape->root, "w");
  ASSERT_EQ(shape->events.size(), 2u);
  // "<w> " takes bytes 0 to 3 and the first event 16 bytes, so it runs from 4 to 20, with end one
  // past its last byte. After the line break the second begins at 21 and, with 15 bytes, ends at
  // 36.
  EXPECT_EQ(shape->events[0].begin, 4u);
  EXPECT_EQ(shape->events[0].end, 20u);
  EXPECT_EQ(shape->events[1].begin, 21u);
  EXPECT_EQ(shape->events[1].end, 36u);
}

TEST(CalendarCheckTest, KeepsTheWeekWithWhatTheLibraryReadAndWhere) {
  const calendar::CheckedCalendar calendar = calendar::checkCalendar(week);
  ASSERT_TRUE(calendar.keep) << calendar.reason();
  ASSERT_EQ(calendar.checked.size(), 3u);
  // The all-day event counts as dated too: a date needs no clock time beside it.
  EXPECT_EQ(calendar.dated, 3u);
  // The earliest date belongs to the last event in the document, so the range has to come from
  // comparing dates and not from their order.
  EXPECT_EQ(calendar.firstDate, (calendar::CivilDate{2027, 3, 13}));
  EXPECT_EQ(calendar.lastDate, (calendar::CivilDate{2027, 3, 15}));
  // The spans are offsets into the text the result holds. This view must not outlive calendar.
  const std::string_view text = calendar.text;
  for (const calendar::CheckedEvent& event : calendar.checked) {
    // Checked first, because the lines below dereference all three.
    ASSERT_TRUE(event.element && event.date && event.time);
    EXPECT_EQ(text.substr(event.date->begin, event.date->end - event.date->begin),
              event.record->date);
    EXPECT_EQ(text.substr(event.time->begin, event.time->end - event.time->begin),
              event.record->time);
    // 7 and 8 are the lengths of "<event>" and "</event>": the element's span includes both tags.
    EXPECT_EQ(text.substr(event.element->begin, 7), "<event>");
    EXPECT_EQ(text.substr(event.element->end - 8, 8), "</event>");
  }
  // Inside its CDATA section, the blanks and line break around it left out.
  EXPECT_EQ(calendar.checked[0].record->date, "03-14-2027");
  EXPECT_EQ(calendar.checked[0].clockTime->hour, 2);
  EXPECT_FALSE(calendar.checked[1].clockTime);  // All Day
  // 11:30pm is 11 + 12 = 23 on the 24-hour clock.
  EXPECT_EQ(calendar.checked[2].clockTime->hour, 23);
}

// A document with one event of the given date and time texts.
std::string oneEvent(const std::string& date, const std::string& time) {
  // The texts go in unescaped, so a case can bring its own CDATA section and blanks. The opening
  // "<w>" is three bytes long, which the zero-byte test relies on.
  return "<w><event><title>t</title><date>" + date + "</date><time>" + time + "</time></event></w>";
}

TEST(CalendarCheckTest, OnlyARealDateCountsAndOnlyTheFeedsClockIsAClockTime) {
  struct DateCase {
    const char* date;
    bool dated;
  };
  const DateCase dates[] = {
      {"02-29-2028", true},  {"03/14/2027", true},  {"12-31-9999", true},   {"02-29-2027", false},
      {"04-31-2027", false}, {"13-01-2027", false}, {"00-10-2027", false},  {"01-01-0000", false},
      {"1-5-2027", false},   {"", false},           {"Mar 14 2027", false},
  };
  for (const DateCase& c : dates) {
    // The time is a good one in each case, so only the date decides. With a single event, a date
    // that is not real leaves the document without any and it is refused.
    const calendar::CheckedCalendar calendar = calendar::checkCalendar(oneEvent(c.date, "8:30am"));
    EXPECT_EQ(calendar.keep, c.dated) << c.date << ": " << calendar.reason();
    if (!c.dated) {
      EXPECT_NE(calendar.reason().find("no event has a real date"), std::string::npos);
    }
  }
  struct TimeCase {
    const char* time;
    int hour;  // -1: not a clock time
    int minute;
  };
  // 12am is hour 0 and 12pm stays 12; other pm hours gain 12, so 1:00pm is 13. Blanks around a
  // CDATA section are left out, but a blank before a plain time makes it no clock time.
  const TimeCase times[] = {
      {"8:30am", 8, 30},  {"12:00am", 0, 0},    {"12:59pm", 12, 59},
      {"11:05pm", 23, 5}, {"1:00pm", 13, 0},    {" <![CDATA[10:15am]]>\n", 10, 15},
      {"08:30am", -1, 0}, {"0:30am", -1, 0},    {"13:00pm", -1, 0},
      {"8:60am", -1, 0},  {"8:30", -1, 0},      {"8:30 am", -1, 0},
      {"8:30AM", -1, 0},  {"8:30amx", -1, 0},   {" 8:30am", -1, 0},
      {"All Day", -1, 0}, {"Tentative", -1, 0}, {"", -1, 0},
  };
  for (const TimeCase& c : times) {
    const calendar::CheckedCalendar calendar =
        calendar::checkCalendar(oneEvent("03-14-2027", c.time));
    // A text that is no clock time does not cause a refusal; the event just has none.
    ASSERT_TRUE(calendar.keep) << c.time;
    const auto& clock = calendar.checked[0].clockTime;
    EXPECT_EQ(clock.has_value(), c.hour >= 0) << c.time;
    // The check for a value keeps a failed expectation above from dereferencing an empty optional.
    if (clock && c.hour >= 0) {
      EXPECT_EQ(clock->hour, c.hour) << c.time;
      EXPECT_EQ(clock->minute, c.minute) << c.time;
    }
  }
  // A clock time on a date that is no date is no clock time.
  EXPECT_FALSE(
      calendar::checkCalendar(oneEvent("02-30-2027", "8:30am") + oneEvent("03-14-2027", ""))
          .checked[0]
          .clockTime);
}

TEST(CalendarCheckTest, RefusesWhatTheLibraryWouldReadOnlyInPart) {
  const std::string good = oneEvent("03-14-2027", "8:30am");
  // The s suffix keeps the zero byte, where a plain literal would end as a string. substr(3) drops
  // the second "<w>", which puts the zero right at byte 3.
  const calendar::CheckedCalendar zero = calendar::checkCalendar("<w>\0"s + good.substr(3));
  EXPECT_FALSE(zero.keep);
  EXPECT_EQ(zero.reason(), "a zero byte at byte 3, where the library stops reading");

  std::string most = "<w>";
  for (std::size_t i = 0; i < maxCalendarEvents; ++i) most += "<event></event>";
  // The one dated event comes after the limit is already filled, making 65,537.
  most += "<event><date>03-14-2027</date></event></w>";
  const calendar::CheckedCalendar over = calendar::checkCalendar(most);
  EXPECT_FALSE(over.keep);
  EXPECT_EQ(over.reason(), "more than 65,536 events, the most the library keeps (65,537)");
  // Removes one empty event after the three bytes of "<w>", leaving exactly 65,536. The dated one
  // has to stay, or the document would be refused for having no real date.
  most.erase(3, std::string("<event></event>").size());
  EXPECT_TRUE(calendar::checkCalendar(most).keep);
}

}  // namespace
}  // namespace quillon::probe
