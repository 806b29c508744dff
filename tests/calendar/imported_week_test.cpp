// A week's imported entry after an import: each event kept once, whichever entry held it, the
// held elements kept byte for byte, the events in the order of their days.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calendar/checked_document.h"
#include "calendar/imported_week.h"
#include "calendar/week.h"

namespace quillon::calendar {
namespace {

// Merges a week's newly imported part with the entries already held for it and checks what would
// be written. calendarOf turns fixtures into checked calendars, which mergeImportedWeek takes as
// the held import, the fetched copy and the new part; either held entry may be null. The result
// carries a document only when something was added, and its counts tell new events from those
// already kept.
struct Fixture {
  std::string title, date, time, country = "USD";
};

// A root name of its own lets a test tell whose head the merged document took over. A malformed
// fixture is reported with its reason but still returned, since a fatal assertion cannot be used
// in a function that returns a value.
CheckedCalendar calendarOf(const std::vector<Fixture>& events,
                           std::string_view root = "weeklyevents") {
  std::string text = "<" + std::string(root) + ">\n";
  for (const Fixture& event : events) {
    text += "<event><title>" + event.title + "</title><country>" + event.country +
            "</country><date>" + event.date + "</date><time>" + event.time +
            "</time><impact>High</impact><forecast></forecast><previous></previous></event>\n";
  }
  CheckedCalendar calendar = checkCalendar(text + "</" + std::string(root) + ">\n");
  EXPECT_TRUE(calendar.keep) << calendar.reason();
  return calendar;
}

std::vector<std::string> titlesOf(const std::string& document) {
  std::vector<std::string> titles;
  const CheckedCalendar calendar = checkCalendar(document);
  for (const CalendarEvent& event : calendar.events) titles.emplace_back(event.title);
  return titles;
}

// Every fixture date lies between this Sunday and Saturday 01-09, as one merge covers one week.
const Day sunday = *dayFromName("2027-01-03");

TEST(ImportedWeek, EachEventIsKeptOnce) {
  const CheckedCalendar imported =
      calendarOf({{"A", "01-04-2027", "8:30am"}, {"B", "01-05-2027", "All Day"}}, "held");
  const CheckedCalendar fetched = calendarOf({{"C", "01-06-2027", "Tentative"}});
  // Of the seven events, A and B match the held import and C the fetched copy, with case and outer
  // spaces in the time ignored. The second D repeats the part's own first one, which makes four
  // already kept. The A for EUR differs only in country and is new, as are D and E.
  const CheckedCalendar part = calendarOf({{"A", "01-04-2027", "8:30am"},
                                           {"B", "01-05-2027", " all day "},
                                           {"C", "01-06-2027", "TENTATIVE"},
                                           {"D", "01-04-2027", "All Day"},
                                           {"A", "01-04-2027", "8:30am", "EUR"},
                                           {"E", "01-04-2027", "12:05am"},
                                           {"D", "01-04-2027", "All Day"}});
  const ImportedWeek week = mergeImportedWeek(&imported, &fetched, part, sunday);
  ASSERT_FALSE(week.failure);
  ASSERT_TRUE(week.document);
  EXPECT_EQ(week.added, 3u);
  EXPECT_EQ(week.alreadyKept, 4u);
  // A day's events without a time of day first, then by time; the held entry's root stays.
  EXPECT_EQ(titlesOf(*week.document), (std::vector<std::string>{"D", "E", "A", "A", "B"}));
  EXPECT_TRUE(week.document->starts_with("<held>"));
  EXPECT_NE(week.document->find("<country>EUR</country>"), std::string::npos);
}

TEST(ImportedWeek, NothingNewWritesNothing) {
  const CheckedCalendar fetched = calendarOf({{"C", "01-06-2027", "1:00pm"}});
  const CheckedCalendar part = calendarOf({{"C", "01-06-2027", "1:00pm"}});
  const ImportedWeek week = mergeImportedWeek(nullptr, &fetched, part, sunday);
  // No document together with no failure means there is nothing to write, so a caller must test
  // both.
  EXPECT_FALSE(week.document);
  EXPECT_FALSE(week.failure);
  EXPECT_EQ(week.added, 0u);
  EXPECT_EQ(week.alreadyKept, 1u);
}

TEST(ImportedWeek, AFirstImportKeepsThePartsElements) {
  // The later day comes first here, so the order A, B below comes from sorting and not from the
  // input.
  const CheckedCalendar part =
      calendarOf({{"B", "01-05-2027", "9:00am"}, {"A", "01-04-2027", "9:00am"}});
  const ImportedWeek week = mergeImportedWeek(nullptr, nullptr, part, sunday);
  ASSERT_TRUE(week.document);
  EXPECT_EQ(week.added, 2u);
  EXPECT_EQ(titlesOf(*week.document), (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(checkCalendar(*week.document).keep);
}

}  // namespace
}  // namespace quillon::calendar
