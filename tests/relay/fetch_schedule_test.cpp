#include "relay/fetch_schedule.h"

#include <gtest/gtest.h>

#include <string>

#include "calendar/civil_time.h"

namespace quillon::relay {
namespace {

std::int64_t utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  return calendar::daysFromCivil({year, month, day}) * 86400 + hour * 3600 + minute * 60 + second;
}

TEST(DelayAfter, FreshAfterSuccessRetryDoubledAfterFailures) {
  const struct {
    bool ok;
    int failures;
    std::int64_t fresh, retry;
    std::optional<std::int64_t> retryAfter;
    std::int64_t delay;
  } cases[] = {
      {true, 0, 3600, 60, std::nullopt, 3600},
      {false, 1, 3600, 60, std::nullopt, 60},
      {false, 2, 3600, 60, std::nullopt, 120},
      {false, 3, 3600, 60, std::nullopt, 240},
      {false, 4, 3600, 60, std::nullopt, 480},
      {false, 5, 3600, 60, std::nullopt, 960},
      {false, 6, 3600, 60, std::nullopt, 3600},  // past the doublings: every --fresh
      {false, 40, 3600, 60, std::nullopt, 3600},
      {false, 4, 300, 60, std::nullopt, 300},  // never longer than --fresh
      {false, 1, 3600, 60, 4, 60},             // a Retry-After sooner changes nothing
      {false, 1, 3600, 60, 120, 120},          // a later one is waited
      {false, 6, 3600, 60, 86400, 86400},      // even beyond --fresh
      {true, 0, 3600, 60, 7200, 7200},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(delayAfter(c.ok, c.failures, c.fresh, c.retry, c.retryAfter), c.delay)
        << c.ok << " " << c.failures << " " << c.fresh << " " << c.retry;
  }
}

TEST(RetryAfterOf, ReadsSecondsAndHttpDates) {
  const std::int64_t now = utc(2027, 3, 14, 11, 58);
  const struct {
    std::optional<std::string> header;
    std::optional<std::int64_t> seconds;
    bool capped = false;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"120", 120},
      {" 120 ", 120},
      {"0", 0},
      {"86400", 86400},
      {"86401", 86400, true},
      {"99999999999999999999", 86400, true},
      {"", std::nullopt},
      {"soon", std::nullopt},
      {"-5", std::nullopt},
      {"+5", std::nullopt},
      {"1.5", std::nullopt},
      {"Sun, 14 Mar 2027 12:00:00 GMT", 120},
      {"Sun, 14 Mar 2027 11:00:00 GMT", 0},  // past: at once
      {"Sun, 15 Mar 2027 00:00:00 GMT", 43320},
      {"1 Jan 9999 00:00:00 GMT", 86400, true},
      {"Sun, 14 Mar 2027 12:00:00", std::nullopt},  // no zone: no instant
      {"Sun, 14 Mar 2027 12:00:00 -0000", std::nullopt},
      {"14 Mar 2027 12:00:00 XYZ", std::nullopt},
      {"Sun, 14 Mar 2027 13:00:00 +0100", 120},
      {"14 Mar 2027 13:00:00+0100", 120},
      {"14 Mar 2027 17:30:00 +0530", 120},
      {"14 Mar 2027 12:00:00 +0099", 0},  // 99 minutes ahead of UTC
      {"14 Mar 2027 12:00:00 +2400", std::nullopt},
      {"Sun, 14 Mar 2027 07:00:00 EST", 120},
      {"14 March 2027 12:00:00 UT", 120},
      {"Sunday, 14-Mar-27 12:00:00 GMT", 120},
      {"Sun Mar 14 12:00:00 2027", std::nullopt},  // asctime's form names no zone
      {"Mar 14 2027 12:00:00 GMT", 120},
      {"Sun,14 Mar 2027 12:00:00 GMT", 120},
      {"14 Mar 2027, 12:00:00 GMT", 120},
      {"Sun, 14 Mar 2027 12:00 GMT", 120},
      {"14 Mar 2027 12.00.00 GMT", 120},
      {"14 Mar 27 12:00:00 gmt", 120},
      {"14 Mar 2027 24:00:00 GMT", std::nullopt},
      {"14 Mar 2027 12:00:61 GMT", std::nullopt},
      {"31 Feb 2027 12:00:00 GMT", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<RetryAfter> read =
        retryAfterOf(c.header ? std::optional<std::string_view>(*c.header) : std::nullopt, now);
    const std::string shown = c.header.value_or("(none)");
    ASSERT_EQ(read.has_value(), c.seconds.has_value()) << shown;
    if (!read) continue;
    EXPECT_EQ(read->seconds, *c.seconds) << shown;
    EXPECT_EQ(read->capped, c.capped) << shown;
  }
}

TEST(NextWeekTurn, IsTheNextSundayMidnightOfTheCalendarsClock) {
  const struct {
    const char* zone;
    std::int64_t now, turn;
  } cases[] = {
      {"UTC", utc(2027, 3, 17, 10), utc(2027, 3, 21)},
      {"UTC", utc(2027, 3, 20, 23, 59, 59), utc(2027, 3, 21)},
      {"UTC", utc(2027, 3, 21), utc(2027, 3, 28)},  // the turn itself is past once it is now
      {"UTC+02:00", utc(2027, 3, 17, 12), utc(2027, 3, 20, 22)},
      {"UTC+02:00", utc(2027, 3, 20, 23), utc(2027, 3, 27, 22)},
      // A Sunday that begins with the change to summer time, after it.
      {"America/New_York", utc(2027, 3, 10, 12), utc(2027, 3, 14, 5)},
      {"America/New_York+07:00", utc(2027, 3, 10, 12), utc(2027, 3, 13, 22)},
      // Midnight skipped: the Sunday begins when the clock jumps to 01:00.
      {"America/Santiago", utc(2026, 9, 2, 12), utc(2026, 9, 6, 4)},
      // Midnight repeated: the Sunday began with the first of them.
      {"America/Havana", utc(2026, 10, 31, 12), utc(2026, 11, 1, 4)},
      {"America/Havana", utc(2026, 11, 1, 5, 10), utc(2026, 11, 8, 5)},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto zone = calendar::TimeZone::load(c.zone, error);
    ASSERT_TRUE(zone.has_value()) << c.zone << ": " << error;
    EXPECT_EQ(nextWeekTurn(*zone, c.now), c.turn) << c.zone << " at " << c.now;
  }
}

}  // namespace
}  // namespace quillon::relay
