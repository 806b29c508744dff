#pragma once
// The rule a zone file gives for the years after its last listed change: a POSIX TZ text such as
// "EST5EDT,M3.2.0,M11.1.0" or "<+0530>-5:30". Offsets here are seconds east of UTC, the
// opposite sign of the text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::probe {

// One kind of local time: its offset from UTC, whether it is daylight-saving time, and its
// abbreviation ("EEST", "+0530").
struct LocalType {
  std::int32_t utcOffset = 0;  // seconds east of UTC
  bool daylight = false;
  std::string abbreviation;
  friend bool operator==(const LocalType&, const LocalType&) = default;
};

// The moment a zone starts using another local type.
struct ZoneTransition {
  std::int64_t at = 0;  // seconds since 1970-01-01 00:00 UTC
  LocalType after;
};

class PosixZoneRule {
 public:
  // Nothing for a text that is not a TZ rule this reader understands.
  static std::optional<PosixZoneRule> parse(std::string_view text);

  bool hasDaylightTime() const { return daylight_.has_value(); }
  const LocalType& standard() const { return standard_; }

  // The local type in force at an instant.
  LocalType at(std::int64_t instant) const;

  // The two changes of one year (UTC year of their day), in the order they occur; none without
  // daylight-saving time.
  std::vector<ZoneTransition> transitionsOfYear(std::int32_t year) const;

  // How a change day is written: Jn (1-365, February 29 never counted), n (0-365) or Mm.w.d.
  struct ChangeDay {
    enum class Kind { julianNoLeap, zeroBased, monthWeekDay } kind = Kind::monthWeekDay;
    std::int32_t number = 0, month = 0, week = 0, weekday = 0;
  };

 private:
  LocalType standard_;
  std::optional<LocalType> daylight_;
  ChangeDay startDay_, endDay_;
  std::int32_t startTime_ = 7200, endTime_ = 7200;  // local seconds after midnight
};

}  // namespace quillon::probe
