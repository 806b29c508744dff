// Weekly documents given to `import`: cut into their weeks, every event's fields its own, the
// undated events left out and counted, and the weeks that cannot be imported refused by name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calendar/checked_document.h"
#include "calendar/import_document.h"
#include "calendar/limits.h"
#include "calendar/week.h"

namespace quillon::calendar {
namespace {

using Kind = CalendarFailureKind;

// Builds small weekly XML documents from event fixtures and checks how judgeImportedDocument
// sorts, counts or refuses their events against a given today. documentOf joins the elements that
// element writes, and the judgement then holds either imported weeks or a failure. Accepted weeks
// are read back through checkCalendar, so the tests see what a later reader of the cut documents
// would see. The last test calls importedWeekProblem directly, to pin the limit on future weeks
// without a document around it.
struct Fixture {
  std::string title, date, time = "8:30am";
  // Wraps only title, date and time in CDATA; the other fields stay plain.
  bool cdata = false;
  // False drops the whole forecast element rather than emptying it, which is what lets a reader
  // run on into the next event's.
  bool withForecast = true;
};

std::string element(const Fixture& event) {
  const auto text = [&](std::string_view value) {
    return event.cdata ? "<![CDATA[" + std::string(value) + "]]>" : std::string(value);
  };
  std::string out = "<event>\n<title>" + text(event.title) + "</title>\n<country>USD</country>\n";
  out += "<date>" + text(event.date) + "</date>\n<time>" + text(event.time) + "</time>\n";
  out += "<impact>High</impact>\n";
  if (event.withForecast) out += "<forecast>0.3%</forecast>\n";
  out += "<previous>0.2%</previous>\n</event>";
  return out;
}

std::string documentOf(const std::vector<Fixture>& events) {
  std::string out = "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<weeklyevents>\n";
  for (const Fixture& event : events) out += element(event) + "\n";
  return out + "</weeklyevents>\n";
}

// The name must be a real ISO date: the optional is dereferenced without a check.
Day day(std::string_view name) { return *dayFromName(name); }

// Titles come back in document order, so comparing them checks both which events a week holds and
// how they are ordered.
std::vector<std::string> titlesOf(const std::string& document) {
  const CheckedCalendar calendar = checkCalendar(document);
  std::vector<std::string> titles;
  for (const CalendarEvent& event : calendar.events) titles.emplace_back(event.title);
  return titles;
}

TEST(ImportedDocument, PlainAndCdataDocumentsAreCutIntoTheirWeeks) {
  for (const bool cdata : {false, true}) {
    // The week of Sunday 01-03 ends on Saturday 01-09, so A and C belong to it, while B on Sunday
    // 01-10 opens the next one. C stands after B in the text, which shows that the date picks the
    // week and not the position. D has an empty time and still counts, as only a missing date
    // leaves an event out.
    const std::string text = documentOf({{"A", "01-04-2027", "8:30am", cdata},
                                         {"B", "01-10-2027", "All Day", cdata},
                                         {"C", "01-09-2027", "11:45pm", cdata},
                                         {"D", "01-12-2027", "", cdata}});
    const ImportJudgement judgement = judgeImportedDocument(text, day("2027-01-06"));
    ASSERT_TRUE(judgement.imported) << judgement.failure->message();
    const ImportedDocument& imported = *judgement.imported;
    EXPECT_EQ(imported.events, 4u);
    EXPECT_EQ(imported.undated, 0u);
    ASSERT_EQ(imported.weeks.size(), 2u);
    EXPECT_EQ(dayName(imported.weeks[0].sunday), "2027-01-03");
    EXPECT_EQ(titlesOf(imported.weeks[0].document), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(dayName(imported.weeks[0].first), "2027-01-04");
    EXPECT_EQ(dayName(imported.weeks[0].last), "2027-01-09");
    EXPECT_EQ(dayName(imported.weeks[1].sunday), "2027-01-10");
    EXPECT_EQ(titlesOf(imported.weeks[1].document), (std::vector<std::string>{"B", "D"}));
    // The feed's clock is kept: no time is moved.
    EXPECT_NE(imported.weeks[0].document.find(cdata ? "<![CDATA[11:45pm]]>" : ">11:45pm<"),
              std::string::npos);
  }
}

TEST(ImportedDocument, UndatedEventsAreLeftOutAndCounted) {
  // Three ways to be undated: words in place of a date, a year below 1, and a day its month does
  // not have. Each stands among good events, so one bad date must not refuse the document.
  const std::string text = documentOf({{"A", "01-04-2027"},
                                       {"no date", "Tentative"},
                                       {"B", "01-05-2027"},
                                       {"year 0", "01-05-0000"},
                                       {"February 30", "02-30-2027"}});
  const ImportJudgement judgement = judgeImportedDocument(text, day("2027-01-06"));
  ASSERT_TRUE(judgement.imported) << judgement.failure->message();
  // The two counts do not overlap: 2 kept and 3 left out make up the 5 events given.
  EXPECT_EQ(judgement.imported->events, 2u);
  EXPECT_EQ(judgement.imported->undated, 3u);
  ASSERT_EQ(judgement.imported->weeks.size(), 1u);
  EXPECT_EQ(titlesOf(judgement.imported->weeks[0].document), (std::vector<std::string>{"A", "B"}));
}

TEST(ImportedDocument, AFieldAnEventLacksIsWrittenEmpty) {
  // Without its own <forecast>, A would read B's: in its week's entry it holds an empty one.
  const std::string text =
      documentOf({{"A", "01-09-2027", "8:30am", false, false}, {"B", "01-10-2027"}});
  // A falls on a Saturday and B on the Sunday after, so the cut puts them in different entries and
  // A's has no neighbour to borrow a forecast from.
  const ImportJudgement judgement = judgeImportedDocument(text, day("2027-01-06"));
  ASSERT_TRUE(judgement.imported) << judgement.failure->message();
  ASSERT_EQ(judgement.imported->weeks.size(), 2u);
  const CheckedCalendar first = checkCalendar(judgement.imported->weeks[0].document);
  ASSERT_TRUE(first.keep);
  EXPECT_EQ(first.events.begin()->forecast, "");
  // An empty value could also come from a reader that found no element, so the written tag itself
  // is looked for.
  EXPECT_NE(judgement.imported->weeks[0].document.find("<forecast></forecast>"), std::string::npos);
}

TEST(ImportedDocument, RefusalsNameTheEvent) {
  struct Case {
    std::string text;
    std::string today;
    // The kind and the message are compared separately, as other code may branch on the kind while
    // the user reads the text.
    Kind kind;
    std::string message;
  };
  // One event out of bounds refuses the whole document, even beside a good one. 0001-01-01 is a
  // Monday whose week starts in year 0, and 9999-12-31 a Friday whose week ends in year 10000; the
  // latter takes a today in its own week, so that it is not also too far ahead. The oversized text
  // is all spaces and has no event either, so its kind shows that size is reported first.
  const std::vector<Case> cases = {
      // Today lies in the week of 2027-01-03: the week of 2027-01-10 may come, not the next.
      {documentOf({{"A", "01-05-2027"}, {"Later", "01-17-2027"}}), "2027-01-06",
       Kind::weekAfterNext,
       "event 2 (\"Later\") on 2027-01-17 lies in a week more than one week after today "
       "(2027-01-06)"},
      {documentOf({{"First", "01-01-0001"}}), "2027-01-06", Kind::weekOutOfYears,
       "event 1 (\"First\") on 0001-01-01 lies in a week that does not begin and end within the "
       "years 1 to 9999"},
      {documentOf({{"Last", "12-31-9999"}}), "9999-12-30", Kind::weekOutOfYears,
       "event 1 (\"Last\") on 9999-12-31 lies in a week that does not begin and end within the "
       "years 1 to 9999"},
      {"<html><body>not a calendar</body></html>", "2027-01-06", Kind::noEventTag,
       "no <event> in the document"},
      {documentOf({{"A", "Tentative"}}), "2027-01-06", Kind::noDatedEvent,
       "no event has a real date (month 1-12, a day of that month, year 1-9999)"},
      {std::string(maxCalendarBytes + 1, ' '), "2027-01-06", Kind::documentTooLarge,
       "larger than 8388608 bytes (8 MiB), the library's download limit"},
  };
  for (const Case& c : cases) {
    const ImportJudgement judgement = judgeImportedDocument(c.text, day(c.today));
    ASSERT_TRUE(judgement.failure) << c.message;
    EXPECT_FALSE(judgement.imported);
    EXPECT_EQ(judgement.failure->kind, c.kind);
    EXPECT_EQ(judgement.failure->message(), c.message);
  }
}

TEST(ImportedDocument, AnyPastWeekMayBeImported) {
  // 0001-01-07 is the first Sunday whose week lies wholly within the years. 01-16 is ten days
  // after today yet accepted, since the limit counts calendar weeks and not days. The centuries
  // between the two events produce no empty weeks.
  const ImportJudgement judgement = judgeImportedDocument(
      documentOf({{"Old", "01-07-0001"}, {"Next", "01-16-2027"}}), day("2027-01-06"));
  ASSERT_TRUE(judgement.imported) << judgement.failure->message();
  ASSERT_EQ(judgement.imported->weeks.size(), 2u);
  EXPECT_EQ(dayName(judgement.imported->weeks[0].sunday), "0001-01-07");
  EXPECT_EQ(dayName(judgement.imported->weeks[1].sunday), "2027-01-10");
}

TEST(ImportedWeekProblem, OneWeekAfterTodaysAtMost) {
  const Day today = day("2027-01-09");  // a Saturday
  // The week of today ends on 01-09 itself, so next week runs from 01-10 to 01-16 and its last day
  // still passes; 01-17 is the first day refused.
  EXPECT_FALSE(importedWeekProblem(day("2027-01-16"), today, 1, "x"));
  EXPECT_FALSE(importedWeekProblem(day("1999-01-16"), today, 1, "x"));
  ASSERT_TRUE(importedWeekProblem(day("2027-01-17"), today, 4, "x"));
  // The event number passed in comes back in the failure, which is how a refusal can point at its
  // event.
  EXPECT_EQ(importedWeekProblem(day("2027-01-17"), today, 4, "x")->event(), 4u);
}

}  // namespace
}  // namespace quillon::calendar
