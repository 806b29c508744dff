// The input bytes are the calendar text. parseCalendar must append one record per "<event>"
// in the text up to its first NUL, each record's numbers must follow the date and time rules
// (fixed byte positions, "pm" directly after the minutes, "am" only for the midnight hour 12),
// and a second
// parse into the same list must leave the first records intact. On inputs of at most 4 KiB
// every field of every record is also compared with the plain reference extraction, which
// searches each field afresh over the whole text (quadratic, hence the size cut).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/plain_rules.h"
#include "newsfilter/calendar_event.h"
#include "newsfilter/event_list.h"
#include "tests/support/reference_extraction.h"

namespace {

using quillon::CalendarEvent;
using quillon::fuzz::check;
using quillon::fuzz::fail;
using quillon::fuzz::plainDecimal;
using quillon::fuzz::plainSlice;

constexpr std::size_t referenceLimit = 4096;

struct Numbers {
  std::int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
};

// Month from bytes 0-1, day from 3-4, year from 6-9; all zero below 10 bytes. Hour before the
// first colon, at most two minute bytes after it, plus 12 for "pm" right after the minutes
// when the hour is below 12, hour 0 for "am" there when the hour is 12 (the midnight hour);
// zero below 4 bytes or without a colon.
Numbers plainNumbers(std::string_view date, std::string_view time) {
  Numbers numbers;
  if (date.size() >= 10) {
    numbers.year = plainDecimal(plainSlice(date, 6, 4));
    numbers.month = plainDecimal(plainSlice(date, 0, 2));
    numbers.day = plainDecimal(plainSlice(date, 3, 2));
  }
  if (time.size() >= 4) {
    std::size_t colon = 0;
    while (colon < time.size() && time[colon] != ':') ++colon;
    if (colon < time.size()) {
      numbers.hour = plainDecimal(plainSlice(time, 0, colon));
      numbers.minute = plainDecimal(plainSlice(time, colon + 1, 2));
      const bool suffixFits = time.size() >= colon + 5;
      if (suffixFits && time[colon + 3] == 'p' && time[colon + 4] == 'm' && numbers.hour < 12) {
        numbers.hour += 12;
      } else if (suffixFits && time[colon + 3] == 'a' && time[colon + 4] == 'm' &&
                 numbers.hour == 12) {
        numbers.hour = 0;
      }
    }
  }
  return numbers;
}

// The text's first 160 bytes, escaped where not printable.
void printText(const char* label, std::string_view text) {
  constexpr std::size_t shown = 160;
  std::fprintf(stderr, "  %s (%zu bytes): \"", label, text.size());
  for (const char byte : text.substr(0, shown)) {
    const auto value = static_cast<unsigned char>(byte);
    if (value >= 0x20 && value < 0x7f && byte != '"' && byte != '\\') {
      std::fputc(byte, stderr);
    } else {
      std::fprintf(stderr, "\\x%02x", value);
    }
  }
  std::fprintf(stderr, text.size() > shown ? "\"...\n" : "\"\n");
}

[[noreturn]] void failRecord(std::size_t index, const char* what, std::string_view got,
                             std::string_view expected) {
  std::fprintf(stderr, "record %zu: %s differs\n", index, what);
  printText("library", got);
  printText("expected", expected);
  fail(what);
}

[[noreturn]] void failNumber(std::size_t index, const char* what, std::int32_t got,
                             std::int32_t expected, const CalendarEvent& event) {
  std::fprintf(stderr, "record %zu: %s is %d, expected %d\n", index, what, got, expected);
  printText("date", event.date);
  printText("time", event.time);
  fail(what);
}

void checkNumbers(std::size_t index, const CalendarEvent& event) {
  const Numbers expected = plainNumbers(event.date, event.time);
  if (event.year != expected.year) failNumber(index, "year", event.year, expected.year, event);
  if (event.month != expected.month) {
    failNumber(index, "month", event.month, expected.month, event);
  }
  if (event.day != expected.day) failNumber(index, "day", event.day, expected.day, event);
  if (event.hour != expected.hour) failNumber(index, "hour", event.hour, expected.hour, event);
  if (event.minute != expected.minute) {
    failNumber(index, "minute", event.minute, expected.minute, event);
  }
}

void compareText(std::size_t index, const char* what, std::string_view got,
                 std::string_view expected) {
  if (got != expected) failRecord(index, what, got, expected);
}

void compareWithReference(std::size_t index, const CalendarEvent& got,
                          const quillon::reference::ReferenceEvent& expected) {
  compareText(index, "title", got.title, expected.title);
  compareText(index, "country", got.country, expected.country);
  compareText(index, "date", got.date, expected.date);
  compareText(index, "time", got.time, expected.time);
  compareText(index, "impact", got.impact, expected.impact);
  compareText(index, "forecast", got.forecast, expected.forecast);
  compareText(index, "previous", got.previous, expected.previous);
  check(got.year == expected.year, "year against the reference");
  check(got.month == expected.month, "month against the reference");
  check(got.day == expected.day, "day against the reference");
  check(got.hour == expected.hour, "hour against the reference");
  check(got.minute == expected.minute, "minute against the reference");
}

bool sameRecord(const CalendarEvent& left, const CalendarEvent& right) {
  return left.title == right.title && left.country == right.country && left.date == right.date &&
         left.time == right.time && left.impact == right.impact &&
         left.forecast == right.forecast && left.previous == right.previous &&
         left.year == right.year && left.month == right.month && left.day == right.day &&
         left.hour == right.hour && left.minute == right.minute;
}

// Occurrences of "<event>" in the text up to its first NUL; they cannot overlap.
std::size_t countEvents(std::string_view text) {
  const std::string_view document = text.substr(0, text.find('\0'));
  std::size_t count = 0;
  for (std::size_t at = document.find("<event>");
       at != std::string_view::npos && count < quillon::maxCalendarEvents;
       at = document.find("<event>", at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::size_t expectedCount = countEvents(text);

  quillon::EventList list;
  quillon::parseCalendar(text, list);
  check(list.size() == expectedCount, "one record per <event>");

  std::size_t index = 0;
  for (const CalendarEvent& event : list) checkNumbers(index++, event);

  if (size > referenceLimit) return 0;

  const std::vector<quillon::reference::ReferenceEvent> reference =
      quillon::reference::extractEvents(text);
  check(reference.size() == list.size(), "record count against the reference");
  index = 0;
  for (const CalendarEvent& event : list) {
    compareWithReference(index, event, reference[index]);
    ++index;
  }

  // A second document in the same list: the first records still view their own text.
  quillon::parseCalendar(text, list);
  check(list.size() == 2 * expectedCount, "records of a second parse appended");
  auto first = list.begin();
  auto second = list.begin();
  for (std::size_t skip = 0; skip < expectedCount; ++skip) ++second;
  for (index = 0; index < expectedCount; ++index, ++first, ++second) {
    compareWithReference(index, *first, reference[index]);
    check(sameRecord(*first, *second), "second parse gives the same records");
  }
  return 0;
}
