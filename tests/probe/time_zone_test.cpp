// The probe's own reading of the zone database against the C library's: the offset, daylight
// flag and abbreviation of every zone the week is tested with, over decades and at every
// change, and the rule for the years after a file's last listed change.
#include "tools/quillon_probe/time_zone.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "tests/probe/system_zone.h"
#include "tools/quillon_probe/civil_time.h"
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
  return daysFromCivil({year, month, day}) * secondsPerDay;
}

// Every seven hours from 1970 to 2045, and both sides of every change the probe finds.
std::vector<std::int64_t> sampleInstants(const TimeZone& zone) {
  std::vector<std::int64_t> instants;
  const std::int64_t from = instantOf(1970, 1, 1);
  const std::int64_t to = instantOf(2045, 1, 1);
  for (std::int64_t t = from; t < to; t += 7 * 3600) instants.push_back(t);
  for (const ZoneChange& change : zone.changesBetween(from, to)) {
    for (const std::int64_t delta : {-1, 0, 1}) instants.push_back(change.at + delta);
  }
  return instants;
}

std::string compare(const TimeZone& zone, const std::string& tz,
                    const std::vector<std::int64_t>& instants) {
  const auto expected = systemReadings(tz, instants);
  std::ostringstream mismatches;
  std::size_t reported = 0;
  for (std::size_t i = 0; i < instants.size() && reported < 5; ++i) {
    const LocalType got = zone.at(instants[i]);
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
    const auto zone = TimeZone::load(name, error);
    ASSERT_TRUE(zone) << name << ": " << error;
    EXPECT_EQ(zone->name(), name);
    EXPECT_EQ(compare(*zone, name, sampleInstants(*zone)), "");
  }
}

TEST(TimeZoneTest, FindsEveryChangeTheSystemSees) {
  for (const char* name : {"Europe/Athens", "America/St_Johns", "Australia/Lord_Howe"}) {
    std::string error;
    const auto zone = TimeZone::load(name, error);
    ASSERT_TRUE(zone) << error;
    // Minute by minute over 2026: where the system's offset moves, the probe has a change.
    const std::int64_t from = instantOf(2026, 1, 1) / 60;
    const std::int64_t count = 365 * minutesPerDay;
    const auto minutes = testing::systemMinutes(name, from, count);
    std::vector<std::int64_t> expected;
    for (std::int64_t i = 1; i < count; ++i) {
      const auto index = static_cast<std::size_t>(i);
      if (minutes[index].utcOffset != minutes[index - 1].utcOffset) expected.push_back(from + i);
    }
    std::vector<std::int64_t> found;
    for (const ZoneChange& change : zone->changesBetween(from * 60, (from + count) * 60)) {
      EXPECT_NE(change.before.utcOffset, change.after.utcOffset) << name;
      found.push_back(change.at / 60);
    }
    EXPECT_EQ(found, expected) << name;
    EXPECT_EQ(found.size(), 2u) << name;
  }
}

// A version 2 zone file with no listed change at all: only its closing rule tells the times.
std::string ruleOnlyTzif(const std::string& rule) {
  std::string block;
  auto be32 = [&](std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) block += static_cast<char>(value >> shift & 0xff);
  };
  auto header = [&] {
    block += "TZif2";
    block += std::string(15, '\0');
    for (const std::uint32_t count : {0u, 0u, 0u, 0u, 1u, 4u}) be32(count);
  };
  auto data = [&] {
    be32(0);  // the one type: UTC, standard time, "UTC"
    block += '\0';
    block += '\0';
    block += std::string("UTC\0", 4);
  };
  header();
  data();
  header();
  data();
  return block + "\n" + rule + "\n";
}

TEST(TimeZoneTest, FollowsTheRuleAfterTheLastListedChange) {
  const char* const rules[] = {
      "EST5EDT,M3.2.0,M11.1.0",           // the usual northern rule
      "ACST-9:30ACDT,M10.1.0,M4.1.0/3",   // southern, half an hour off
      "NST3:30NDT,M3.2.0,M11.1.0",        // west of UTC, half an hour off
      "<-02>2<-01>,M3.5.0/-1,M10.5.0/0",  // negative change time
      "IST-1GMT0,M10.5.0,M3.5.0/1",       // "daylight" time below the standard offset
      "<+0545>-5:45",                     // no daylight-saving time
      "CET-1CEST,J60/2,J300/3",           // days counted without February 29
      "XXX3YYY,100/2,250/26",             // zero-based days, a change time past midnight
      "<+1245>-12:45<+1345>,M9.5.0/2:45,M4.1.0/3:45",
  };
  std::vector<std::int64_t> instants;
  for (std::int64_t t = instantOf(2018, 1, 1); t < instantOf(2042, 1, 1); t += 5 * 3600 + 17 * 60) {
    instants.push_back(t);
  }
  for (const char* rule : rules) {
    const auto zone = TimeZone::fromTzif(rule, ruleOnlyTzif(rule));
    ASSERT_TRUE(zone) << rule;
    std::vector<std::int64_t> around = instants;
    for (const ZoneChange& change :
         zone->changesBetween(instantOf(2018, 1, 1), instantOf(2042, 1, 1))) {
      for (const std::int64_t delta : {-1, 0, 1}) around.push_back(change.at + delta);
    }
    EXPECT_EQ(compare(*zone, rule, around), "");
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
                               "Europe/Athens\n"};
  for (const char* name : names) {
    std::string error;
    EXPECT_FALSE(TimeZone::load(name, error)) << name;
    EXPECT_NE(error.find("unknown time zone"), std::string::npos) << name;
    EXPECT_EQ(error.find('\n'), std::string::npos) << name;
  }
}

TEST(TimeZoneTest, RefusesBrokenZoneFiles) {
  const std::string good = ruleOnlyTzif("EST5EDT,M3.2.0,M11.1.0");
  ASSERT_TRUE(TimeZone::fromTzif("good", good));
  for (std::size_t size = 0; size < 44 + 10; ++size) {
    EXPECT_FALSE(TimeZone::fromTzif("cut", good.substr(0, size))) << size;
  }
  EXPECT_FALSE(TimeZone::fromTzif("bad rule", ruleOnlyTzif("EST5EDT,M13.2.0,M11.1.0")));
  EXPECT_FALSE(TimeZone::fromTzif("bad rule", ruleOnlyTzif("E5")));
  EXPECT_FALSE(TimeZone::fromTzif("not a zone", "TZjf" + good.substr(4)));
}

TEST(TimeZoneTest, WallTimesInGapsAndRepeatedHours) {
  std::string error;
  const auto athens = TimeZone::load("Europe/Athens", error);
  ASSERT_TRUE(athens) << error;
  const std::int64_t spring = daysFromCivil({2026, 3, 29}) * minutesPerDay;
  const std::int64_t autumn = daysFromCivil({2026, 10, 25}) * minutesPerDay;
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

}  // namespace
}  // namespace quillon::probe
