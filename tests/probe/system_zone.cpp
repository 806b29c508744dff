/*
 * Reads instants through the C library's localtime_r under a chosen TZ. Both entry points hold one
 * ScopedTz for the whole call, take one reading per instant in input order, and leave it to the
 * destructor to put TZ back. TZ belongs to the whole process, so no other thread may use the
 * environment or local time meanwhile.
 */
#include "tests/probe/system_zone.h"

#include <cstdlib>
#include <ctime>
#include <optional>

namespace quillon::probe::testing {

namespace {

// Sets TZ for its lifetime and puts the old value back after.
class ScopedTz {
 public:
  explicit ScopedTz(const std::string& tz) {
    // Copied before setenv, which may invalidate getenv's pointer. An unset TZ stays nullopt, so
    // the destructor can tell it from an empty one.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz.c_str(), 1);
    tzset();
  }
  ~ScopedTz() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTz(const ScopedTz&) = delete;
  ScopedTz& operator=(const ScopedTz&) = delete;

 private:
  std::optional<std::string> old_;
};

SystemReading readingAt(std::int64_t instant) {
  const auto time = static_cast<std::time_t>(instant);
  std::tm local{};
  localtime_r(&time, &local);
  SystemReading reading;
  reading.utcOffset = static_cast<std::int32_t>(local.tm_gmtoff);
  // Instant 1000 at two hours east gives 1000 + 7200 = 8200.
  reading.wallSeconds = instant + local.tm_gmtoff;
  reading.daylight = local.tm_isdst > 0;
  reading.abbreviation = local.tm_zone != nullptr ? local.tm_zone : "";
  return reading;
}

}  // namespace

std::vector<SystemReading> systemReadings(const std::string& tz,
                                          const std::vector<std::int64_t>& instants) {
  const ScopedTz scoped(tz);
  std::vector<SystemReading> readings;
  readings.reserve(instants.size());
  for (const std::int64_t instant : instants) readings.push_back(readingAt(instant));
  return readings;
}

std::vector<SystemReading> systemMinutes(const std::string& tz, std::int64_t fromMinute,
                                         std::int64_t count) {
  const ScopedTz scoped(tz);
  std::vector<SystemReading> readings;
  // A negative count would become a huge size here, so count must be zero or more.
  readings.reserve(static_cast<std::size_t>(count));
  for (std::int64_t minute = fromMinute; minute < fromMinute + count; ++minute) {
    readings.push_back(readingAt(minute * 60));
  }
  return readings;
}

}  // namespace quillon::probe::testing
