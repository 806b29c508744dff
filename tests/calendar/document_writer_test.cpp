// Imported events written as weekly documents: one element per field of the table, every text
// read back by the library as given, and the library's limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calendar/checked_document.h"
#include "calendar/document_writer.h"
#include "calendar/event_fields.h"
#include "calendar/week.h"
#include "newsfilter/calendar_fields.h"

namespace quillon::calendar {
namespace {

using Kind = CalendarFailureKind;

// An event with every text of the table set: "<field> <n>", but for the date and time.
ImportEvent eventNumbered(std::size_t number, std::string_view date = "2027-01-05") {
  ImportEvent event;
  for (std::size_t field = 0; field < calendarTexts.size(); ++field) {
    // The number in each text tells the events apart, so a value read from the wrong event or
    // field shows up in a comparison.
    event.texts[field] = std::string(calendarTexts[field].name) + " " + std::to_string(number);
  }
  event.day = *dayFromName(date);
  // The date and time replace what the loop wrote, so this must follow it. They are derived from
  // day and clock, which keeps the two forms of each in agreement.
  event.texts[dateField] = feedDayText(event.day);
  event.clock = ClockTime{8, 30};
  event.texts[timeField] = feedClockTimeText(*event.clock);
  event.line = number + 1;
  return event;
}

// Pins the exact bytes of an element: fields in the table's order, each in a CDATA section on its
// own line, and no line feed after the closing tag.
TEST(EventElement, OneLinePerFieldOfTheTable) {
  const std::string element = eventElement(eventNumbered(3));
  std::string expected = "<event>\n";
  for (std::size_t field = 0; field < calendarTexts.size(); ++field) {
    const std::string name(calendarTexts[field].name);
    const std::string text = field == dateField   ? "01-05-2027"
                             : field == timeField ? "8:30am"
                                                  : name + " 3";
    expected += "<" + name + "><![CDATA[" + text + "]]></" + name + ">\n";
  }
  expected += "</event>";
  EXPECT_EQ(element, expected);
}

TEST(WeekDocument, TheLibraryReadsBackEveryTextAsGiven) {
  std::vector<ImportEvent> events = {eventNumbered(1), eventNumbered(2), eventNumbered(3)};
  const std::size_t title = textFieldIndex("title");
  const std::size_t forecast = textFieldIndex("forecast");
  const std::size_t previous = textFieldIndex("previous");
  // Characters that have meaning in markup, a byte that is not valid UTF-8 by itself, and a final
  // ']'. Placed before the section's end, that bracket gives "]]]>", which must be read as one
  // bracket of text and then the end.
  events[0].texts[title] = "Jobs & \"Wages\" > 'x' \xe9t\xc3\xa9 ]";
  events[0].texts[forecast] = "";
  events[1].texts[title] = "a]]>b";  // no section can hold it: written as it stands
  events[1].texts[previous] = "]";
  events[2].texts[timeField] = std::string(allDayTime);
  // Cleared together with the time text, so that the event is all day in both forms.
  events[2].clock.reset();
  const WrittenDocument written = writeWeekDocument(events);
  ASSERT_TRUE(written.document) << written.failure->message();
  EXPECT_TRUE(written.document->starts_with(writtenHead));
  EXPECT_TRUE(written.document->ends_with(writtenTail));

  const CheckedCalendar calendar = checkCalendar(*written.document);
  ASSERT_TRUE(calendar.keep) << calendar.reason();
  // Fatal, because index walks through the given events in step with those read.
  ASSERT_EQ(calendar.events.size(), events.size());
  std::size_t index = 0;
  for (const CalendarEvent& record : calendar.events) {
    for (std::size_t field = 0; field < calendarTexts.size(); ++field) {
      EXPECT_EQ(record.*calendarTexts[field].member, events[index].texts[field])
          << "event " << index << ", " << calendarTexts[field].name;
    }
    // The library works these numbers out from the date text "01-05-2027", so they show that it
    // took the month first.
    EXPECT_EQ(record.year, 2027);
    EXPECT_EQ(record.month, 1);
    EXPECT_EQ(record.day, 5);
    ++index;
  }
  // Every field is the event's own: the archive keeps it as written.
  EXPECT_FALSE(selfContainedFields(calendar).rewritten);
  EXPECT_FALSE(selfContainedFields(calendar).failure);
}

// One unwritable text refuses the whole week, and no document is returned. The closing tag inside
// the impact is the reason: the library would not read the full text back.
TEST(WeekDocument, ATextTheLibraryWouldReadOtherwiseIsNamed) {
  std::vector<ImportEvent> events = {eventNumbered(1), eventNumbered(2)};
  events[1].texts[textFieldIndex("impact")] = "High</impact>";
  const WrittenDocument written = writeWeekDocument(events);
  ASSERT_TRUE(written.failure);
  EXPECT_FALSE(written.document);
  EXPECT_EQ(written.failure->kind, Kind::textNotWritable);
  // The 3 is the event's line, number 2 plus 1, not its place in the list, which is second.
  EXPECT_EQ(written.failure->message(),
            "event 3 (\"title 2\"): its impact cannot be written so that the library reads it "
            "back unchanged");
  EXPECT_EQ(written.failure->line(), 3u);
}

TEST(WeekDocument, TheLibrarysLimits) {
  // One event over the limit of 65,536. They are equal, since only their number matters here.
  std::vector<ImportEvent> many(maxCalendarEvents + 1, eventNumbered(1));
  WrittenDocument written = writeWeekDocument(many);
  ASSERT_TRUE(written.failure);
  EXPECT_EQ(written.failure->message(), "more than 65,536 events in the week of 2027-01-03");

  // The titles alone take 9,000 x 1,000 bytes, more than the 8,388,608 of 8 MiB, while the number
  // of events stays far below its own limit. That way only the size can be refused.
  std::vector<ImportEvent> large(9000, eventNumbered(1));
  for (ImportEvent& event : large) event.texts[textFieldIndex("title")] = std::string(1000, 'x');
  written = writeWeekDocument(large);
  ASSERT_TRUE(written.failure);
  EXPECT_EQ(written.failure->kind, Kind::weekTooLarge);
  EXPECT_EQ(written.failure->message(),
            "the events of the week of 2027-01-03 take more than 8 MiB");
}

// Writing an empty list is not a failure, but the library keeps no calendar from the result.
TEST(WeekDocument, NoEventsNoCalendar) {
  const WrittenDocument written = writeWeekDocument({});
  ASSERT_TRUE(written.document);
  EXPECT_FALSE(checkCalendar(*written.document).keep);
}

}  // namespace
}  // namespace quillon::calendar
