/*
 * Works out when to fetch next from times the caller passes in; it reads no clock and keeps no
 * state. retryAfterOf turns the feed's header into a bounded number of seconds, which fits the
 * last parameter of delayAfter, where it can only lengthen the wait. Dates in that header go
 * through mailDateInstant, a lenient reader that sorts the words into day, month, year, time and
 * zone before it checks any number. nextWeekTurn stands apart and looks for the calendar's next
 * Sunday midnight.
 */
#include "relay/fetch_schedule.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <vector>

#include "calendar/civil_time.h"
#include "calendar/week.h"

namespace quillon::relay {

namespace {

using calendar::secondsPerDay;

bool isSpace(char byte) {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r' || byte == '\v' ||
         byte == '\f';
}
bool isDigit(char byte) { return byte >= '0' && byte <= '9'; }

std::string lowered(std::string_view text) {
  std::string lower(text);
  for (char& byte : lower) {
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte - 'A' + 'a');
  }
  return lower;
}

std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && isSpace(text[at])) ++at;
    const std::size_t start = at;
    while (at < text.size() && !isSpace(text[at])) ++at;
    // Runs of blanks give no empty words, so mailDateInstant may ask for the front or back of each
    // word.
    if (at > start) words.emplace_back(text.substr(start, at - start));
  }
  return words;
}

// Unlike split, this keeps empty parts: "12::30" gives "12", "" and "30", and integerOf then
// refuses the empty one.
std::vector<std::string> splitAt(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// An integer as the mail date reader takes one: an optional sign and digits. Values far beyond
// any date are held at a bound that no check lets through.
std::optional<std::int64_t> integerOf(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char byte : text) {
    if (!isDigit(byte)) return std::nullopt;
    // Held at 2^40 after each digit, the value times ten cannot overflow, however long the text
    // is.
    value = std::min<std::int64_t>(value * 10 + (byte - '0'), std::int64_t{1} << 40);
  }
  return negative ? -value : value;
}

// Short names first, then long ones in the same order, so the index modulo 12 is the month:
// "march" is at 14, and 14 % 12 = 2 means the third month.
constexpr std::array<std::string_view, 24> monthNames = {
    "jan", "feb",  "mar",  "apr",    "may",       "jun",      "jul",      "aug",
    "sep", "oct",  "nov",  "dec",    "january",   "february", "march",    "april",
    "may", "june", "july", "august", "september", "october",  "november", "december"};
constexpr std::array<std::string_view, 7> dayNames = {"mon", "tue", "wed", "thu",
                                                      "fri", "sat", "sun"};

std::optional<std::size_t> monthIndex(std::string_view name) {
  const auto found = std::find(monthNames.begin(), monthNames.end(), name);
  if (found == monthNames.end()) return std::nullopt;
  return static_cast<std::size_t>(found - monthNames.begin());
}

std::optional<std::int64_t> namedZoneOffset(std::string_view zone) {
  // Offsets are written as hours times 100 plus minutes, the way "-0400" reads as a number: -400
  // is four hours, not 400 minutes.
  static constexpr std::array<std::pair<std::string_view, std::int64_t>, 14> zones = {{
      {"UT", 0},
      {"UTC", 0},
      {"GMT", 0},
      {"Z", 0},
      {"AST", -400},
      {"ADT", -300},
      {"EST", -500},
      {"EDT", -400},
      {"CST", -600},
      {"CDT", -500},
      {"MST", -700},
      {"MDT", -600},
      {"PST", -800},
      {"PDT", -700},
  }};
  for (const auto& [name, offset] : zones) {
    if (name == zone) return offset;
  }
  return std::nullopt;
}

// An HTTP date read as the mail date reader of the relay of today read it (RFC 5322 dates and
// their older forms: "Sun, 14 Mar 2027 12:00:00 GMT", "14-Mar-27 12:00 +0100", ...): seconds
// since 1970, or nothing when it is no date, or names no zone (a time of no known zone).
std::optional<std::int64_t> mailDateInstant(std::string_view text) {
  std::vector<std::string> data = split(text);
  if (data.empty()) return std::nullopt;
  // The weekday is dropped without being checked against the date.
  if (data[0].back() == ',' ||
      std::find(dayNames.begin(), dayNames.end(), lowered(data[0])) != dayNames.end()) {
    data.erase(data.begin());
  } else if (const std::size_t comma = data[0].rfind(','); comma != std::string::npos) {
    // The weekday is stuck to the day: "Sun,14" leaves "14".
    data[0] = data[0].substr(comma + 1);
  }
  if (data.size() == 3) {  // "14-Mar-27 12:00 GMT"
    std::vector<std::string> parts = splitAt(data[0], '-');
    if (parts.size() == 3) {
      // Three words become five: "14", "Mar", "27", "12:00", "GMT".
      parts.insert(parts.end(), data.begin() + 1, data.end());
      data = std::move(parts);
    }
  }
  if (data.size() == 4) {  // the zone stuck to the time, or none
    const std::string last = data[3];
    // "12:00:00+0100" is cut into the time and "+0100". If there is no sign, an empty zone is
    // added, which is refused further down as no known zone.
    std::size_t sign = last.find('+');
    if (sign == std::string::npos) sign = last.find('-');
    if (sign != std::string::npos && sign > 0) {
      data[3] = last.substr(0, sign);
      data.push_back(last.substr(sign));
    } else {
      data.emplace_back();
    }
  }
  if (data.size() < 5) return std::nullopt;
  // Words after the fifth are ignored. The five names are only a first guess, which the swaps
  // below put right.
  std::string dd = data[0], mm = data[1], yy = data[2], tm = data[3], tz = data[4];
  if (dd.empty() || mm.empty() || yy.empty()) return std::nullopt;
  mm = lowered(mm);
  std::optional<std::size_t> month = monthIndex(mm);
  if (!month) {
    // The month may come first, as in "Mar 14 2027", so day and month trade places before giving
    // up.
    mm = lowered(dd);
    dd = data[1];
    month = monthIndex(mm);
    if (!month) return std::nullopt;
  }
  const std::int64_t monthNumber = static_cast<std::int64_t>(*month % 12) + 1;
  if (dd.back() == ',') dd.pop_back();
  // A ':' shows that the time stands where the year should. "Mar 14 12:00:00 2027 GMT" is put in
  // order by this one swap.
  if (const std::size_t colon = yy.find(':'); colon != std::string::npos && colon > 0) {
    std::swap(yy, tm);
  }
  if (yy.empty()) return std::nullopt;
  if (yy.back() == ',') {
    yy.pop_back();
    if (yy.empty()) return std::nullopt;
  }
  // With the zone before the year, "Mar 14 12:00:00 GMT 2027", the swap above leaves "GMT" in yy
  // and "2027" in tz; this one sets them right.
  if (!isDigit(yy.front())) std::swap(yy, tz);
  if (tm.empty()) return std::nullopt;
  if (tm.back() == ',') tm.pop_back();
  std::vector<std::string> clock = splitAt(tm, ':');
  if (clock.size() == 2) {
    clock.emplace_back("0");
  } else if (clock.size() == 1 && tm.find('.') != std::string::npos) {
    // Dots are taken in place of colons, so "12.30" reads as 12:30:00.
    clock = splitAt(tm, '.');
    if (clock.size() == 2) clock.emplace_back("0");
    if (clock.size() != 3) return std::nullopt;
  } else if (clock.size() != 3) {
    return std::nullopt;
  }
  const auto year = integerOf(yy), day = integerOf(dd);
  const auto hour = integerOf(clock[0]), minute = integerOf(clock[1]), second = integerOf(clock[2]);
  if (!year || !day || !hour || !minute || !second) return std::nullopt;
  std::int64_t fullYear = *year;
  // Two-digit years: 68 becomes 2068, 69 becomes 1969, 27 becomes 2027.
  if (fullYear < 100) fullYear += fullYear > 68 ? 1900 : 2000;

  // A time of no known zone (none given, an unknown name, or "-0000") is no instant.
  std::string zone = tz;
  for (char& byte : zone) {
    if (byte >= 'a' && byte <= 'z') byte = static_cast<char>(byte - 'a' + 'A');
  }
  std::optional<std::int64_t> offset = namedZoneOffset(zone);
  if (!offset) {
    offset = integerOf(zone);
    // integerOf refuses an empty text, so zone has a first character here. "+0000" stays a valid
    // offset of zero.
    if (offset && *offset == 0 && zone.front() == '-') offset.reset();
  }
  if (!offset) return std::nullopt;
  const std::int64_t sign = *offset < 0 ? -1 : 1;
  const std::int64_t magnitude = *offset * sign;
  // "-0530" gives magnitude 530: 5 hours and 30 minutes, 19800 seconds, then the sign again.
  const std::int64_t offsetSeconds = sign * ((magnitude / 100) * 3600 + (magnitude % 100) * 60);
  if (offsetSeconds <= -secondsPerDay || offsetSeconds >= secondsPerDay) return std::nullopt;

  // These ranges must come before the casts to int32 below, as integerOf lets values up to 2^40
  // through. A leap second, ":60", is refused.
  if (fullYear < 1 || fullYear > 9999 || *hour < 0 || *hour > 23 || *minute < 0 || *minute > 59 ||
      *second < 0 || *second > 59 || *day < 1 || *day > 31) {
    return std::nullopt;
  }
  if (!calendar::isCalendarDate(static_cast<std::int32_t>(fullYear),
                                static_cast<std::int32_t>(monthNumber),
                                static_cast<std::int32_t>(*day))) {
    return std::nullopt;
  }
  const std::int64_t days = calendar::daysFromCivil({static_cast<std::int32_t>(fullYear),
                                                     static_cast<std::int32_t>(monthNumber),
                                                     static_cast<std::int32_t>(*day)});
  // The offset is taken away to reach UTC: 12:00 at "+0100" is 11:00.
  return days * secondsPerDay + *hour * 3600 + *minute * 60 + *second - offsetSeconds;
}

}  // namespace

std::int64_t delayAfter(bool ok, int failures, std::int64_t freshSeconds, std::int64_t retrySeconds,
                        std::optional<std::int64_t> retryAfterSeconds) {
  // This stands after a success, and again once the failures in a row exceed retryDoublings.
  std::int64_t delay = freshSeconds;
  if (!ok && failures <= retryDoublings) {
    // `failures` counts this one: the first failure waits --retry itself.
    const int doublings = std::max(failures, 1) - 1;
    // With a retry of 60 and a fresh of 3600 seconds, failures 1 to 5 wait 60, 120, 240, 480 and
    // 960; the sixth waits 3600. The shift is never above 4.
    delay = std::min(retrySeconds * (std::int64_t{1} << doublings), freshSeconds);
  }
  // Applied last, so it also holds after a success and may go beyond freshSeconds.
  if (retryAfterSeconds) delay = std::max(delay, *retryAfterSeconds);
  return delay;
}

std::optional<RetryAfter> retryAfterOf(std::optional<std::string_view> header,
                                       std::int64_t nowSeconds) {
  if (!header) return std::nullopt;
  std::string_view text = *header;
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  std::int64_t seconds = 0;
  // all_of is true for an empty text, hence the separate test; an empty header goes to the date
  // reader, which finds nothing.
  if (!text.empty() && std::all_of(text.begin(), text.end(), isDigit)) {
    for (const char byte : text) {
      // Held one above the maximum: long digit runs cannot overflow and still count as capped,
      // while exactly 86400 does not.
      seconds = std::min(seconds * 10 + (byte - '0'), maxRetryAfterSeconds + 1);
    }
  } else {
    const std::optional<std::int64_t> moment = mailDateInstant(text);
    if (!moment) return std::nullopt;
    // A date already past asks for no wait at all.
    seconds = std::max<std::int64_t>(0, *moment - nowSeconds);
  }
  if (seconds > maxRetryAfterSeconds) return RetryAfter{maxRetryAfterSeconds, true};
  return RetryAfter{seconds, false};
}

std::int64_t nextWeekTurn(const calendar::TimeZone& calendarClock, std::int64_t nowSeconds) {
  // The Sunday of this week began at or before now, unless the clock was set back over its
  // midnight; one of the next two begins after now whatever the clock does.
  const calendar::Day sunday = calendar::sundayOf(calendar::todayOn(calendarClock, nowSeconds));
  for (calendar::Day candidate = sunday;; candidate += calendar::daysPerWeek) {
    const std::int64_t begins =
        calendarClock.firstInstantAtOrAfterWallTime(candidate * secondsPerDay);
    // Strictly later: called at the very instant a Sunday begins, it gives the following one, so a
    // caller does not get the same turn twice.
    if (begins > nowSeconds) return begins;
  }
}

}  // namespace quillon::relay
