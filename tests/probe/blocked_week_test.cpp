// The week in the terminal's clock against the library itself: every minute around the week is
// turned into the calendar's time text by the C library's reading of the zones, and
// quillon::isNearEvent must answer 1 exactly at the minutes inside a reported window.
#include "tools/quillon_probe/blocked_week.h"

#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "calendar/civil_time.h"
#include "calendar/time_zone.h"
#include "newsfilter/calendar_event.h"
#include "newsfilter/event_list.h"
#include "newsfilter/news_query.h"
#include "tests/probe/system_zone.h"
#include "tools/quillon_probe/terminal_moment.h"
#include "tools/quillon_probe/week_text.h"

#ifndef PROBE_TEST_DIR
// Without a definition from the build, the fixture is looked up relative to the directory the test
// is run from.
#define PROBE_TEST_DIR "."
#endif

namespace quillon::probe {
namespace {

using testing::systemMinutes;
using testing::SystemReading;

// The codes run together without separators, and the string goes to both sides of the comparison
// just as it stands.
constexpr const char* everyCurrency = "GBPUSDEURJPYAUDCADCHFNZD";

// A file that cannot be opened gives an empty text and no error, so the caller has to notice it;
// the checks for 26 events do that for the fixture.
std::string readFile(const std::string& path) {
  std::string text;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    // Only the count of bytes fread reports is appended, so a short last block brings no leftovers
    // of the block before it.
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, count);
    std::fclose(file);
  }
  return text;
}

// Sun 2026-03-29 to Sun 2026-04-05: London's clock jumps forward on the first day, Adelaide's
// goes back in the night to the last; events around midnight, on the same minute, in
// overlapping windows, in London's skipped hour and in Adelaide's repeated one.
EventList clockChangeWeek() {
  EventList events;
  parseCalendar(readFile(std::string(PROBE_TEST_DIR) + "/clock_change_week.xml"), events);
  return events;
}

// Throws when the zone cannot be loaded, so a machine without that zone ends the test with the
// loader's message and no comparison runs on a wrong clock.
calendar::TimeZone zone(const char* name) {
  std::string error;
  auto loaded = calendar::TimeZone::load(name, error);
  if (!loaded) throw std::runtime_error(error);
  return std::move(*loaded);
}

// "YYYY.MM.DD HH:MM" of a local reading, written by the C library.
std::string timeTextOf(const SystemReading& reading) {
  // wallSeconds already holds the local clock counted as if it were UTC, so gmtime_r only splits
  // it into fields. A reading of 5400 becomes "1970.01.01 01:30"; localtime_r would shift it a
  // second time by the machine's own zone.
  const auto wall = static_cast<std::time_t>(reading.wallSeconds);
  std::tm fields{};
  gmtime_r(&wall, &fields);
  char text[32];
  std::strftime(text, sizeof text, "%Y.%m.%d %H:%M", &fields);
  return text;
}

// Passes on the same WeekQuery that computeBlockedWeek gets, so both sides answer one question.
// The text has to be in the calendar's clock, not in UTC or the terminal's.
bool asks(const EventList& events, const std::string& text, const WeekQuery& query) {
  return isNearEvent(events, text.c_str(), query.currencies.c_str(), query.importance.c_str(),
                     query.minutesBefore, query.minutesAfter);
}

// The calendar zone is the clock the events are written in; the terminal zone is the clock whose
// midnights divide the week into days. Each name is loaded twice, once by the library under test
// and once by the system.
struct ZonePair {
  const char* calendar;
  const char* terminal;
};

// The Indian, Nepalese and Newfoundland zones have offsets of half and quarter hours, which would
// expose arithmetic in whole hours. Pairs in both directions make each clock change once the
// calendar's and once the terminal's.
const ZonePair zonePairs[] = {
    {"Europe/London", "Australia/Adelaide"},  // both clocks change inside the week
    {"Australia/Adelaide", "Europe/London"},
    {"America/New_York", "Europe/Athens"},
    {"Europe/Athens", "America/New_York"},
    {"Asia/Kolkata", "Asia/Kathmandu"},
    {"Asia/Kathmandu", "America/St_Johns"},
    {"America/St_Johns", "Asia/Kolkata"},
    {"Pacific/Kiritimati", "Pacific/Pago_Pago"},  // 25 hours apart
    {"Europe/London", "Europe/Lisbon"},           // both change at the same moment
    {"UTC", "UTC"},
};

// Each query runs with each zone pair, 60 combinations in all, and has to block at least one
// minute of the fixture in each. The margins go from a single minute (0/1) to a full day on both
// sides (1440/1440), where windows reach across midnights and merge.
const WeekQuery queries[] = {
    {everyCurrency, "Medium", 30, 15}, {everyCurrency, "Low", 0, 1},
    {"USDAUD", "High", 120, 60},       {everyCurrency, "High", -1, 5},
    {"EURAUD", "Medium", 15, 0},       {everyCurrency, "Low", 1440, 1440},
};

// All combinations report through the same few assertions, so this label is what tells them apart,
// as in "Europe/London -> Australia/Adelaide, USDAUD High 120/60".
std::string describe(const ZonePair& pair, const WeekQuery& query) {
  return std::string(pair.calendar) + " -> " + pair.terminal + ", " + query.currencies + " " +
         query.importance + " " + std::to_string(query.minutesBefore) + "/" +
         std::to_string(query.minutesAfter);
}

// One event on its own, for asking which events lie behind a window.
std::vector<EventList> singles(const EventList& events) {
  // List i holds event i of the full list. eventMismatches relies on that order when it turns an
  // index into an event number.
  std::vector<EventList> lists;
  for (const CalendarEvent& event : events) lists.emplace_back().append(event);
  return lists;
}

// Compares one computed week with the library for one zone pair and one query. The constructor
// computes the week and reads the system's clocks once; the mismatch methods then only look things
// up and return an empty string when everything agrees, or lines describing what differs.
class WeekAgainstLibrary {
 public:
  WeekAgainstLibrary(const EventList& events, const ZonePair& pair, const WeekQuery& query)
      : events_(events),
        pair_(pair),
        query_(query),
        calendar_(zone(pair.calendar)),
        terminal_(zone(pair.terminal)),
        clocks_(calendar_, terminal_),
        week_(computeBlockedWeek(events, query, clocks_, 0)) {
    // The extra day on each side lets the checks look at the minute before the first midnight, and
    // shows blocked minutes that the week failed to cover. front() and back() need a week with at
    // least one day.
    from_ = week_.days.front().from - calendar::minutesPerDay;
    to_ = week_.days.back().to + calendar::minutesPerDay;
    // One reading for each UTC minute from from_ up to but not including to_, so a minute's place
    // in the vector is its distance from from_.
    calendarReadings_ = systemMinutes(pair.calendar, from_, to_ - from_);
    terminalReadings_ = systemMinutes(pair.terminal, from_, to_ - from_);
  }

  const BlockedWeek& week() const { return week_; }
  const ClockPair& clocks() const { return clocks_; }

  // Takes minutes since the epoch, not seconds, and does not check the range: utc must be at least
  // from_ and below to_. The week's first minute is at index 1440, behind the extra day.
  const SystemReading& calendarAt(std::int64_t utc) const {
    return calendarReadings_[static_cast<std::size_t>(utc - from_)];
  }
  const SystemReading& terminalAt(std::int64_t utc) const {
    return terminalReadings_[static_cast<std::size_t>(utc - from_)];
  }

  // A window includes its last minute, while a day ends before its "to". A window from 1400 to
  // 1444 therefore blocks 45 minutes.
  bool reportedBlocked(std::int64_t utc) const {
    for (const WeekDay& day : week_.days) {
      for (const BlockedWindow& window : day.windows) {
        if (window.first <= utc && utc <= window.last) return true;
      }
    }
    return false;
  }

  // Minute by minute from a day before the week to a day after it.
  std::string minuteMismatches(std::size_t& blockedMinutes) const {
    std::ostringstream out;
    std::size_t reported = 0;
    for (std::int64_t utc = from_; utc < to_; ++utc) {
      // When the calendar's clock goes back, two UTC minutes give the same text and so the same
      // answer, and the week has to report the window in both passes. With Adelaide as the
      // calendar this happens from 02:00 to 02:59 on 5 April.
      const std::string text = timeTextOf(calendarAt(utc));
      const bool expected = asks(events_, text, query_);
      // Adds to the caller's counter without resetting it. The caller requires a total above zero,
      // since a comparison in which nothing is blocked would agree without proving anything.
      blockedMinutes += expected ? 1 : 0;
      // The counter moves only on a mismatch, because && stops before it otherwise, and it limits
      // the output to five lines for a combination. As the two answers differ here, the week's
      // answer is printed as the opposite of the expected one.
      if (expected != reportedBlocked(utc) && reported++ < 5) {
        out << describe(pair_, query_) << ": UTC minute " << utc << " passes \"" << text
            << "\": isNearEvent " << expected << ", week " << !expected << "\n";
      }
    }
    return out.str();
  }

  // Finds the events behind each window by asking isNearEvent about every event alone, at each
  // minute of the window. An event belongs to the window if it would block even one of those
  // minutes by itself.
  std::string eventMismatches(const std::vector<EventList>& single) const {
    std::ostringstream out;
    for (const WeekDay& day : week_.days) {
      for (const BlockedWindow& window : day.windows) {
        std::set<std::size_t> expected;
        for (std::int64_t utc = window.first; utc <= window.last; ++utc) {
          const std::string text = timeTextOf(calendarAt(utc));
          for (std::size_t i = 0; i < single.size(); ++i) {
            // Event numbers start at 1 in the order of the list, so index 0 is event 1.
            if (asks(single[i], text, query_)) expected.insert(i + 1);
          }
        }
        // Sets on both sides compare which events are named, whatever their order.
        std::set<std::size_t> got;
        for (const WindowEvent& entry : window.events) got.insert(entry.number);
        if (got != expected) {
          out << describe(pair_, query_) << ": window from UTC minute " << window.first << " names "
              << got.size() << " events, " << expected.size() << " expected\n";
        }
      }
    }
    return out.str();
  }

  // Days follow each other at the terminal's midnights; windows stay inside their day and are
  // merged where they touch; each day's offsets are the system's.
  std::string shapeMismatches() const {
    std::ostringstream out;
    const std::string name = describe(pair_, query_);
    for (std::size_t i = 0; i < week_.days.size(); ++i) {
      const WeekDay& day = week_.days[i];
      // A day's "to" is the first minute of the next day, so neighbouring days share that value
      // with no gap and no overlap.
      if (i > 0 && week_.days[i - 1].to != day.from) out << name << ": day " << i << " gap\n";
      if (i > 0 && week_.days[i - 1].date + 1 != day.date) out << name << ": dates skip\n";
      // Dividing the local seconds by the length of a day gives the day number that WeekDay::date
      // holds.
      const std::int64_t startDate = terminalAt(day.from).wallSeconds / calendar::secondsPerDay;
      const std::int64_t beforeDate =
          calendar::floorDiv(terminalAt(day.from - 1).wallSeconds, calendar::secondsPerDay);
      // Both readings are needed. The right date at day.from would also hold at noon; only the
      // minute before it, still on the previous date, shows that this is the first minute of the
      // day.
      if (startDate != day.date || beforeDate != day.date - 1) {
        out << name << ": day " << calendar::dayLabel(day.date)
            << " does not start at its midnight\n";
      }
      for (std::size_t w = 0; w < day.windows.size(); ++w) {
        const BlockedWindow& window = day.windows[w];
        // last is compared with >= because it is a blocked minute itself, while day.to already
        // belongs to the next day.
        if (window.first < day.from || window.last >= day.to || window.first > window.last) {
          out << name << ": window outside its day\n";
        }
        // Windows of 100 to 110 and 111 to 120 have no free minute between them and must be
        // reported as 100 to 120. A next window from 112 on would be right to stay separate.
        if (w > 0 && day.windows[w - 1].last + 1 >= window.first) {
          out << name << ": windows touch but are not merged\n";
        }
      }
      // Follows the spans from the day's start: each has to begin where the last one ended and
      // must not be empty, and the final one has to end at day.to.
      std::int64_t covered = day.from;
      for (const OffsetSpan& span : day.offsets) {
        if (span.from != covered || span.to <= span.from)
          out << name << ": offsets not contiguous\n";
        covered = span.to;
        // Looks at the first and the last minute of the span, since a span carried on across a
        // clock change has the wrong offset at one of its ends.
        for (const std::int64_t utc : {span.from, span.to - 1}) {
          if (span.calendar.utcOffset != calendarAt(utc).utcOffset ||
              span.terminal.utcOffset != terminalAt(utc).utcOffset) {
            out << name << ": offset of " << calendar::dayLabel(day.date)
                << " is not the system's\n";
          }
        }
      }
      if (covered != day.to) out << name << ": offsets do not cover the day\n";
    }
    return out.str();
  }

  // Every minute at which the system's offset of either zone moves is one reported change.
  std::string changeMismatches() const {
    // The lists are compared in order. Where both clocks change in the same minute, as for London
    // and Lisbon, the calendar's change comes first, and the week has to list them that way too.
    std::vector<std::pair<std::int64_t, ClockRole>> expected;
    // Starts one minute into the week, because a change is seen by comparing a minute with the one
    // before it. An offset that moves exactly at the week's first minute is not expected as a
    // change.
    for (std::int64_t utc = week_.days.front().from + 1; utc < week_.days.back().to; ++utc) {
      if (calendarAt(utc).utcOffset != calendarAt(utc - 1).utcOffset) {
        expected.emplace_back(utc, ClockRole::calendar);
      }
      if (terminalAt(utc).utcOffset != terminalAt(utc - 1).utcOffset) {
        expected.emplace_back(utc, ClockRole::terminal);
      }
    }
    std::vector<std::pair<std::int64_t, ClockRole>> got;
    for (const ClockChange& change : week_.changes) {
      // A change's moment is in seconds and everything else here in minutes, hence the division by
      // 60.
      got.emplace_back(change.change.at / 60, change.role);
      const std::int64_t at = change.change.at / 60;
      // The difference is the calendar's offset less the terminal's, in minutes. For London
      // against Adelaide before the change that is (0 - 37800) / 60 = -630. The minute at - 1 is
      // the last one with the old offset.
      const std::int64_t before =
          (calendarAt(at - 1).utcOffset - terminalAt(at - 1).utcOffset) / 60;
      const std::int64_t after = (calendarAt(at).utcOffset - terminalAt(at).utcOffset) / 60;
      if (change.differenceBefore != before || change.differenceAfter != after) {
        return describe(pair_, query_) + ": the difference around a change is not the system's\n";
      }
    }
    return got == expected ? ""
                           : describe(pair_, query_) + ": other clock changes than the system's\n";
  }

 private:
  // A reference, so the event list has to outlive this object. The pair and the query are copied,
  // which lets a test pass them as temporaries.
  const EventList& events_;
  ZonePair pair_;
  WeekQuery query_;
  // Members are initialised in the order they are declared: the zones first, then the clocks made
  // from them, then the week computed with those clocks. Moving one of these lines up would use a
  // member before it exists.
  calendar::TimeZone calendar_, terminal_;
  ClockPair clocks_;
  BlockedWeek week_;
  std::int64_t from_ = 0, to_ = 0;
  std::vector<SystemReading> calendarReadings_, terminalReadings_;
};

TEST(BlockedWeekTest, WindowsAreExactlyTheMinutesIsNearEventBlocks) {
  const EventList events = clockChangeWeek();
  // Stops here if the fixture was not read or has changed, since an empty list would make the
  // comparisons below meaningless.
  ASSERT_EQ(events.size(), 26u);
  const std::vector<EventList> single = singles(events);
  for (const ZonePair& pair : zonePairs) {
    for (const WeekQuery& query : queries) {
      const WeekAgainstLibrary check(events, pair, query);
      std::size_t blocked = 0;
      EXPECT_EQ(check.minuteMismatches(blocked), "");
      EXPECT_GT(blocked, 0u) << describe(pair, query);
      EXPECT_EQ(check.eventMismatches(single), "");
      EXPECT_EQ(check.shapeMismatches(), "");
      EXPECT_EQ(check.changeMismatches(), "");
    }
  }
}

// Pins the fixture itself to known numbers, so that an edit to it cannot quietly remove the clock
// changes and odd hours the comparison above depends on.
TEST(BlockedWeekTest, TheFixtureWeekHoldsBothChangesAndTheOddHours) {
  const EventList events = clockChangeWeek();
  const WeekAgainstLibrary check(events, {"Europe/London", "Australia/Adelaide"},
                                 {everyCurrency, "Medium", 30, 15});
  const BlockedWeek& week = check.week();
  // An ASSERT, because the lines below index both changes.
  ASSERT_EQ(week.changes.size(), 2u);
  EXPECT_EQ(week.changes[0].role, ClockRole::calendar);
  EXPECT_EQ(week.changes[0].differenceBefore, -630);  // GMT against ACDT
  EXPECT_EQ(week.changes[0].differenceAfter, -570);   // BST against ACDT
  EXPECT_EQ(week.changes[1].role, ClockRole::terminal);
  EXPECT_EQ(week.changes[1].differenceAfter, -510);  // BST against ACST
  EXPECT_EQ(week.datedEvents, 25u);
  EXPECT_EQ(week.undatedEvents, 1u);
  EXPECT_EQ(week.eventsInGaps, std::vector<std::size_t>{2});  // 1:30am, London's skipped hour
  // Adelaide's clock shows 02:00 to 02:59 twice that night, and windows lie in both passes.
  std::size_t inRepeatedHour = 0;
  for (const WeekDay& day : week.days) {
    for (const BlockedWindow& window : day.windows) {
      // Counts UTC minutes, not clock times, so 02:30 in the first pass and 02:30 in the second
      // are counted separately.
      for (std::int64_t utc = window.first; utc <= window.last; ++utc) {
        const calendar::WallMinute wall = calendar::wallMinuteOf(check.clocks().terminalWall(utc));
        if (calendar::civilFromDays(wall.days) == calendar::CivilDate{2026, 4, 5} &&
            wall.minute / 60 == 2) {
          ++inRepeatedHour;
        }
      }
    }
  }
  // One pass of the hour has only 60 minutes, so a higher count needs blocked minutes in both.
  EXPECT_GT(inRepeatedHour, 60u);
  const std::string warning = clockChangeText(week.changes[1], check.clocks());
  EXPECT_NE(warning.find("Sun 2026-04-05 at 02:00 terminal time: Australia/Adelaide"),
            std::string::npos)
      << warning;
  EXPECT_NE(warning.find("going back from 03:00 to 02:00"), std::string::npos) << warning;
  EXPECT_NE(warning.find("calendar = terminal - 9:30 before, calendar = terminal - 8:30 after"),
            std::string::npos)
      << warning;
}

// EUR and High match the queries of the tests that use these events. The minute keeps its default,
// and a test that needs another sets it afterwards.
CalendarEvent dated(std::int32_t year, std::int32_t month, std::int32_t day, std::int32_t hour) {
  CalendarEvent event;
  event.title = "Event";
  event.country = "EUR";
  event.impact = "High";
  event.year = year;
  event.month = month;
  event.day = day;
  event.hour = hour;
  return event;
}

// firstDay, days and leftOut are the expected results: the date the week starts on, its length,
// and the number of events outside it.
struct WeekShapeCase {
  const char* name;
  std::vector<CalendarEvent> events;
  calendar::CivilDate firstDay;
  std::size_t days;
  std::size_t leftOut;
};

TEST(BlockedWeekTest, TheWeekCoversTheEventsAndHasAtLeastSevenDays) {
  // From 30 March to 8 April is ten days, so the week grows beyond seven. In the two-month case 2
  // to 31 March holds three of the four events in 30 days, and the one in January is left out. An
  // event at 00:00 with 30 minutes before it is blocked from 23:30, which moves the start to 31
  // March.
  const WeekShapeCase cases[] = {
      {"one event on a Wednesday", {dated(2026, 4, 1, 12)}, {2026, 4, 1}, 7, 0},
      {"Monday to Friday", {dated(2026, 3, 30, 9), dated(2026, 4, 3, 9)}, {2026, 3, 30}, 7, 0},
      {"ten days", {dated(2026, 3, 30, 9), dated(2026, 4, 8, 9)}, {2026, 3, 30}, 10, 0},
      {"a stray year beside the week",
       {dated(1999, 1, 1, 9), dated(2026, 3, 30, 9), dated(2026, 3, 31, 9)},
       {2026, 3, 30},
       7,
       1},
      {"events two months apart keep the 31 days holding most",
       {dated(2026, 1, 5, 9), dated(2026, 3, 2, 9), dated(2026, 3, 20, 9), dated(2026, 3, 31, 9)},
       {2026, 3, 2},
       30,
       1},
      {"an event at 00:00 whose window starts the day before",
       {dated(2026, 4, 1, 0)},
       {2026, 3, 31},
       7,
       0},
      {"an event at 23:00 whose window runs into the next day",
       {dated(2026, 3, 30, 9), dated(2026, 4, 5, 23)},
       {2026, 3, 30},
       7,
       0},
  };
  // With the same zone on both sides the expected dates follow from the events and margins alone.
  const calendar::TimeZone utc = zone("UTC");
  const ClockPair clocks(utc, utc);
  for (const WeekShapeCase& c : cases) {
    EventList events;
    for (const CalendarEvent& event : c.events) events.append(event);
    const BlockedWeek week = computeBlockedWeek(events, {"EUR", "High", 30, 15}, clocks, 0);
    ASSERT_FALSE(week.days.empty()) << c.name;
    EXPECT_EQ(calendar::civilFromDays(week.days.front().date), c.firstDay) << c.name;
    EXPECT_EQ(week.days.size(), c.days) << c.name;
    EXPECT_EQ(week.eventsLeftOut, c.leftOut) << c.name;
  }
}

TEST(BlockedWeekTest, WindowsFromTheDayBeforeStartTheWeekEarlier) {
  // 00:10 in the calendar's clock is 23:10 the day before in a terminal an hour behind.
  EventList events;
  CalendarEvent event = dated(2026, 4, 1, 0);
  event.minute = 10;
  events.append(event);
  // The sign in the Etc zone names is reversed: Etc/GMT-1 is one hour ahead of UTC.
  const calendar::TimeZone calendar = zone("Etc/GMT-1");
  const calendar::TimeZone terminal = zone("UTC");
  const BlockedWeek week =
      computeBlockedWeek(events, {"EUR", "High", 30, 15}, ClockPair(calendar, terminal), 0);
  EXPECT_EQ(calendar::civilFromDays(week.days.front().date), (calendar::CivilDate{2026, 3, 31}));
  ASSERT_EQ(week.days.front().windows.size(), 1u);
  // Across the calendar's midnight: 23:40 to 00:24 calendar, 22:40 to 23:24 terminal.
  const BlockedWindow& window = week.days.front().windows[0];
  // 30 minutes before and 15 from the event on make 45. The event's own minute is the first of the
  // 15, so the last blocked one is 00:24 and not 00:25.
  EXPECT_EQ(window.last - window.first + 1, 45);
  EXPECT_EQ(calendar::wallMinuteOf(window.first).minute,
            22 * 60 + 40);  // the terminal's clock is UTC
}

TEST(BlockedWeekTest, AWindowAcrossTheCalendarsMidnightIsOneWindowSplitAtTheTerminals) {
  // 23:50 and 00:05 in the calendar's clock, an hour ahead of the terminal's: their windows
  // meet across the calendar's midnight, which the terminal shows at 23:00, as one window.
  EventList events;
  CalendarEvent late = dated(2026, 4, 1, 23);
  late.minute = 50;
  CalendarEvent early = dated(2026, 4, 2, 0);
  early.minute = 5;
  events.append(late);
  events.append(early);
  const calendar::TimeZone calendar = zone("Etc/GMT-1");
  const calendar::TimeZone utc = zone("UTC");
  const BlockedWeek week =
      computeBlockedWeek(events, {"EUR", "High", 30, 15}, ClockPair(calendar, utc), 0);
  // These point into week, which is const and lives to the end of the test.
  std::vector<const BlockedWindow*> windows;
  for (const WeekDay& day : week.days) {
    for (const BlockedWindow& window : day.windows) windows.push_back(&window);
  }
  ASSERT_EQ(windows.size(), 1u);
  // 23:20 to 00:19 calendar: 22:20 to 23:19 terminal, on 1 April.
  EXPECT_EQ(windows[0]->last - windows[0]->first + 1, 60);
  // The windows are 23:20 to 00:04 and 23:35 to 00:19. They overlap, so the merged one must name
  // both events.
  EXPECT_EQ(windows[0]->events.size(), 2u);
  // The terminal's rows split it only where the terminal's own midnight falls inside it.
  const calendar::TimeZone behind = zone("Etc/GMT+1");
  const BlockedWeek split =
      computeBlockedWeek(events, {"EUR", "High", 30, 15}, ClockPair(utc, behind), 0);
  std::size_t parts = 0;
  for (const WeekDay& day : split.days) parts += day.windows.size();
  EXPECT_EQ(parts, 1u);  // 22:20 to 23:19 terminal: no terminal midnight inside
  const BlockedWeek across =
      computeBlockedWeek(events, {"EUR", "High", 30, 15}, ClockPair(utc, utc), 0);
  std::vector<std::int64_t> lengths;
  for (const WeekDay& day : across.days) {
    for (const BlockedWindow& window : day.windows)
      lengths.push_back(window.last - window.first + 1);
  }
  EXPECT_EQ(lengths, (std::vector<std::int64_t>{40, 20}));  // 23:20-23:59, then 00:00-00:19
}

TEST(BlockedWeekTest, AnEmptyCalendarGivesTheCurrentWeekWithNothingBlocked) {
  const calendar::TimeZone utc = zone("UTC");
  const calendar::TimeZone athens = zone("Europe/Athens");
  EventList events;
  // An event without a date is counted but cannot place the week, so the moment passed as the last
  // argument has to.
  CalendarEvent undated;
  undated.title = "No date";
  events.append(undated);
  // Thursday 2026-04-02 12:00 UTC: the week from Monday 2026-03-30.
  const std::int64_t now =
      (calendar::daysFromCivil({2026, 4, 2}) * calendar::minutesPerDay + 720) * 60;
  const BlockedWeek week =
      computeBlockedWeek(events, {"EUR", "Low", 1440, 1440}, ClockPair(utc, athens), now);
  ASSERT_EQ(week.days.size(), 7u);
  EXPECT_EQ(calendar::civilFromDays(week.days.front().date), (calendar::CivilDate{2026, 3, 30}));
  EXPECT_EQ(calendar::weekdayName(week.days.front().date), "Mon");
  for (const WeekDay& day : week.days) EXPECT_TRUE(day.windows.empty());
  EXPECT_EQ(week.undatedEvents, 1u);
  EXPECT_EQ(week.datedEvents, 0u);
}

TEST(BlockedWeekTest, ALargeCalendarOnOneDateStaysExact) {
  // Thousands of events on one date, every minute of it somewhere in a window edge.
  EventList events;
  std::vector<std::string> countries;
  // Hours and minutes repeat together after 120 steps, so 50 events share each time used. Event 3
  // is High at 21:39, event 1 is Low at 07:13. The date is the day London's clock jumps forward.
  for (int i = 0; i < 6000; ++i) {
    CalendarEvent event = dated(2026, 3, 29, (i * 7) % 24);
    event.minute = (i * 13) % 60;
    event.impact = i % 3 == 0 ? "High" : "Low";
    events.append(event);
  }
  const calendar::TimeZone london = zone("Europe/London");
  const calendar::TimeZone kolkata = zone("Asia/Kolkata");
  const ClockPair clocks(london, kolkata);
  // With 0/1 an event blocks just its own minute, so a window that is one minute off shows up.
  const WeekQuery query{"EUR", "High", 0, 1};
  const BlockedWeek week = computeBlockedWeek(events, query, clocks, 0);
  // These readings start at the week's first minute without extra days, so the index below is
  // counted from there.
  const auto calendarMinutes = systemMinutes("Europe/London", week.days.front().from,
                                             week.days.back().to - week.days.front().from);
  std::size_t mismatches = 0;
  for (std::int64_t utc = week.days.front().from; utc < week.days.back().to; ++utc) {
    const std::string text =
        timeTextOf(calendarMinutes[static_cast<std::size_t>(utc - week.days.front().from)]);
    bool inWindow = false;
    for (const WeekDay& day : week.days) {
      for (const BlockedWindow& window : day.windows) {
        inWindow = inWindow || (window.first <= utc && utc <= window.last);
      }
    }
    if (asks(events, text, query) != inWindow) ++mismatches;
  }
  EXPECT_EQ(mismatches, 0u);
}

struct TerminalTimeCase {
  const char* text;
  bool valid;
};

// The fields have fixed widths, and the separators may differ. The last case would read as
// 2026-03-29 03:30 by position alone, but has digits where separators belong. 29 February passes
// in 2028, a leap year, and fails in 2026.
TEST(TerminalMomentTest, ReadsOnlyARealTerminalTime) {
  const TerminalTimeCase cases[] = {
      {"2026.03.29 03:30", true},
      {"2026-03-29T03:30", true},
      {"2028.02.29 00:00", true},
      {"2026.12.31 23:59", true},
      {"2026.02.29 10:00", false},
      {"2026.13.01 10:00", false},
      {"2026.04.31 10:00", false},
      {"2026.03.29 24:00", false},
      {"2026.03.29 12:60", false},
      {"2026.3.29 03:30", false},
      {"2026.03.29 3:30", false},
      {"2026.03.29 03:30:00", false},
      {"", false},
      {"20260329 0330xxxx", false},
      {"0000.01.01 00:00", false},
      {"2026.03.29 03 30", true},
      {"2026103129103130", false},
  };
  for (const TerminalTimeCase& c : cases) {
    EXPECT_EQ(parseTerminalTime(c.text).has_value(), c.valid) << c.text;
  }
  // The result is the clock reading in minutes since 1970-01-01 00:00, with no zone applied: one
  // day is 1440, and 01:05 adds 65.
  EXPECT_EQ(parseTerminalTime("1970.01.02 01:05"), std::optional<std::int64_t>{1440 + 65});
}

TEST(TerminalMomentTest, GivesTheTextForEachTimeTheTerminalShowsAMoment) {
  const calendar::TimeZone newYork = zone("America/New_York");
  const calendar::TimeZone athens = zone("Europe/Athens");
  const ClockPair clocks(newYork, athens);
  EventList events;
  // 20:30 in New York is 00:30 UTC on the 25th, which Athens shows as its first 03:30. The second
  // 03:30 comes an hour later, at 21:30 in New York, outside the one blocked minute.
  CalendarEvent event = dated(2026, 10, 24, 20);
  event.minute = 30;
  events.append(event);
  const WeekQuery query{"EUR", "High", 0, 1};
  // Dereferences the parsed time unchecked, so only texts that parseTerminalTime accepts may be
  // passed.
  auto at = [&](const char* text) {
    return readTerminalMoment(events, query, clocks, *parseTerminalTime(text));
  };
  // Athens goes back from 04:00 to 03:00 on 2026-10-25: 03:30 comes twice.
  const TerminalMoment twice = at("2026.10.25 03:30");
  ASSERT_EQ(twice.readings.size(), 2u);
  EXPECT_EQ(twice.readings[0].timeText, "2026.10.24 20:30");
  EXPECT_TRUE(twice.readings[0].answer);
  EXPECT_EQ(twice.readings[1].timeText, "2026.10.24 21:30");
  EXPECT_FALSE(twice.readings[1].answer);
  EXPECT_NE(momentReadingText(twice, 0).find("the first of the two times"), std::string::npos);
  // Athens jumps from 03:00 to 04:00 on 2026-03-29: 03:30 never comes.
  const TerminalMoment never = at("2026.03.29 03:30");
  EXPECT_TRUE(never.readings.empty());
  ASSERT_TRUE(never.skippedBy);
  EXPECT_NE(skippedMomentText(never, clocks).find("jumping from 03:00 to 04:00"),
            std::string::npos);
  // A plain winter moment: seven hours apart.
  const TerminalMoment plain = at("2026.12.15 15:00");
  ASSERT_EQ(plain.readings.size(), 1u);
  EXPECT_EQ(plain.readings[0].timeText, "2026.12.15 08:00");
}

}  // namespace
}  // namespace quillon::probe
