// The document the terminals get: the current week, next week and the history joined within
// the library's limits, the weeks that cannot be served left out and named, and no event
// reading another week's fields.
#include "calendar/served_document.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "calendar/event_fields.h"
#include "calendar/limits.h"
#include "calendar/week_documents.h"
#include "tests/calendar/calendar_documents.h"

namespace quillon::calendar {
namespace {

using testing::day;
using testing::eventXml;
using testing::feedDate;
using testing::titlesOf;
using testing::weekXml;
using testing::zone;

using Kind = CalendarFailureKind;

std::string event(const char* title, const char* date, const char* time = "8:30am") {
  return eventXml(title, feedDate(date), time);
}

// The archive as the loader sees it: each week's entries as texts, checked when loaded, and
// the weeks in the order they were asked for.
struct Archive {
  std::map<Day, std::vector<std::string>> entries;
  std::vector<std::string> asked;

  WeekLoader loader() {
    return [this](const ServedWeekPlan& week) {
      asked.push_back(dayName(week.sunday));
      WeekEntries loaded;
      for (const std::string& text : entries[week.sunday]) {
        loaded.push_back(testing::kept(text));
      }
      return loaded;
    };
  }
};

// Four weeks around the current one of 2027-03-14.
const std::vector<ServedWeekPlan> plan = {
    {day("2027-02-28"), WeekRole::history},
    {day("2027-03-07"), WeekRole::history},
    {day("2027-03-14"), WeekRole::current},
    {day("2027-03-21"), WeekRole::next},
};

Archive fourWeeks() {
  Archive archive;
  archive.entries[day("2027-02-28")] = {weekXml({event("old", "2027-03-01")})};
  archive.entries[day("2027-03-07")] = {
      weekXml({event("last1", "2027-03-08"), event("last2", "2027-03-13")})};
  archive.entries[day("2027-03-14")] = {
      "<?xml version=\"1.0\"?>\n<imported>\n" + event("imported", "2027-03-15") + "\n</imported>\n",
      "<?xml version=\"1.0\"?>\n<weeklyevents>\n" + event("fetched1", "2027-03-14") + " \n " +
          event("fetched2", "2027-03-16") + "\n</weeklyevents>\n"};
  archive.entries[day("2027-03-21")] = {weekXml({event("next", "2027-03-22")})};
  return archive;
}

// In the document: the history oldest first, the current week (its imported events before the
// fetched copy), next week; the head and tail of the current week's last entry. The weeks are
// taken in the order they matter: the current one, next week, then the history newest first.
TEST(ServedDocumentTest, WeeksAreServedOldestFirstAndTakenCurrentFirst) {
  Archive archive = fourWeeks();
  const ServedOutcome outcome = serveWeeks(plan, archive.loader(), std::nullopt);
  ASSERT_TRUE(outcome.served) << outcome.failure->message();
  const ServedDocument& served = *outcome.served;
  EXPECT_EQ(archive.asked,
            (std::vector<std::string>{"2027-03-14", "2027-03-21", "2027-03-07", "2027-02-28"}));
  EXPECT_EQ(served.bytes,
            "<?xml version=\"1.0\"?>\n<weeklyevents>\n" + event("old", "2027-03-01") + "\n" +
                event("last1", "2027-03-08") + "\n" + event("last2", "2027-03-13") + "\n" +
                event("imported", "2027-03-15") + "\n" + event("fetched1", "2027-03-14") + " \n " +
                event("fetched2", "2027-03-16") + "\n" + event("next", "2027-03-22") +
                "\n</weeklyevents>\n");
  EXPECT_EQ(served.events, 7u);
  EXPECT_EQ(dayName(*served.first), "2027-03-01");
  EXPECT_EQ(dayName(*served.last), "2027-03-22");
  ASSERT_EQ(served.weeks.size(), 4u);
  const std::size_t events[] = {1, 2, 3, 1};
  for (std::size_t index = 0; index < 4; ++index) {
    EXPECT_EQ(served.weeks[index].sunday, plan[index].sunday);
    EXPECT_EQ(served.weeks[index].role, plan[index].role);
    EXPECT_TRUE(served.weeks[index].included);
    EXPECT_FALSE(served.weeks[index].refused);
    EXPECT_EQ(served.weeks[index].events, events[index]);
  }
  EXPECT_FALSE(served.example);
  EXPECT_TRUE(checkCalendar(served.bytes).keep);
}

// Moved to the terminal's clock; the example is the current week's first moved event even when
// the history has earlier ones.
TEST(ServedDocumentTest, TimesAreMovedToTheTerminalsClock) {
  Archive archive = fourWeeks();
  archive.entries[day("2027-03-14")] = {
      weekXml({event("all day", "2027-03-14", "All Day"), event("cpi", "2027-03-20", "11:30pm")})};
  const TimeZone calendarClock = zone("UTC");
  const TimeZone terminalClock = zone("UTC+02:00");
  const ConversionZones zones{calendarClock, terminalClock};
  const ServedOutcome outcome = serveWeeks(plan, archive.loader(), zones);
  ASSERT_TRUE(outcome.served) << outcome.failure->message();
  const ServedDocument& served = *outcome.served;
  ASSERT_TRUE(served.example);
  EXPECT_EQ(served.example->title, "cpi");
  EXPECT_EQ(served.example->calendar, "2027-03-20 23:30");
  EXPECT_EQ(served.example->terminal, "2027-03-21 01:30");
  EXPECT_NE(served.bytes.find(eventXml("cpi", "03-21-2027", "1:30am")), std::string::npos);
  EXPECT_NE(served.bytes.find(eventXml("old", "03-01-2027", "10:30am")), std::string::npos);
  EXPECT_NE(served.bytes.find(event("all day", "2027-03-14", "All Day")), std::string::npos);
}

struct RefusedCase {
  const char* what;
  WeekRole role;  // of the week whose entry cannot be served
  std::string entry;
  Kind kind;
};

// A history or next week that cannot be served is left out and named; the current week that
// cannot be, nothing is served.
TEST(ServedDocumentTest, AWeekThatCannotBeServedIsLeftOutAndNamed) {
  std::string noDate = event("no date", "2027-03-09");
  noDate.erase(noDate.find("<date>"), noDate.find("</date>") + 7 - noDate.find("<date>"));
  std::string overTheEnd = event("over", "2027-03-09");
  overTheEnd.erase(overTheEnd.find("</title>"), 8);
  const std::pair<WeekRole, const char*> weeks[] = {{WeekRole::history, "2027-03-07"},
                                                    {WeekRole::next, "2027-03-21"},
                                                    {WeekRole::current, "2027-03-14"}};
  struct Entry {
    const char* what;
    std::string (*text)(const char* date, const std::string& noDate, const std::string& overTheEnd);
    Kind kind;
  };
  const Entry entries[] = {
      {"a 24-hour time",
       [](const char* date, const std::string&, const std::string&) {
         return weekXml({event("a", date), event("24h", date, "14:00")});
       },
       Kind::timeNotFeedFormat},
      {"an undated event",
       [](const char* date, const std::string&, const std::string&) {
         return weekXml({event("a", date), eventXml("tbd", "TBD")});
       },
       Kind::undatedEvent},
      {"an event without a date, last",
       [](const char* date, const std::string& lacking, const std::string&) {
         return weekXml({event("a", date), lacking});
       },
       Kind::undatedEvent},
      {"an event without a date, first",
       [](const char* date, const std::string& lacking, const std::string&) {
         return weekXml({lacking, event("a", date)});
       },
       Kind::undatedEvent},
      {"a field over the element's end",
       [](const char* date, const std::string&, const std::string& over) {
         return weekXml({event("a", date), over});
       },
       Kind::fieldOutsideElement},
  };
  const TimeZone calendarClock = zone("America/New_York");
  const TimeZone terminalClock = zone("Europe/Athens");
  const ConversionZones zones{calendarClock, terminalClock};
  for (const auto& [role, sunday] : weeks) {
    for (const Entry& entry : entries) {
      SCOPED_TRACE(std::string(entry.what) + " in the week of " + sunday);
      Archive archive = fourWeeks();
      const std::string date = dayName(day(sunday) + 2);
      archive.entries[day(sunday)] = {entry.text(date.c_str(), noDate, overTheEnd)};
      const ServedOutcome outcome = serveWeeks(plan, archive.loader(), zones);
      if (role == WeekRole::current) {
        EXPECT_FALSE(outcome.served);
        ASSERT_TRUE(outcome.failure);
        EXPECT_EQ(outcome.failure->kind, entry.kind) << outcome.failure->message();
        continue;
      }
      ASSERT_TRUE(outcome.served) << outcome.failure->message();
      const ServedDocument& served = *outcome.served;
      for (const ServedWeek& week : served.weeks) {
        const bool refused = week.sunday == day(sunday);
        EXPECT_EQ(week.included, !refused) << dayName(week.sunday);
        EXPECT_EQ(week.refused.has_value(), refused) << dayName(week.sunday);
        if (refused && week.refused) {
          EXPECT_EQ(week.refused->kind, entry.kind);
        }
      }
      const CheckedCalendar checked = checkCalendar(served.bytes);
      ASSERT_TRUE(checked.keep) << checked.reason();
      EXPECT_EQ(checked.dated, checked.checked.size());
      const SelfContainedFields fields = selfContainedFields(checked);
      EXPECT_FALSE(fields.rewritten);
      EXPECT_FALSE(fields.failure);
    }
  }
}

// Served without zones, a history week's last event without a <date> would read the current
// week's first date: it is either written with an empty date or left out, never dated so.
TEST(ServedDocumentTest, NoHistoryEventTakesTheCurrentWeeksFields) {
  std::string noDate = event("no date", "2027-03-09");
  noDate.erase(noDate.find("<date>"), noDate.find("</date>") + 7 - noDate.find("<date>"));
  std::string noForecast = event("no forecast", "2027-03-02");
  noForecast.erase(noForecast.find("<forecast>"),
                   noForecast.find("</forecast>") + 11 - noForecast.find("<forecast>"));
  Archive archive = fourWeeks();
  archive.entries[day("2027-02-28")] = {weekXml({event("old", "2027-03-01"), noForecast})};
  archive.entries[day("2027-03-07")] = {weekXml({event("last", "2027-03-08"), noDate})};
  const ServedOutcome outcome = serveWeeks(plan, archive.loader(), std::nullopt);
  ASSERT_TRUE(outcome.served) << outcome.failure->message();
  const ServedDocument& served = *outcome.served;
  EXPECT_EQ(titlesOf(served.bytes), "old,no forecast,imported,fetched1,fetched2,next");
  const CheckedCalendar checked = checkCalendar(served.bytes);
  ASSERT_TRUE(checked.keep);
  EXPECT_EQ(checked.checked[1].record->forecast, "");
  EXPECT_EQ(dayName(*served.first), "2027-03-01");
  EXPECT_TRUE(served.weeks[0].included);
  EXPECT_FALSE(served.weeks[1].included);
  ASSERT_TRUE(served.weeks[1].refused);
  EXPECT_EQ(served.weeks[1].refused->message(),
            "event 2 (\"no date\") has the date '', which the library does not read as a date "
            "(MM-DD-YYYY, a real day of the years 1 to 9999)");
}

TEST(ServedDocumentTest, AWeekWithoutEntriesIsLeftOutButTheCurrentOneIsNeeded) {
  Archive archive = fourWeeks();
  archive.entries.erase(day("2027-03-07"));
  archive.entries.erase(day("2027-03-21"));
  const ServedOutcome outcome = serveWeeks(plan, archive.loader(), std::nullopt);
  ASSERT_TRUE(outcome.served);
  EXPECT_EQ(titlesOf(outcome.served->bytes), "old,imported,fetched1,fetched2");
  EXPECT_FALSE(outcome.served->weeks[1].included);
  EXPECT_FALSE(outcome.served->weeks[1].refused);
  EXPECT_FALSE(outcome.served->weeks[3].included);

  archive.entries.erase(day("2027-03-14"));
  const ServedOutcome none = serveWeeks(plan, archive.loader(), std::nullopt);
  EXPECT_FALSE(none.served);
  ASSERT_TRUE(none.failure);
  EXPECT_EQ(none.failure->kind, Kind::noEntryOfWeek);
  EXPECT_EQ(none.failure->message(),
            "the archive holds no readable entry of the week of 2027-03-14");
  EXPECT_THROW(serveWeeks({{day("2027-03-07"), WeekRole::history}}, archive.loader(), {}),
               std::logic_error);
}

// An entry of `size` bytes whose single event is dated `date`, padded in its title.
std::string entryOfSize(std::size_t size, const char* date) {
  const std::string frame = weekXml({event("", date)});
  if (size < frame.size()) throw std::invalid_argument("too small an entry");
  return weekXml({event(std::string(size - frame.size(), 'x').c_str(), date)});
}

// Next week and then the history, newest first, are taken while the document stays within the
// library's limit; the first that does not fit and every older one are left out, not loaded.
TEST(ServedDocumentTest, TheDocumentStaysWithinTheLibrarysLimit) {
  const std::size_t head = std::string(
                               "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n"
                               "<weeklyevents>\n")
                               .size();
  const std::size_t tail = std::string("\n</weeklyevents>\n").size();
  const std::size_t frame = head + tail;
  const std::size_t third = maxCalendarBytes / 3;
  // The current and next week take two thirds; what is left, less a separator, is the room
  // left for last week.
  const std::size_t room = maxCalendarBytes - (2 * (third - frame) + frame) - 2;
  for (const std::size_t extra : {0, 1}) {
    SCOPED_TRACE(extra ? "a byte over" : "exactly full");
    Archive archive;
    archive.entries[day("2027-03-14")] = {entryOfSize(third, "2027-03-15")};
    archive.entries[day("2027-03-21")] = {entryOfSize(third, "2027-03-22")};
    archive.entries[day("2027-03-07")] = {entryOfSize(room + frame + extra, "2027-03-08")};
    archive.entries[day("2027-02-28")] = {entryOfSize(frame + 200, "2027-03-01")};
    const ServedOutcome outcome = serveWeeks(plan, archive.loader(), std::nullopt);
    ASSERT_TRUE(outcome.served);
    const ServedDocument& served = *outcome.served;
    EXPECT_LE(served.bytes.size(), maxCalendarBytes);
    EXPECT_EQ(served.weeks[2].included, true);
    EXPECT_EQ(served.weeks[3].included, true);
    EXPECT_EQ(served.weeks[1].included, extra == 0);
    EXPECT_FALSE(served.weeks[0].included);
    EXPECT_FALSE(served.weeks[1].refused);
    if (extra == 0) {
      EXPECT_EQ(served.bytes.size(), maxCalendarBytes);
      EXPECT_EQ(archive.asked.size(), 4u);  // the oldest loaded, and found too large
    } else {
      EXPECT_EQ(archive.asked.size(), 3u);
      EXPECT_EQ(dayName(*served.first), "2027-03-15");
    }
    EXPECT_TRUE(checkCalendar(served.bytes).keep);
  }
}

TEST(ServedDocumentTest, ACurrentWeekOverTheLimitIsNotServed) {
  Archive archive = fourWeeks();
  // Each entry is within the limit, the two together are not.
  archive.entries[day("2027-03-14")] = {entryOfSize(maxCalendarBytes / 2 + 100, "2027-03-15"),
                                        entryOfSize(maxCalendarBytes / 2, "2027-03-16")};
  const ServedOutcome outcome = serveWeeks(plan, archive.loader(), std::nullopt);
  EXPECT_FALSE(outcome.served);
  ASSERT_TRUE(outcome.failure);
  EXPECT_EQ(outcome.failure->kind, Kind::currentWeekTooLarge);
  EXPECT_EQ(outcome.failure->message(),
            "the week of 2027-03-14 alone would be over the library's limits (8388608 bytes, "
            "65,536 events)");
  EXPECT_EQ(archive.asked, std::vector<std::string>{"2027-03-14"});
}

struct YearsCase {
  Day sunday;
  const char* date;  // as the feed writes it
  const char* time;
  const char* calendarClock;  // nullptr: served as written
  const char* terminalClock;
  std::optional<Kind> refusedAs;
};

// At the ends of the years a date can be written in, a week is served or refused with its
// reason, never moved to a date that cannot be written.
TEST(ServedDocumentTest, DatesAtTheEndsOfTheYearsAreServedOrRefusedWithAReason) {
  const Day firstSunday = day("0001-01-07");
  const YearsCase cases[] = {
      {firstSunday, "01-07-0001", "12:30am", "UTC", "UTC-05:00", std::nullopt},
      {firstSunday - 7, "01-01-0001", "12:30am", "UTC", "UTC-05:00", Kind::movedOutOfYears},
      {firstSunday - 7, "01-01-0001", "12:30am", nullptr, nullptr, std::nullopt},
      {day("9999-12-26"), "12-31-9999", "11:30pm", "UTC", "UTC+05:00", Kind::movedOutOfYears},
      {day("9999-12-26"), "12-31-9999", "11:30pm", "America/New_York", "UTC", Kind::pastZoneList},
      {day("9999-12-26"), "12-31-9999", "11:30pm", nullptr, nullptr, std::nullopt},
  };
  for (const YearsCase& c : cases) {
    SCOPED_TRACE(std::string(c.date) + " " + c.time);
    Archive archive;
    archive.entries[c.sunday] = {weekXml({eventXml("edge", c.date, c.time)})};
    std::optional<TimeZone> calendarClock, terminalClock;
    std::optional<ConversionZones> zones;
    if (c.calendarClock != nullptr) {
      calendarClock.emplace(zone(c.calendarClock));
      terminalClock.emplace(zone(c.terminalClock));
      zones.emplace(ConversionZones{*calendarClock, *terminalClock});
    }
    const ServedOutcome outcome =
        serveWeeks({{c.sunday, WeekRole::current}}, archive.loader(), zones);
    if (!c.refusedAs) {
      ASSERT_TRUE(outcome.served) << outcome.failure->message();
      EXPECT_TRUE(checkCalendar(outcome.served->bytes).keep);
      continue;
    }
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->kind, *c.refusedAs) << outcome.failure->message();
  }
}

}  // namespace
}  // namespace quillon::calendar
