// The probe's clocks (the date library's reading of the zone database, and the shifts of our
// own) against the C library's reading of the same files: the offset, daylight flag and
// abbreviation of every zone the week is tested with, over decades and at every change.
#include "calendar/time_zone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "calendar/civil_time.h"
#include "tests/probe/system_zone.h"
#include "tools/quillon_probe/clock_pair.h"

namespace quillon::probe {
namespace {

using testing::systemReadings;

const char* const zoneNames[] = {"UTC",
                                 "Etc/GMT+5",
                                 "Europe/London",
                                 "Europe/Athens",
                                 "Europe/Dublin",
                                 "America/New_York",
                                 "America/St_Johns",
                                 "America/Sao_Paulo",
                                 "America/Nuuk",
                                 "Asia/Kolkata",
                                 "Asia/Kathmandu",
                                 "Australia/Adelaide",
                                 "Australia/Lord_Howe",
                                 "Pacific/Chatham",
                                 "Pacific/Kiritimati",
                                 "Pacific/Pago_Pago",
                                 "Africa/Casablanca",
                                 "Asia/Tehran"};

std::int64_t instantOf(std::int32_t year, std::int32_t month, std::int32_t day) {
  return calendar::daysFromCivil({year, month, day}) * calendar::secondsPerDay;
}

// Every seven hours from 1970 to 2045, or to the last change the database lists for a zone that
// keeps changing, and both sides of every change the probe finds.
std::vector<std::int64_t> sampleInstants(const calendar::TimeZone& zone) {
  std::vector<std::int64_t> instants;
  const std::int64_t from = instantOf(1970, 1, 1);
  const std::int64_t to = std::min(instantOf(2045, 1, 1), zone.listedUntil().value_or(INT64_MAX));
  for (std::int64_t t = from; t < to; t += 7 * 3600) instants.push_back(t);
  for (const calendar::ZoneChange& change : zone.changesBetween(from, to)) {
    for (const std::int64_t delta : {-1, 0, 1}) instants.push_back(change.at + delta);
  }
  return instants;
}

std::string compare(const calendar::TimeZone& zone, const std::string& tz,
                    const std::vector<std::int64_t>& instants) {
  const auto expected = systemReadings(tz, instants);
  std::ostringstream mismatches;
  std::size_t reported = 0;
  for (std::size_t i = 0; i < instants.size() && reported < 5; ++i) {
    const calendar::LocalType got = zone.at(instants[i]);
    if (got.utcOffset != expected[i].utcOffset || got.daylight != expected[i].daylight ||
        got.abbreviation != expected[i].abbreviation) {
      mismatches << tz << " at " << instants[i] << ": " << got.abbreviation << " " << got.utcOffset
                 << (got.daylight ? " dst" : "") << ", system " << expected[i].abbreviation << " "
                 << expected[i].utcOffset << (expected[i].daylight ? " dst" : "") << "\n";
      ++reported;
    }
  }
  return mismatches.str();
}

TEST(TimeZoneTest, ReadsEachZoneAsTheSystemDoes) {
  for (const char* name : zoneNames) {
    std::string error;
    const auto zone = calendar::TimeZone::load(name, error);
    ASSERT_TRUE(zone) << name << ": " << error;
    EXPECT_EQ(zone->name(), name);
    EXPECT_EQ(compare(*zone, name, sampleInstants(*zone)), "");
  }
}

TEST(TimeZoneTest, FindsEveryChangeTheSystemSees) {
  for (const char* name : {"Europe/Athens", "America/St_Johns", "Australia/Lord_Howe"}) {
    std::string error;
    const auto zone = calendar::TimeZone::load(name, error);
    ASSERT_TRUE(zone) << error;
    // Minute by minute over 2026: where the system's offset moves, the probe has a change.
    const std::int64_t from = instantOf(2026, 1, 1) / 60;
    const std::int64_t count = 365 * calendar::minutesPerDay;
    const auto minutes = testing::systemMinutes(name, from, count);
    std::vector<std::int64_t> expected;
    for (std::int64_t i = 1; i < count; ++i) {
      const auto index = static_cast<std::size_t>(i);
      if (minutes[index].utcOffset != minutes[index - 1].utcOffset) expected.push_back(from + i);
    }
    std::vector<std::int64_t> found;
    for (const calendar::ZoneChange& change :
         zone->changesBetween(from * 60, (from + count) * 60)) {
      EXPECT_NE(change.before.utcOffset, change.after.utcOffset) << name;
      found.push_back(change.at / 60);
    }
    EXPECT_EQ(found, expected) << name;
    EXPECT_EQ(found.size(), 2u) << name;
  }
}

TEST(TimeZoneTest, UnknownNamesAreRefusedInOneLine) {
  const char* const names[] = {"",
                               "Mars/Olympus",
                               "europe/athens",
                               "../etc/passwd",
                               "/etc/localtime",
                               "Europe//Athens",
                               "Europe/./Athens",
                               "zone.tab",
                               "Europe",
                               "right/UTC",
                               "posix/Europe/Athens",
                               "Europe/Athens\n",
                               "UTC+2",
                               "UTC+02",
                               "America/New_York+7:00",
                               "America/New_York 07:00",
                               "+07:00",
                               "Mars/Olympus+01:00",
                               "UTC+02:00+01:00"};
  for (const char* name : names) {
    std::string error;
    EXPECT_FALSE(calendar::TimeZone::load(name, error)) << name;
    EXPECT_NE(error.find("unknown time zone '"), std::string::npos) << name << ": " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << name;
  }
  // A shift written another way is named as one.
  for (const char* name : {"UTC+2", "America/New_York+7:00", "UTC+02:00+01:00"}) {
    std::string error;
    EXPECT_FALSE(calendar::TimeZone::load(name, error));
    EXPECT_NE(error.find("+HH:MM or -HH:MM"), std::string::npos) << name << ": " << error;
  }
  for (const char* name : {"UTC+24:00", "America/New_York-07:60", "UTC+99:99"}) {
    std::string error;
    EXPECT_FALSE(calendar::TimeZone::load(name, error)) << name;
    EXPECT_NE(error.find("bad shift '"), std::string::npos) << name << ": " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << name;
  }
}

// A shifted clock reads as its zone plus the shift at every instant and changes when its zone
// does; its abbreviation says both, or is the plain offset where the zone's is one.
TEST(TimeZoneTest, ShiftedClocksAreTheirZonePlusTheShift) {
  struct Case {
    const char* clock;
    const char* zone;
    std::int32_t shift;
    std::int64_t sample;  // an instant in 2026 and the abbreviation the clock shows then
    const char* abbreviation;
  };
  const std::int64_t july = instantOf(2026, 7, 1);
  const Case cases[] = {
      {"America/New_York+07:00", "America/New_York", 7 * 3600, july, "EDT+07:00"},
      {"Europe/London-01:30", "Europe/London", -5400, july, "BST-01:30"},
      {"UTC+02:00", "UTC", 7200, july, "+02"},
      {"UTC-03:30", "UTC", -12600, july, "-0330"},
      {"UTC+00:00", "UTC", 0, july, "UTC"},
      {"Etc/GMT+5+07:00", "Etc/GMT+5", 7 * 3600, july, "+02"},
      {"Australia/Lord_Howe+00:30", "Australia/Lord_Howe", 1800, july, "+11"},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto clock = calendar::TimeZone::load(c.clock, error);
    const auto zone = calendar::TimeZone::load(c.zone, error);
    ASSERT_TRUE(clock && zone) << c.clock << ": " << error;
    EXPECT_EQ(clock->name(), c.clock);
    EXPECT_EQ(clock->at(c.sample).abbreviation, c.abbreviation) << c.clock;
    const std::int64_t from = instantOf(2026, 1, 1);
    const std::int64_t to = instantOf(2029, 1, 1);
    for (std::int64_t t = from; t < to; t += 7 * 3600) {
      const calendar::LocalType shifted = clock->at(t);
      const calendar::LocalType own = zone->at(t);
      ASSERT_EQ(shifted.utcOffset, own.utcOffset + c.shift) << c.clock << " at " << t;
      ASSERT_EQ(shifted.daylight, own.daylight) << c.clock << " at " << t;
    }
    const auto changes = clock->changesBetween(from, to);
    const auto own = zone->changesBetween(from, to);
    ASSERT_EQ(changes.size(), own.size()) << c.clock;
    for (std::size_t i = 0; i < changes.size(); ++i) {
      EXPECT_EQ(changes[i].at, own[i].at) << c.clock;
      EXPECT_EQ(changes[i].after.utcOffset, own[i].after.utcOffset + c.shift) << c.clock;
    }
  }
}

// The database lists a changing zone's changes up to 2037 only; a zone that stopped changing
// keeps its offset for ever.
TEST(TimeZoneTest, KnowsWhereTheDatabaseStopsListing) {
  std::string error;
  const auto newYork = calendar::TimeZone::load("America/New_York", error);
  const auto shifted = calendar::TimeZone::load("America/New_York+07:00", error);
  ASSERT_TRUE(newYork && shifted) << error;
  // The last listed change: 2037-11-01 02:00 EDT.
  const std::int64_t lastChange = instantOf(2037, 11, 1) + 6 * 3600;
  EXPECT_EQ(newYork->listedUntil(), lastChange);
  EXPECT_EQ(shifted->listedUntil(), lastChange);
  for (const char* name : {"UTC", "UTC+02:00", "Asia/Kolkata", "Etc/GMT-14"}) {
    const auto zone = calendar::TimeZone::load(name, error);
    ASSERT_TRUE(zone) << name << ": " << error;
    EXPECT_FALSE(zone->listedUntil()) << name;
  }
}

TEST(TimeZoneTest, WallTimesInGapsAndRepeatedHours) {
  std::string error;
  const auto athens = calendar::TimeZone::load("Europe/Athens", error);
  ASSERT_TRUE(athens) << error;
  const std::int64_t spring = calendar::daysFromCivil({2026, 3, 29}) * calendar::minutesPerDay;
  const std::int64_t autumn = calendar::daysFromCivil({2026, 10, 25}) * calendar::minutesPerDay;
  // 03:30 does not occur on the spring day; the first moment from it is 04:00 EEST = 01:00 UTC.
  EXPECT_TRUE(ClockPair::utcMinutesOf(*athens, spring + 210).empty());
  EXPECT_EQ(ClockPair::firstUtcMinuteFrom(*athens, spring + 210), spring + 60);
  EXPECT_EQ(ClockPair::utcMinutesOf(*athens, spring + 120),
            std::vector<std::int64_t>{spring});  // 02:00 EET
  // 03:30 occurs twice in autumn: 00:30 UTC (EEST) and 01:30 UTC (EET).
  EXPECT_EQ(ClockPair::utcMinutesOf(*athens, autumn + 210),
            (std::vector<std::int64_t>{autumn + 30, autumn + 90}));
  EXPECT_EQ(ClockPair::utcMinutesOf(*athens, autumn + 240),
            std::vector<std::int64_t>{autumn + 120});
}

// One instant per wall time, read with the offset before a change: New York's skipped 02:30 is
// 07:30 UTC (03:30 EDT), its repeated 01:30 is first read at 05:30 UTC (EDT). A shifted clock
// skips and repeats the same instants at its own wall times.
TEST(TimeZoneTest, ReadsAWallTimeWithTheOffsetBeforeAChange) {
  std::string error;
  const auto newYork = calendar::TimeZone::load("America/New_York", error);
  const auto server = calendar::TimeZone::load("America/New_York+07:00", error);
  ASSERT_TRUE(newYork && server) << error;
  const std::int64_t spring = calendar::daysFromCivil({2027, 3, 14}) * calendar::secondsPerDay;
  const std::int64_t autumn = calendar::daysFromCivil({2027, 11, 7}) * calendar::secondsPerDay;
  const std::int64_t hour = 3600;
  struct Case {
    const calendar::TimeZone& clock;
    std::int64_t wall, instant;
  };
  const Case cases[] = {
      {*newYork, spring + 2 * hour + 1800, spring + 7 * hour + 1800},  // skipped
      {*newYork, spring + 1 * hour + 1800, spring + 6 * hour + 1800},  // before the jump
      {*newYork, spring + 3 * hour, spring + 7 * hour},                // the jump's end
      {*newYork, autumn + 1 * hour + 1800, autumn + 5 * hour + 1800},  // repeated: the first
      {*newYork, autumn + 2 * hour, autumn + 7 * hour},                // after
      {*server, spring + 9 * hour + 1800, spring + 7 * hour + 1800},   // skipped
      {*server, autumn + 8 * hour + 1800, autumn + 5 * hour + 1800},   // repeated: the first
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.clock.instantOfWallTime(c.wall), c.instant) << c.clock.name() << " " << c.wall;
  }
  EXPECT_TRUE(server->instantsOfWallTime(spring + 9 * hour + 1800).empty());
  EXPECT_EQ(server->firstInstantAtOrAfterWallTime(spring + 9 * hour + 1800), spring + 7 * hour);
  EXPECT_EQ(server->instantsOfWallTime(autumn + 8 * hour + 1800),
            (std::vector<std::int64_t>{autumn + 5 * hour + 1800, autumn + 6 * hour + 1800}));
  const auto skipping = server->changeSkipping(spring + 9 * hour + 1800);
  ASSERT_TRUE(skipping);
  EXPECT_EQ(skipping->at, spring + 7 * hour);
  EXPECT_EQ(skipping->before.abbreviation, "EST+07:00");
  EXPECT_EQ(skipping->after.abbreviation, "EDT+07:00");
}

}  // namespace
}  // namespace quillon::probe
