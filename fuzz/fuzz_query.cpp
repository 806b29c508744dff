// Queries a fixed EventList with inputs taken from the fuzz bytes and checks every answer, and
// the parsed query time, against the plain reference walk (tests/support/reference_query): per
// event, the window on one line of minutes across midnight when both dates are valid and on the
// same date otherwise, the country as a substring of the currencies and the importance table,
// in 64-bit arithmetic (the calendar below has hours at both 32-bit limits). The list is asked
// twice, through its index and walked without one.
//
// Input layout:
//   byte 0     flags: bit 7 set lets bits 0, 1, 2 pass a null pointer for the time text, the
//              currencies and the importance; bits 3-4 pick minutesBefore, bits 5-6
//              minutesAfter: 0 the four bytes as they are, 1 their low 16 bits sign-extended,
//              2 INT32_MIN, 3 INT32_MAX
//   bytes 1-4  minutesBefore, little-endian
//   bytes 5-8  minutesAfter, little-endian
//   the rest   time text, currencies and importance, each ended by a NUL (or by the end of
//              the input); texts that are missing are empty
// Missing header bytes count as zero.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_checks.h"
#include "newsfilter/calendar_event.h"
#include "newsfilter/event_list.h"
#include "newsfilter/news_query.h"
#include "tests/support/reference_query.h"

namespace {

using quillon::fuzz::check;
using quillon::fuzz::fail;

constexpr std::int32_t int32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t int32Max = std::numeric_limits<std::int32_t>::max();

// Several currencies, impacts and dates; odd times: hours clamped to both 32-bit limits, a
// time without a clock time, 25:75, a short date (all zero), a date shifted by a blank, events
// either side of midnight and of a year's end, a leap day, a 29 February that is no date, a
// month 13, and a last event without any field.
constexpr std::string_view calendarText =
    "<weeklyevents>\n"
    "<event><title>Retail Sales</title><country>USD</country><date>12-14-2026</date>"
    "<time>8:30am</time><impact>High</impact><forecast>0.4%</forecast>"
    "<previous>0.1%</previous></event>\n"
    "<event><title>Rate Decision</title><country>EUR</country><date>12-14-2026</date>"
    "<time>1:00pm</time><impact>Medium</impact><forecast></forecast>"
    "<previous>2.5%</previous></event>\n"
    "<event><title>Speech</title><country>GBP</country><date>12-15-2026</date>"
    "<time>11:59pm</time><impact>Low</impact><forecast></forecast>"
    "<previous></previous></event>\n"
    "<event><title>Trade Balance</title><country>JPY</country><date>12-15-2026</date>"
    "<time>0:05am</time><impact></impact><forecast>-1.2T</forecast>"
    "<previous>-0.9T</previous></event>\n"
    "<event><title>Bank Holiday</title><country></country><date>12-16-2026</date>"
    "<time>All Day</time><impact>Holiday</impact><forecast></forecast>"
    "<previous></previous></event>\n"
    "<event><title>Huge Hour</title><country>CHF</country><date>12-16-2026</date>"
    "<time>99999999999:59pm</time><impact>High</impact><forecast></forecast>"
    "<previous></previous></event>\n"
    "<event><title>Negative Hour</title><country>AUD</country><date>12-16-2026</date>"
    "<time>-99999999999:00</time><impact>Medium</impact><forecast></forecast>"
    "<previous></previous></event>\n"
    "<event><title>Short Date</title><country>CAD</country><date>12-16-26</date>"
    "<time>25:75</time><impact>Low</impact><forecast></forecast>"
    "<previous></previous></event>\n"
    "<event><title>Lower Case</title><country>NZD</country><date>12-14-2026</date>"
    "<time>12:00pm</time><impact>low</impact><forecast></forecast>"
    "<previous></previous></event>\n"
    "<event><title>Shifted</title><country>USD</country><date> 12-14-2026</date>"
    "<time>9:45pm</time><impact>High</impact><forecast></forecast>"
    "<previous></previous></event>\n"
    "<event><title>Year End</title><country>EUR</country><date>12-31-2026</date>"
    "<time>11:55pm</time><impact>High</impact></event>\n"
    "<event><title>New Year</title><country>GBP</country><date>01-01-2027</date>"
    "<time>12:10am</time><impact>Medium</impact></event>\n"
    "<event><title>Leap Day</title><country>JPY</country><date>02-29-2028</date>"
    "<time>11:50pm</time><impact>High</impact></event>\n"
    "<event><title>No Such Day</title><country>USD</country><date>02-29-2027</date>"
    "<time>12:05am</time><impact>High</impact></event>\n"
    "<event><title>Month Thirteen</title><country>USD</country><date>13-01-2026</date>"
    "<time>12:05am</time><impact>High</impact></event>\n"
    "</weeklyevents>\n"
    "<event>";

constexpr std::size_t calendarEvents = 16;

quillon::EventList parsedList() {
  quillon::EventList events;
  quillon::parseCalendar(std::string(calendarText), events);
  check(events.size() == calendarEvents, "the fixed calendar has all its events");
  bool hugeHour = false;
  bool negativeHour = false;
  for (const quillon::CalendarEvent& event : events) {
    hugeHour = hugeHour || event.hour == int32Max;
    negativeHour = negativeHour || event.hour == int32Min;
  }
  check(hugeHour && negativeHour, "the fixed calendar has hours at both 32-bit limits");
  return events;
}

const quillon::EventList& indexedList() {
  static const quillon::EventList list = [] {
    quillon::EventList events = parsedList();
    check(events.buildIndex() && events.index() != nullptr, "the fixed calendar is indexed");
    return events;
  }();
  return list;
}

const quillon::EventList& unindexedList() {
  static const quillon::EventList list = parsedList();
  return list;
}

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }

  std::uint32_t word() {
    std::uint32_t value = 0;
    for (int shift = 0; shift < 32; shift += 8) value |= std::uint32_t{byte()} << shift;
    return value;
  }

  // The bytes up to the next NUL or the end, in a heap block of exactly that size plus the
  // NUL, so a read past the text's end is caught.
  std::vector<char> text() {
    std::vector<char> bytes;
    while (at_ < size_ && data_[at_] != 0) bytes.push_back(static_cast<char>(data_[at_++]));
    if (at_ < size_) ++at_;
    std::vector<char> exact(bytes.size() + 1, '\0');
    if (!bytes.empty()) std::memcpy(exact.data(), bytes.data(), bytes.size());
    return exact;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

std::int32_t minutesFor(unsigned mode, std::uint32_t raw) {
  switch (mode & 3U) {
    case 0:
      return static_cast<std::int32_t>(raw);
    case 1:
      return static_cast<std::int16_t>(raw & 0xffffU);
    case 2:
      return int32Min;
    default:
      return int32Max;
  }
}

void printText(const char* label, const char* text) {
  if (text == nullptr) {
    std::fprintf(stderr, "  %s: null\n", label);
    return;
  }
  std::fprintf(stderr, "  %s: \"", label);
  for (const char* at = text; *at != '\0'; ++at) {
    const auto value = static_cast<unsigned char>(*at);
    if (value >= 0x20 && value < 0x7f && *at != '"' && *at != '\\') {
      std::fputc(*at, stderr);
    } else {
      std::fprintf(stderr, "\\x%02x", value);
    }
  }
  std::fprintf(stderr, "\"\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const quillon::EventList& events = indexedList();
  const quillon::EventList& walked = unindexedList();
  Input input(data, size);
  const unsigned flags = input.byte();
  const std::int32_t minutesBefore = minutesFor(flags >> 3, input.word());
  const std::int32_t minutesAfter = minutesFor(flags >> 5, input.word());
  std::vector<char> timeBytes = input.text();
  std::vector<char> currencyBytes = input.text();
  std::vector<char> importanceBytes = input.text();
  const bool nullsAllowed = (flags & 0x80U) != 0;
  const char* timeText = nullsAllowed && (flags & 1U) != 0 ? nullptr : timeBytes.data();
  const char* currencies = nullsAllowed && (flags & 2U) != 0 ? nullptr : currencyBytes.data();
  const char* importance = nullsAllowed && (flags & 4U) != 0 ? nullptr : importanceBytes.data();

  const quillon::QueryTime parsed = quillon::parseQueryTime(timeText);
  const quillon::reference::PlainMoment moment = quillon::reference::plainMoment(timeText);
  check(parsed.year == moment.year && parsed.month == moment.month && parsed.day == moment.day &&
            parsed.hour == moment.hour && parsed.minute == moment.minute,
        "parseQueryTime");

  const bool got =
      quillon::isNearEvent(events, timeText, currencies, importance, minutesBefore, minutesAfter);
  const bool gotWalking =
      quillon::isNearEvent(walked, timeText, currencies, importance, minutesBefore, minutesAfter);
  const bool expected = quillon::reference::plainIsNear(events, timeText, currencies, importance,
                                                        minutesBefore, minutesAfter);
  if (got != expected || gotWalking != expected) {
    std::fprintf(stderr, "isNearEvent answered %d through the index and %d walking, expected %d\n",
                 got ? 1 : 0, gotWalking ? 1 : 0, expected ? 1 : 0);
    printText("timeText", timeText);
    printText("currencies", currencies);
    printText("importance", importance);
    std::fprintf(stderr, "  minutesBefore %d, minutesAfter %d\n", minutesBefore, minutesAfter);
    fail("isNearEvent");
  }
  return 0;
}
