#pragma once
// When the relay asks the feed next. Terminals never cause a fetch: the relay fetches at start,
// then every --fresh; after a failure it tries again after 1, 2, 4, 8 and 16 minutes (--retry
// doubled each time, never longer than --fresh), then every --fresh; a feed that answered with a
// Retry-After is not asked again before it. At the turn of the week (Sunday 00:00 in the
// calendar's clock) it asks within a few minutes, a random delay spreading relays apart, unless a
// Retry-After in force says later.

#include <cstdint>
#include <optional>
#include <string_view>

#include "calendar/time_zone.h"

namespace quillon::relay {

inline constexpr int retryDoublings = 5;
// A Retry-After further ahead than this is taken as this: a feed's typo must not stop the
// calendar for a year.
inline constexpr std::int64_t maxRetryAfterSeconds = 86400;
// The longest random delay after the turn of the week.
inline constexpr std::int64_t weekTurnSpreadSeconds = 300;

// Seconds until the next fetch. `failures` counts the failed fetches in a row, this one
// included (0 after a success).
std::int64_t delayAfter(bool ok, int failures, std::int64_t freshSeconds, std::int64_t retrySeconds,
                        std::optional<std::int64_t> retryAfterSeconds);

struct RetryAfter {
  std::int64_t seconds = 0;
  bool capped = false;  // it asked for more than maxRetryAfterSeconds
};

// What a Retry-After header asks (a number of seconds, or an HTTP date), at `nowSeconds` since
// 1970; nothing when it says nothing usable.
std::optional<RetryAfter> retryAfterOf(std::optional<std::string_view> header,
                                       std::int64_t nowSeconds);

// The first instant (seconds since 1970, UTC) after `nowSeconds` at which the calendar's clock
// begins a Sunday.
std::int64_t nextWeekTurn(const calendar::TimeZone& calendarClock, std::int64_t nowSeconds);

}  // namespace quillon::relay
