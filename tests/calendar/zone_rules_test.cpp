// The engine's zones where the two systems' readings of the zone rules could part: the end of
// the compiled files' list (2037), which the Windows builds' text rules go past, the changes
// before it, and the conversion's refusal after it. The same expectations hold on both builds.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "calendar/civil_time.h"
#include "calendar/conversion.h"
#include "calendar/time_zone.h"
#include "tests/calendar/calendar_documents.h"

namespace quillon::calendar {
namespace {

using testing::eventXml;
using testing::feedDate;
using testing::kept;
using testing::weekXml;
using testing::zone;

std::int64_t at(std::int32_t year, std::int32_t month, std::int32_t day, std::int32_t hour = 0,
                std::int32_t minute = 0) {
  return daysFromCivil({year, month, day}) * secondsPerDay + hour * 3600 + minute * 60;
}

struct ListCase {
  const char* clock;
  std::optional<std::int64_t> lastChange;  // UTC
};

// The last change of a going rule is its last one of 2037, or of a later year its rules name
// (Palestine's name years up to 2086); a zone that stopped changing has none, and Morocco's
// rules are listed by date up to 2087.
TEST(ZoneRulesTest, ListsEachZonesChangesAsTheCompiledFilesDo) {
  const ListCase cases[] = {
      {"America/New_York", at(2037, 11, 1, 6)},
      {"America/New_York+07:00", at(2037, 11, 1, 6)},
      {"Europe/London", at(2037, 10, 25, 1)},
      {"Australia/Lord_Howe", at(2037, 10, 3, 15, 30)},
      {"Australia/Sydney", at(2037, 10, 3, 16)},
      {"Pacific/Chatham", at(2037, 9, 26, 14)},
      {"Asia/Gaza", at(2086, 10, 25, 23)},
      {"Asia/Hebron", at(2086, 10, 25, 23)},
      {"Asia/Tokyo", std::nullopt},
      {"America/Sao_Paulo", std::nullopt},
      {"UTC+05:45", std::nullopt},
      {"Etc/GMT-14", std::nullopt},
  };
  for (const ListCase& c : cases) {
    EXPECT_EQ(zone(c.clock).listedUntil(), c.lastChange) << c.clock;
  }
  const std::optional<std::int64_t> morocco = zone("Africa/Casablanca").listedUntil();
  ASSERT_TRUE(morocco);
  EXPECT_EQ(civilFromDays(floorDiv(*morocco, secondsPerDay)).year, 2087);
}

// Past its list a zone keeps the type its last change brought, however its rule goes on (New
// York's standard time, Lord Howe's summer time), with no gap or repeated hour from then on.
TEST(ZoneRulesTest, ReadsPastTheListAsAtItsLastChange) {
  for (const char* clock : {"America/New_York", "Europe/London", "Australia/Lord_Howe"}) {
    SCOPED_TRACE(clock);
    const TimeZone clockZone = zone(clock);
    const std::int64_t last = *clockZone.listedUntil();
    const LocalType kept = clockZone.at(last);
    EXPECT_NE(clockZone.at(last - 1), kept);
    for (const std::int64_t instant : {last + 1, at(2038, 7, 1), at(2041, 1, 15), at(9999, 6, 1)}) {
      EXPECT_EQ(clockZone.at(instant), kept) << instant;
    }
    EXPECT_TRUE(clockZone.changesBetween(last + 1, at(2045, 1, 1)).empty());
    const std::vector<ZoneChange> lastOnes =
        clockZone.changesBetween(at(2037, 1, 1), at(2045, 1, 1));
    ASSERT_FALSE(lastOnes.empty());
    EXPECT_EQ(lastOnes.back().at, last);
  }
  // Where the rule would skip and repeat an hour in 2038, New York's wall times read once.
  const TimeZone newYork = zone("America/New_York");
  for (const std::int64_t wall : {at(2038, 3, 14, 2, 30), at(2038, 11, 7, 1, 30)}) {
    EXPECT_EQ(newYork.instantsOfWallTime(wall), std::vector<std::int64_t>{wall + 5 * 3600});
    EXPECT_FALSE(newYork.changeSkipping(wall));
  }
  // The last listed change itself is still read as a change.
  EXPECT_TRUE(newYork.instantsOfWallTime(at(2037, 3, 8, 2, 30)).empty());
  EXPECT_EQ(newYork.instantsOfWallTime(at(2037, 11, 1, 1, 30)).size(), 2u);
}

struct ConversionCase {
  const char* calendarClock;
  const char* terminalClock;
  const char* date;   // YYYY-MM-DD on the calendar's clock
  const char* time;   // as the feed writes it
  const char* moved;  // "YYYY-MM-DD HH:MM" on the terminal's clock; null when refused
  const char* refusedBy = nullptr;
  const char* until = nullptr;
};

// Times up to a clock's last listed change are moved; from it on they are refused, on either
// clock, with the date of the change and the clock's name.
TEST(ZoneRulesTest, ConvertsUpToTheListAndRefusesAfterIt) {
  const ConversionCase cases[] = {
      {"America/New_York", "America/New_York+07:00", "2027-03-14", "2:30am", "2027-03-14 10:30"},
      {"America/New_York", "America/New_York+07:00", "2027-11-07", "1:30am", "2027-11-07 08:30"},
      {"Europe/London", "America/Chicago", "2027-03-28", "1:30am", "2027-03-27 20:30"},
      {"Europe/London", "America/Chicago", "2027-03-29", "1:30am", "2027-03-28 19:30"},
      {"Australia/Lord_Howe", "UTC+05:45", "2027-10-03", "2:15am", "2027-10-02 21:30"},
      {"Australia/Lord_Howe", "UTC+05:45", "2027-04-04", "1:45am", "2027-04-03 20:30"},
      {"Europe/Berlin", "Asia/Tokyo", "2027-10-31", "2:30am", "2027-10-31 09:30"},
      {"America/New_York", "UTC", "2037-11-01", "12:30am", "2037-11-01 04:30"},
      {"America/New_York", "UTC", "2037-11-01", "3:00am", nullptr, "America/New_York",
       "2037-11-01"},
      {"America/New_York+07:00", "UTC", "2038-01-05", "8:30am", nullptr, "America/New_York+07:00",
       "2037-11-01"},
      {"UTC", "Australia/Lord_Howe", "2037-10-03", "3:29pm", "2037-10-04 01:59"},
      {"UTC", "Australia/Lord_Howe", "2037-10-03", "3:30pm", nullptr, "Australia/Lord_Howe",
       "2037-10-03"},
      {"Europe/Berlin", "Asia/Tokyo", "2040-06-01", "9:00am", nullptr, "Europe/Berlin",
       "2037-10-25"},
      {"Asia/Tokyo", "UTC+05:45", "2040-06-01", "9:00am", "2040-06-01 05:45"},
  };
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(std::string(c.calendarClock) + " " + c.date + " " + c.time);
    const TimeZone calendarClock = zone(c.calendarClock);
    const TimeZone terminalClock = zone(c.terminalClock);
    const CheckedCalendar calendar = kept(weekXml({eventXml("edge", feedDate(c.date), c.time)}));
    std::optional<CalendarFailure> failure;
    const std::optional<ConvertedEvents> converted =
        convertEvents(calendar, ConversionZones{calendarClock, terminalClock}, failure);
    if (c.moved != nullptr) {
      ASSERT_TRUE(converted && converted->example) << (failure ? failure->message() : "");
      EXPECT_EQ(converted->example->terminal, c.moved);
      continue;
    }
    ASSERT_FALSE(converted);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, CalendarFailureKind::pastZoneList) << failure->message();
    EXPECT_EQ(failure->details.text, c.refusedBy);
    EXPECT_EQ(failure->details.until, c.until);
  }
}

// The release the rules come from is named on both systems (the native build's machine has
// the text form of its compiled files).
TEST(ZoneRulesTest, NamesTheRelease) {
  EXPECT_TRUE(std::regex_match(zoneDataVersion(), std::regex("[0-9]{4}[a-z]+")))
      << zoneDataVersion();
}

TEST(ZoneRulesTest, RefusesANameTheRulesDoNotHave) {
  std::string error;
  EXPECT_FALSE(TimeZone::load("Europe/Atlantis", error));
  EXPECT_NE(error.find("Europe/Atlantis"), std::string::npos) << error;
  EXPECT_TRUE(TimeZone::load("US/Eastern", error)) << error;
}

}  // namespace
}  // namespace quillon::calendar
