/*
 * Parses a POSIX TZ text and tells which local type it puts in force at an instant. RuleReader
 * moves one cursor from front to back, and parse asks it for the parts in the order of the
 * grammar, rejecting text left over at the end. dayOfChange turns a written change day into a day
 * number, transitionsOfYear makes UTC seconds of it, and at picks the last change not later than
 * the instant. Written offsets are negated once, in parse; the code after that counts seconds east
 * of UTC.
 */
#include "tools/quillon_probe/posix_zone_rule.h"

#include <algorithm>
#include <cctype>

#include "tools/quillon_probe/civil_time.h"

namespace quillon::probe {

namespace {

// Reads the TZ text from the front, one part at a time; any failure leaves `ok` false.
class RuleReader {
 public:
  // The text is viewed and not copied, so it must outlive the reader. A part that fails leaves the
  // cursor where it stopped, so the caller has to give up instead of trying another reading.
  explicit RuleReader(std::string_view text) : text_(text) {}

  bool done() const { return at_ == text_.size(); }
  bool peek(char c) const { return at_ < text_.size() && text_[at_] == c; }
  bool take(char c) {
    if (!peek(c)) return false;
    ++at_;
    return true;
  }

  // "EST" (three or more letters) or "<+0530>" (three or more of letters, digits, + and -).
  std::optional<std::string> name() {
    std::size_t begin = at_;
    std::size_t end = at_;
    if (take('<')) {
      begin = at_;
      while (at_ < text_.size() && text_[at_] != '>') ++at_;
      end = at_;
      if (!take('>')) return std::nullopt;
    } else {
      while (at_ < text_.size() && std::isalpha(static_cast<unsigned char>(text_[at_]))) ++at_;
      end = at_;
    }
    // The brackets lie outside the range, so "<+0530>" gives the name +0530. An empty or unquoted
    // two-letter name ends here.
    if (end - begin < 3) return std::nullopt;
    return std::string(text_.substr(begin, end - begin));
  }

  // [+|-]hh[:mm[:ss]] as seconds; hours up to 167 as the version 3 files allow.
  std::optional<std::int32_t> duration() {
    bool negative = false;
    if (take('-')) {
      negative = true;
    } else {
      take('+');
    }
    const std::optional<std::int32_t> hours = number(167);
    if (!hours) return std::nullopt;
    std::int32_t seconds = *hours * 3600;
    if (take(':')) {
      const std::optional<std::int32_t> minutes = number(59);
      if (!minutes) return std::nullopt;
      seconds += *minutes * 60;
      if (take(':')) {
        const std::optional<std::int32_t> rest = number(59);
        if (!rest) return std::nullopt;
        seconds += *rest;
      }
    }
    // The sign applies to the whole sum: "-5:30" gives -(18000 + 1800) = -19800, and "-0:30" gives
    // -1800, which a sign put on the hours alone would lose.
    return negative ? -seconds : seconds;
  }

  std::optional<std::int32_t> number(std::int32_t most) {
    std::int32_t value = 0;
    const std::size_t begin = at_;
    // Four digits at most are taken, so the value stays within 9999 and cannot overflow before it
    // is compared with the limit; further digits stay in the text. The cast is there because
    // isdigit is undefined for negative char values.
    while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_])) &&
           at_ - begin < 4) {
      value = value * 10 + (text_[at_] - '0');
      ++at_;
    }
    if (at_ == begin || value > most) return std::nullopt;
    return value;
  }

  std::optional<PosixZoneRule::ChangeDay> changeDay() {
    using Kind = PosixZoneRule::ChangeDay::Kind;
    PosixZoneRule::ChangeDay day;
    // The first character picks the form, and fields of the other forms stay 0. M3.2.0 is the
    // second Sunday of March: month 3, week 2, weekday 0.
    if (take('M')) {
      day.kind = Kind::monthWeekDay;
      const auto month = number(12);
      if (!month || *month < 1 || !take('.')) return std::nullopt;
      const auto week = number(5);
      if (!week || *week < 1 || !take('.')) return std::nullopt;
      const auto weekday = number(6);
      if (!weekday) return std::nullopt;
      day.month = *month;
      day.week = *week;
      day.weekday = *weekday;
      return day;
    }
    if (take('J')) {
      const auto number365 = number(365);
      if (!number365 || *number365 < 1) return std::nullopt;
      day.kind = Kind::julianNoLeap;
      day.number = *number365;
      return day;
    }
    const auto zeroBased = number(365);
    if (!zeroBased) return std::nullopt;
    day.kind = Kind::zeroBased;
    day.number = *zeroBased;
    return day;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

bool isLeapYear(std::int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Days since 1970-01-01 of the change day in `year`.
std::int64_t dayOfChange(const PosixZoneRule::ChangeDay& day, std::int32_t year) {
  using Kind = PosixZoneRule::ChangeDay::Kind;
  const std::int64_t januaryFirst = daysFromCivil({year, 1, 1});
  switch (day.kind) {
    case Kind::julianNoLeap:
      // Jn skips February 29, so from J60, March 1, a leap year needs one day more: J60 lies 59
      // days after January 1 in 2023 and 60 days after it in 2024.
      return januaryFirst + day.number - 1 + (isLeapYear(year) && day.number >= 60 ? 1 : 0);
    case Kind::zeroBased:
      return januaryFirst + day.number;
    case Kind::monthWeekDay:
      break;
  }
  const std::int64_t first = daysFromCivil({year, day.month, 1});
  // Steps from the first of the month to the wanted weekday, 0 to 6 days on. March 1, 2024 is a
  // Friday: 0 - 5 = -5, which is 2 modulo 7, so the first Sunday is March 3 and week 2 gives March
  // 10.
  const std::int64_t firstWanted = first + floorMod(day.weekday - weekdayOf(first), 7);
  std::int64_t wanted = firstWanted + 7 * (day.week - 1);
  const std::int32_t nextMonth = day.month == 12 ? 1 : day.month + 1;
  // The bound for the step back below; December ends at January 1 of the next year. For M10.5.0 in
  // 2024 the first Sunday is October 6, four weeks on is November 3, and one step back gives
  // October 27.
  const std::int64_t nextFirst = daysFromCivil({day.month == 12 ? year + 1 : year, nextMonth, 1});
  while (wanted >= nextFirst) wanted -= 7;  // week 5 means the last one
  return wanted;
}

}  // namespace

std::optional<PosixZoneRule> PosixZoneRule::parse(std::string_view text) {
  RuleReader reader(text);
  PosixZoneRule rule;
  const auto standardName = reader.name();
  if (!standardName) return std::nullopt;
  const auto standardOffset = reader.duration();
  if (!standardOffset) return std::nullopt;
  // "EST5" becomes -18000 and "<+0530>-5:30" becomes 19800.
  rule.standard_ = {-*standardOffset, false, *standardName};
  if (reader.done()) return rule;
  const auto daylightName = reader.name();
  if (!daylightName) return std::nullopt;
  // Without an offset of its own, daylight time is one hour ahead of standard: EST5EDT gives
  // -18000 + 3600 = -14400. An offset is looked for unless a comma or the end comes next.
  std::int32_t daylightOffset = rule.standard_.utcOffset + 3600;
  if (!reader.peek(',') && !reader.done()) {
    const auto written = reader.duration();
    if (!written) return std::nullopt;
    daylightOffset = -*written;
  }
  rule.daylight_ = LocalType{daylightOffset, true, *daylightName};
  if (reader.done()) {
    // No change days written: the rule glibc assumes, second Sunday of March to first of November.
    rule.startDay_ = {ChangeDay::Kind::monthWeekDay, 0, 3, 2, 0};
    rule.endDay_ = {ChangeDay::Kind::monthWeekDay, 0, 11, 1, 0};
    return rule;
  }
  if (!reader.take(',')) return std::nullopt;
  const auto start = reader.changeDay();
  if (!start) return std::nullopt;
  rule.startDay_ = *start;
  // Without "/time" the change keeps the default of 7200, 2:00 local. A written time may be
  // negative or beyond 24 hours, which moves the change to another day.
  if (reader.take('/')) {
    const auto time = reader.duration();
    if (!time) return std::nullopt;
    rule.startTime_ = *time;
  }
  if (!reader.take(',')) return std::nullopt;
  const auto end = reader.changeDay();
  if (!end) return std::nullopt;
  rule.endDay_ = *end;
  if (reader.take('/')) {
    const auto time = reader.duration();
    if (!time) return std::nullopt;
    rule.endTime_ = *time;
  }
  if (!reader.done()) return std::nullopt;
  return rule;
}

std::vector<ZoneTransition> PosixZoneRule::transitionsOfYear(std::int32_t year) const {
  if (!daylight_) return {};
  // Each change time is written in the local time in force just before it.
  const std::int64_t start =
      dayOfChange(startDay_, year) * secondsPerDay + startTime_ - standard_.utcOffset;
  // For EST5EDT, 2:00 standard time is 7:00 UTC at the start, and 2:00 daylight time is 6:00 UTC
  // at the end.
  const std::int64_t end =
      dayOfChange(endDay_, year) * secondsPerDay + endTime_ - daylight_->utcOffset;
  std::vector<ZoneTransition> changes = {{start, *daylight_}, {end, standard_}};
  // In southern zones daylight time ends earlier in the year than it starts, so the pair is put in
  // time order, which at relies on.
  if (changes[1].at < changes[0].at) std::swap(changes[0], changes[1]);
  return changes;
}

LocalType PosixZoneRule::at(std::int64_t instant) const {
  if (!daylight_) return standard_;
  const std::int32_t year = civilFromDays(floorDiv(instant, secondsPerDay)).year;
  // The last change at or before the instant, looking back into the year before.
  std::optional<LocalType> found;
  // The year after is tried too, because a change dated in its first days can fall before its
  // January 1 in UTC, through an eastern offset or a negative time.
  for (const std::int32_t y : {year - 1, year, year + 1}) {
    for (const ZoneTransition& change : transitionsOfYear(y)) {
      // A later change overwrites an earlier one, so the order of the loop matters. A change holds
      // from its own second on.
      if (change.at <= instant) found = change.after;
    }
  }
  return found ? *found : standard_;
}

}  // namespace quillon::probe
