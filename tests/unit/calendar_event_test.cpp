/*
 * Checks how calendar text becomes records, first through the date and time readers alone and then
 * through parseCalendar, which appends one record for each "<event>" up to a cap. Fields are found
 * by plain searches for exact tags from the event onwards, not by XML structure, so malformed text
 * has a fixed result too. The field texts are views into documents that the EventList keeps, so a
 * list has to outlive the records copied from it. Some tables run a separate reference extraction
 * beside the library, and the tables of fields give loops access to the members by pointer.
 */
#include "newsfilter/calendar_event.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "newsfilter/calendar_fields.h"
#include "newsfilter/event_list.h"
#include "newsfilter/event_numbers.h"
#include "tests/support/fixtures.h"
#include "tests/support/reference_extraction.h"

namespace quillon {
namespace {

using namespace std::string_literals;

// Gives the records an index. The copies still view the text kept by `list`, so they must not be
// used after it is gone.
std::vector<CalendarEvent> recordsOf(const EventList& list) {
  return std::vector<CalendarEvent>(list.begin(), list.end());
}

struct DateCase {
  std::string_view text;
  std::int32_t month, day, year;
};

// The month is read from bytes 0 and 1, the day from 3 and 4, the year from 6 to 9, each up to the
// first byte that is no digit after an optional sign. Thus "2026-10-18" gives "20", "6-" and
// "0-18", which read as 20, 6 and 0. Text under 10 bytes gives three zeros.
TEST(ParseEventDateTest, ReadsFixedPositions) {
  const DateCase cases[] = {
      {"10-18-2026", 10, 18, 2026},
      {"10/18/2026", 10, 18, 2026},
      {"10x18y2026", 10, 18, 2026},        // separators are not looked at
      {"10-18-2026 extra", 10, 18, 2026},  // nothing from byte 10 on
      {"10-18-20261999", 10, 18, 2026},
      {"2026-10-18", 20, 6, 0},  // year first: read by position anyway
      {"10-18-09", 0, 0, 0},     // 8 bytes
      {"10-18-202", 0, 0, 0},    // 9 bytes
      {"", 0, 0, 0},
      {" 10-18-2026", 1, -1, -202},  // a leading blank shifts every number
      {"1x-1y-20z6", 1, 1, 20},
      {"99-99-9999", 99, 99, 9999},  // no range check
      {"+1-+2-+003", 1, 2, 3},
      {"<![CDATA[12-14-2026]]>", 0, 0, 0},  // CDATA markers stay in the way
  };
  for (const DateCase& c : cases) {
    const EventDate date = parseEventDate(c.text);
    EXPECT_EQ(date.month, c.month) << "'" << c.text << "'";
    EXPECT_EQ(date.day, c.day) << "'" << c.text << "'";
    EXPECT_EQ(date.year, c.year) << "'" << c.text << "'";
  }
}

struct TimeCase {
  std::string_view text;
  std::int32_t hour, minute;
};

// The hour is the number before the first colon, the minute comes from the two bytes after it, and
// the suffix must follow directly. A "pm" adds 12 to an hour below 12, so "-1:30pm" gives 11; an
// "am" only turns 12 into 0. In "12:5am" the minute bytes are "5a", which leaves just "m" where
// the suffix should be.
TEST(ParseEventTimeTest, ReadsHourMinuteAndDaySuffix) {
  // clang-format off
  const TimeCase cases[] = {
      {"8:30am", 8, 30},
      {"1:00pm", 13, 0},
      {"11:59pm", 23, 59},
      {"12:00pm", 12, 0},     // noon keeps 12
      {"12:15am", 0, 15},     // the midnight hour
      {"12:00am", 0, 0},
      {"12:15amx", 0, 15},    // bytes after the suffix are not examined
      {"12:15AM", 12, 15},    // upper case not recognised
      {"12:15 am", 12, 15},   // suffix not directly after the minutes
      {"12:5am", 12, 5},      // too short for a suffix after two minute bytes
      {"11:00am", 11, 0},
      {"13:15am", 13, 15},    // only the twelve o'clock hour moves
      {"0:45pm", 12, 45},
      {":30pm", 12, 30},      // empty hour text gives 0
      {"9:30 pm", 9, 30},
      {"9:30PM", 9, 30},
      {"10:5pm", 10, 5},
      {"13:00pm", 13, 0},     // pm with an hour of 12 or more keeps it
      {"-1:30pm", 11, 30},    // no range check, and -1 is below 12
      {"25:75", 25, 75},
      {"8:30", 8, 30},
      {" 8:30pm", 20, 30},    // white space before the hour is skipped
      {"8:3x", 8, 3},
      {"1:5", 0, 0},          // shorter than 4 bytes
      {"later", 0, 0},        // no colon
      {"All Day", 0, 0},
      {"Tentative", 0, 0},
      {"", 0, 0},
      {"99999999:00", 99999999, 0},
      {"1:2:3pm", 1, 2},      // only the first colon counts
  };
  // clang-format on
  for (const TimeCase& c : cases) {
    const EventTime time = parseEventTime(c.text);
    EXPECT_EQ(time.hour, c.hour) << "'" << c.text << "'";
    EXPECT_EQ(time.minute, c.minute) << "'" << c.text << "'";
    // The same as a record reads it.
    EventList list;
    // The empty text is covered as well: an empty time element must give the same zeros as the
    // direct call.
    ASSERT_TRUE(parseCalendar("<event><time>" + std::string(c.text) + "</time>", list));
    EXPECT_EQ(list.begin()->hour, c.hour) << "'" << c.text << "'";
    EXPECT_EQ(list.begin()->minute, c.minute) << "'" << c.text << "'";
  }
}

struct TagCase {
  std::string_view document;
  // An offset into `document` as written above, before the "<event>" is put in.
  std::size_t from;
  std::string_view expected;
};

// Each document gets an "<event>" at `from`, and the record's title must be the expected text,
// in the library and in the reference alike.
TEST(FieldSearchTest, CutsBetweenTheFirstTagsAtOrAfterTheEvent) {
  // Opening and closing tag are each sought from the event, independently of one another. With
  // "<title>A</title><title>B</title>" and the event at 1, the first opening tag is cut apart, so
  // the second one is found, while the first closing tag is still the one after A. It lies before
  // the opening tag, so the text runs to the end: "B</title>".
  const TagCase cases[] = {
      {"<title>A</title>", 0, "A"},
      {"<title></title>", 0, ""},
      {"<title>A", 0, ""},                           // no closing tag
      {"A</title>", 0, ""},                          // no opening tag
      {"</title>X<title>Y", 0, "Y"},                 // closing first: runs to the end
      {"</title><title>Y</title>", 0, "Y</title>"},  // the later closing tag is not sought
      {"</title><title>", 0, ""},                    // opening tag at the very end
      {"<title><title>A</title>", 0, "<title>A"},
      {"<title>A</title><title>B</title>", 1, "B</title>"},  // first close is before the open
      {"<title>A</title>", 1, ""},
      {"<title>A</title>", 99, ""},
      {"<Title>A</Title>", 0, ""},              // other letter case
      {"<title lang=\"en\">A</title>", 0, ""},  // attributes
      {"<title >A</title >", 0, ""},            // blanks inside the brackets
      {"<title/>", 0, ""},                      // empty-element form
      {"<title/><title>B</title>", 0, "B"},
      {"<titles>A</titles>", 0, ""},
      {"<title> A \r\n</title>", 0, " A \r\n"},  // nothing is trimmed
      {"<title><![CDATA[a<b]]></title>", 0, "a<b"},
      {"<title>S&amp;P &#38;</title>", 0, "S&amp;P &#38;"},
  };
  for (const TagCase& c : cases) {
    // An offset past the end, such as 99, puts the event last, so no field follows it. Without the
    // clamp substr would throw.
    const std::size_t at = std::min(c.from, c.document.size());
    const std::string document =
        std::string(c.document.substr(0, at)) + "<event>" + std::string(c.document.substr(at));
    EventList list;
    ASSERT_TRUE(parseCalendar(document, list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.begin()->title, c.expected) << "'" << document << "'";
    // The reference gets the place of the event itself, so both searches start from the same
    // "<event>".
    EXPECT_EQ(reference::referenceEvent(document, at).text("title"), c.expected)
        << "'" << document << "'";
  }
}

// The tags are built from the name, so even an empty name works and looks for "<>" and "</>".
TEST(ReferenceExtractTagTextTest, TakesAnyElementName) {
  EXPECT_EQ(reference::extractTagText("<a>x</a>", "a", 0), "x");
  EXPECT_EQ(reference::extractTagText("<>x</>", "", 0), "x");
}

TEST(ParseCalendarTest, TextWithoutEventLeavesListAsItWas) {
  // Only the exact bytes "<event>" start a record: other case, attributes, blanks and the
  // empty-element form do not. The last text begins with a zero byte, so it counts as empty; the
  // `s` suffix keeps that byte and what follows it.
  for (const std::string& text : {""s, "<weeklyevents></weeklyevents>"s, "<Event><title>A</title>"s,
                                  "<event id=\"1\"><title>A</title>"s,
                                  "< event><event ><event/><events><even"s, "\0<event>"s}) {
    // The list starts with one record, so both an added record and a cleared list would show.
    EventList list;
    parseCalendar("<event><title>kept</title>", list);
    parseCalendar(text, list);
    ASSERT_EQ(list.size(), 1u) << text;
    EXPECT_EQ(list.begin()->title, "kept");
  }
}

// The searches start where the text ends, so they must give empty fields and zero numbers without
// reading beyond it.
TEST(ParseCalendarTest, TextEndingInEventGivesOneEmptyRecord) {
  EventList list;
  parseCalendar("<weeklyevents><event>", list);
  ASSERT_EQ(list.size(), 1u);
  const CalendarEvent& event = *list.begin();
  for (const CalendarTextField& field : calendarTexts) {
    EXPECT_TRUE((event.*field.member).empty()) << field.name;
  }
  for (const CalendarNumberField& field : calendarNumbers) {
    EXPECT_EQ(event.*field.member, 0) << field.name;
  }
}

// A date and a time the numbers are read from, and for every other field a text naming it.
std::string sampleText(std::string_view field) {
  if (field == "date") return "12-15-2026";
  if (field == "time") return "8:30pm";
  return "text of " + std::string(field);
}

// Nothing is escaped, so a CDATA section passed as `text` goes into the element as it is.
std::string element(std::string_view field, std::string_view text) {
  return "<" + std::string(field) + ">" + std::string(text) + "</" + std::string(field) + ">";
}

// In the usual order, which the extraction reads fastest, and backwards, every field of the
// table is found.
TEST(ParseCalendarTest, ReadsEveryFieldAndItsNumbers) {
  for (const bool backwards : {false, true}) {
    std::string fields;
    for (const CalendarTextField& field : calendarTexts) {
      const std::string one = element(field.name, sampleText(field.name));
      // Putting each new element in front reverses the order of the table.
      fields = backwards ? one + fields : fields + one;
    }
    EventList list;
    parseCalendar("<event>" + fields + "</event>", list);
    ASSERT_EQ(list.size(), 1u) << fields;
    const CalendarEvent& event = *list.begin();
    for (const CalendarTextField& field : calendarTexts) {
      EXPECT_EQ(event.*field.member, sampleText(field.name)) << field.name << " in " << fields;
    }
    EXPECT_EQ(event.year, 2026);
    EXPECT_EQ(event.month, 12);
    EXPECT_EQ(event.day, 15);
    // The sample time is "8:30pm", and 8 + 12 = 20.
    EXPECT_EQ(event.hour, 20);
    EXPECT_EQ(event.minute, 30);
  }
}

// The second call must neither replace nor reorder what the first one left, and the first title
// must stay readable after another document has been added.
TEST(ParseCalendarTest, AppendsInDocumentOrderAfterExistingRecords) {
  EventList list;
  parseCalendar("<event><title>first</title>", list);
  parseCalendar("<event><title>second</title></event><event><title>third</title></event>", list);
  const std::vector<CalendarEvent> records = recordsOf(list);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].title, "first");
  EXPECT_EQ(records[1].title, "second");
  EXPECT_EQ(records[2].title, "third");
}

// A search does not stop at "</event>". A has no forecast of its own, so its search runs on into B
// and takes 1.5; C has only the end of the text after it.
TEST(ParseCalendarTest, MissingFieldIsTakenFromALaterEvent) {
  EventList list;
  parseCalendar(
      "<event><title>A</title></event>"
      "<event><title>B</title><forecast>1.5</forecast></event>"
      "<event><title>C</title></event>",
      list);
  const std::vector<CalendarEvent> records = recordsOf(list);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].forecast, "1.5");
  EXPECT_EQ(records[1].forecast, "1.5");
  EXPECT_EQ(records[2].forecast, "");  // nothing later to borrow from
}

// The first event must skip "early", which stands before it. For the second event the earlier
// opening tag is out of reach, and a closing tag alone gives an empty text.
TEST(ParseCalendarTest, FieldSearchesDoNotLookBeforeTheEvent) {
  EventList list;
  parseCalendar("<title>early</title><event><title>late</title><event></title>", list);
  const std::vector<CalendarEvent> records = recordsOf(list);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].title, "late");
  EXPECT_EQ(records[1].title, "");  // only a closing tag after the second event
}

TEST(ParseCalendarTest, ClosingTagBeforeOpeningRunsToTheEnd) {
  // After the first event "</time>" comes before "<time>", so the text runs to the end of the
  // document, over the second event. The same happens again for the second event, with a shorter
  // tail.
  const std::string text = "<event></time><time>1:00pm<event></time><time>2:30pm";
  EventList list;
  parseCalendar(text, list);
  const std::vector<CalendarEvent> records = recordsOf(list);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].time, "1:00pm<event></time><time>2:30pm");
  // Only the start of the long text matters: "1:00pm" gives 13, and the second time further on is
  // not looked at.
  EXPECT_EQ(records[0].hour, 13);
  EXPECT_EQ(records[1].time, "2:30pm");
  EXPECT_EQ(records[1].hour, 14);
  // Both texts view the one kept document instead of holding copies of its tail.
  EXPECT_EQ(records[0].time.data() + records[0].time.size(),
            records[1].time.data() + records[1].time.size());
}

// "</event>" plays no part in the reading, so nesting is the same as one event after another.
TEST(ParseCalendarTest, NestedEventsEachGiveARecord) {
  EventList list;
  parseCalendar(
      "<event><title>outer</title><event><title>inner</title><country>EUR</country></event>"
      "</event>",
      list);
  const std::vector<CalendarEvent> records = recordsOf(list);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].title, "outer");
  EXPECT_EQ(records[0].country, "EUR");  // borrowed from the inner event
  EXPECT_EQ(records[1].title, "inner");
  EXPECT_EQ(records[1].country, "EUR");
}

TEST(ParseCalendarTest, UnrecognisedFieldTagsCountAsMissing) {
  for (const std::string_view element :
       {"<IMPACT>High</IMPACT>", "<impact level=\"3\">High</impact>", "<impact/>",
        "< impact>High</ impact>", "<impact>High</impact >"}) {
    EventList list;
    // No other impact element follows, so an empty text here means that the tag was not recognised
    // and nothing could be borrowed.
    parseCalendar("<event>" + std::string(element) + "</event>", list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.begin()->impact, "") << element;
  }
}

TEST(ParseCalendarTest, StopsAtTheFirstZeroByte) {
  EventList list;
  // The `s` suffix makes a string with the zero byte inside; a plain literal would end there and
  // the second event would never reach the parser.
  parseCalendar("<event><title>A</title>\0<event><title>B</title>"s, list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.begin()->title, "A");

  EventList cut;
  // The zero cuts off the closing tag, and an opening tag without one gives an empty title, not
  // "A".
  parseCalendar("<event><title>A\0</title>"s, cut);
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut.begin()->title, "");
}

TEST(ParseCalendarTest, KeepsMarkupAndBlanksInsideFields) {
  EventList list;
  parseCalendar(
      "<event><title>S&amp;P &#x26; more</title><date> 12-14-2026</date>"
      "<time> 9:15am</time><country>\nUSD </country></event>",
      list);
  ASSERT_EQ(list.size(), 1u);
  const CalendarEvent& event = *list.begin();
  EXPECT_EQ(event.title, "S&amp;P &#x26; more");
  EXPECT_EQ(event.date, " 12-14-2026");
  EXPECT_EQ(event.month, 1);  // the blank shifts every number
  EXPECT_EQ(event.country, "\nUSD ");
  // The hour is found by its colon and not by position, so the blank that spoils the date does no
  // harm here.
  EXPECT_EQ(event.hour, 9);
  EXPECT_EQ(event.minute, 15);
}

struct CdataCase {
  std::string_view what;
  // A view only, so the string behind it has to live as long as the case does.
  std::string_view fields;  // the elements after "<event>"
  std::string_view CalendarEvent::*field;
  std::string text;  // what the record keeps in that field
};

// Through the library's single pass and the reference's plain searches alike.
TEST(ParseCalendarTest, AFieldThatIsOneCdataSectionKeepsItsContent) {
  std::vector<std::string> documents;  // every field's own case, from the field table
  for (const CalendarTextField& field : calendarTexts) {
    documents.push_back(element(field.name, "<![CDATA[" + sampleText(field.name) + "]]>"));
  }
  // The cases are made in a second loop, when `documents` is complete. Growing that vector can
  // move its strings, and a view of a short string would then point to the old place.
  std::vector<CdataCase> cases;
  for (std::size_t field = 0; field < calendarTexts.size(); ++field) {
    cases.push_back({calendarTexts[field].name, documents[field], calendarTexts[field].member,
                     sampleText(calendarTexts[field].name)});
  }
  // clang-format off
  const CdataCase shapes[] = {
      {"blanks around", "<date>\n  <![CDATA[12-21-2026]]>\t\r\n</date>", &CalendarEvent::date,
       "12-21-2026"},
      {"blanks inside stay", "<title><![CDATA[ a b ]]></title>", &CalendarEvent::title, " a b "},
      {"an empty section", "<impact><![CDATA[]]></impact>", &CalendarEvent::impact, ""},
      {"markup and entities inside stay", "<title><![CDATA[a<b>&amp;]]></title>",
       &CalendarEvent::title, "a<b>&amp;"},
      {"a bracket before the end", "<title><![CDATA[a]]]></title>", &CalendarEvent::title, "a]"},
      {"unterminated", "<title><![CDATA[abc</title>", &CalendarEvent::title, "<![CDATA[abc"},
      {"text before", "<title>x<![CDATA[a]]></title>", &CalendarEvent::title, "x<![CDATA[a]]>"},
      {"text after", "<title><![CDATA[a]]>x</title>", &CalendarEvent::title, "<![CDATA[a]]>x"},
      {"two sections", "<title><![CDATA[a]]><![CDATA[b]]></title>", &CalendarEvent::title,
       "<![CDATA[a]]><![CDATA[b]]>"},
      {"other white space", "<title>\v<![CDATA[a]]></title>", &CalendarEvent::title,
       "\v<![CDATA[a]]>"},
      {"other letter case", "<title><![cdata[a]]></title>", &CalendarEvent::title,
       "<![cdata[a]]>"},
      {"blanks only", "<title>  </title>", &CalendarEvent::title, "  "},
      {"running to the end", "</title><title> <![CDATA[a]]> ", &CalendarEvent::title, "a"},
  };
  // clang-format on
  cases.insert(cases.end(), std::begin(shapes), std::end(shapes));
  // The wrapper comes off only when the whole field is one section with nothing but spaces, tabs
  // and line ends around it. The section ends at the first "]]>" that fits, so "a]]]>" keeps "a]",
  // while in two joined sections the first end is not the end of the field and the text stays as
  // it was.
  for (const CdataCase& c : cases) {
    const std::string document = "<event>" + std::string(c.fields);
    EventList list;
    ASSERT_TRUE(parseCalendar(document, list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ((*list.begin()).*c.field, c.text) << c.what;
    // The reference keeps its texts in the order of the table, so the member is turned into an
    // index. The search has no bound: a case must name a member that is in calendarTexts.
    std::size_t field = 0;
    while (calendarTexts[field].member != c.field) ++field;
    EXPECT_EQ(reference::referenceEvent(document, 0).texts[field], c.text) << c.what;
  }
}

// The section has to be unwrapped before the numbers are read: with its markers a date gives only
// zeros. The second date has blanks and a line end around the section, the second time is in the
// midnight hour.
TEST(ParseCalendarTest, NumbersAreReadFromTheSectionsContent) {
  EventList list;
  parseCalendar(
      "<event><date><![CDATA[12-21-2026]]></date><time><![CDATA[1:05pm]]></time>"
      "<event><date> <![CDATA[01-02-2027]]>\n</date><time><![CDATA[12:15am]]></time>",
      list);
  const std::vector<CalendarEvent> records = recordsOf(list);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].year, 2026);
  EXPECT_EQ(records[0].month, 12);
  EXPECT_EQ(records[0].day, 21);
  EXPECT_EQ(records[0].hour, 13);
  EXPECT_EQ(records[0].minute, 5);
  EXPECT_EQ(records[1].year, 2027);
  EXPECT_EQ(records[1].day, 2);
  EXPECT_EQ(records[1].hour, 0);
  EXPECT_EQ(records[1].minute, 15);
  // The content is a view of the kept document, not a copy.
  EXPECT_EQ(records[0].date.data()[-1], '[');
}

// Both fixtures hold the same week, once plain and once with CDATA sections, so the plain reading
// serves as the expected one.
TEST(ParseCalendarTest, ReadsTheSampleWeekInTheCdataShape) {
  EventList plain;
  EventList wrapped;
  parseCalendar(fixtures::readFixture("calendar_week.xml"), plain);
  parseCalendar(fixtures::readFixture("calendar_week_cdata.xml"), wrapped);
  const std::vector<CalendarEvent> expected = recordsOf(plain);
  const std::vector<CalendarEvent> records = recordsOf(wrapped);
  // The fixed count comes first, since two fixtures that could not be read would give two equal,
  // empty lists.
  ASSERT_EQ(records.size(), 150u);
  ASSERT_EQ(records.size(), expected.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].title, expected[i].title);
    EXPECT_EQ(records[i].country, expected[i].country);
    EXPECT_EQ(records[i].date, expected[i].date);
    EXPECT_EQ(records[i].time, expected[i].time);
    EXPECT_EQ(records[i].impact, expected[i].impact);
    EXPECT_EQ(records[i].year, expected[i].year);
    EXPECT_EQ(records[i].month, expected[i].month);
    EXPECT_EQ(records[i].day, expected[i].day);
    EXPECT_EQ(records[i].hour, expected[i].hour);
    EXPECT_EQ(records[i].minute, expected[i].minute);
  }
}

TEST(ParseCalendarTest, KeepsTheFirstRecordsOfACalendarOverTheCap) {
  std::string text;
  // Ten events more than are kept. Going over the cap is no failure: the call still returns true
  // and the rest is dropped.
  for (std::size_t i = 0; i < maxCalendarEvents + 10; ++i) text += "<event>";
  text += "<title>last</title>";
  EventList list;
  ASSERT_TRUE(parseCalendar(text, list));
  ASSERT_EQ(list.size(), maxCalendarEvents);
  EXPECT_EQ(list.begin()->title, "last");  // every kept record still searches to the end
}

// Searches only go forward: B is not given the time that stands before it, while A could have
// borrowed from B.
TEST(ParseCalendarTest, EachEventSearchesFromItsOwnStart) {
  EventList list;
  parseCalendar("<event><title>A</title><time>12:15am</time><event><title>B</title>", list);
  const std::vector<CalendarEvent> records = recordsOf(list);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].title, "B");
  EXPECT_EQ(records[1].time, "");
  EXPECT_EQ(records[0].title, "A");
  EXPECT_EQ(records[0].hour, 0);
  EXPECT_EQ(records[0].minute, 15);
}

TEST(EventListTest, KeptDocumentsOutliveMovesAndLaterDocuments) {
  EventList list;
  // The view returned is of the text as the list keeps it, which ends at the first zero byte, as
  // "cut" shows below.
  const std::string_view shortView = list.keepDocument("short").value();
  const std::string_view cutView = list.keepDocument("cut\0here"s).value();
  // Fifty more documents of 0 to 49 bytes make the store grow. The lengths matter because a
  // std::string usually holds short text inside itself, and moving such a string would leave its
  // views behind.
  for (int i = 0; i < 50; ++i) list.keepDocument(std::string(static_cast<std::size_t>(i), 'x'));
  EventList moved(std::move(list));
  EventList target;
  // Both kinds of move are used, by construction and by assignment; the views were taken before
  // either and are read after both.
  target = std::move(moved);
  EXPECT_EQ(shortView, "short");
  EXPECT_EQ(cutView, "cut");
}

TEST(EventListTest, ClearDropsRecords) {
  EventList list;
  // Two bare events are enough for two records, for an event needs no fields.
  parseCalendar("<event><event>", list);
  EXPECT_EQ(list.size(), 2u);
  EXPECT_FALSE(list.empty());
  list.clear();
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.size(), 0u);
  EXPECT_EQ(list.begin(), list.end());
}

TEST(ParseCalendarTest, ReadsTheSampleWeek) {
  EventList list;
  const std::string week = fixtures::readFixture("calendar_week.xml");
  // A missing fixture gets its own message here; without it only a wrong count of records would
  // show.
  EXPECT_FALSE(week.empty()) << "cannot read the fixture calendar_week.xml";
  parseCalendar(week, list);
  const std::vector<CalendarEvent> records = recordsOf(list);
  ASSERT_EQ(records.size(), 150u);

  EXPECT_EQ(records[0].title, "Industrial Production m/m");
  EXPECT_EQ(records[0].country, "EUR");
  EXPECT_EQ(records[0].impact, "Low");
  EXPECT_EQ(records[0].forecast, "45.9%");
  EXPECT_EQ(records[0].previous, "-0.8%");
  EXPECT_EQ(records[0].hour, 8);
  EXPECT_EQ(records[0].minute, 30);

  // The fifth event has no forecast element and borrows the sixth event's.
  EXPECT_FALSE(records[5].forecast.empty());
  EXPECT_EQ(records[4].forecast, records[5].forecast);

  // The week runs from 14 to 20 December 2026. A date read from the wrong positions would fall
  // outside it.
  for (const CalendarEvent& event : records) {
    EXPECT_EQ(event.year, 2026) << event.date;
    EXPECT_EQ(event.month, 12) << event.date;
    EXPECT_GE(event.day, 14) << event.date;
    EXPECT_LE(event.day, 20) << event.date;
    if (event.time == "12:15am") {
      EXPECT_EQ(event.hour, 0);
    }
    if (event.time == "12:00pm") {
      EXPECT_EQ(event.hour, 12);
    }
    // Words without a colon give 0 and 0, the same numbers as "12:00am", so only the text of the
    // time tells such an event from one at midnight.
    if (event.time == "All Day" || event.time == "Tentative") {
      EXPECT_EQ(event.hour, 0);
      EXPECT_EQ(event.minute, 0);
    }
  }
}

}  // namespace
}  // namespace quillon
