// The input bytes are the calendar text. parseCalendar must append one record per "<event>"
// in the text up to its first NUL (up to the cap), each record's numbers must follow the date
// and time rules (fixed byte positions, "pm" directly after the minutes, "am" only for the
// midnight hour 12), and a second parse into the same list must leave the first records
// intact. On inputs of at most 4 KiB every field of every record is also compared with the
// plain reference extraction, which searches each field afresh over the whole text
// (quadratic, hence the size cut).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_checks.h"
#include "newsfilter/calendar_event.h"
#include "newsfilter/calendar_fields.h"
#include "newsfilter/event_list.h"
#include "tests/support/record_compare.h"
#include "tests/support/reference_extraction.h"

namespace {

using quillon::CalendarEvent;
using quillon::fuzz::check;
using quillon::fuzz::fail;

constexpr std::size_t referenceLimit = 4096;

[[noreturn]] void failRecord(std::size_t index, std::string_view what, const std::string& got,
                             const std::string& expected) {
  std::fprintf(stderr, "record %zu: %.*s differs\n  library:  %s\n  expected: %s\n", index,
               static_cast<int>(what.size()), what.data(), got.c_str(), expected.c_str());
  fail("a record differs");
}

// The numbers from the record's own texts, by the plain rules.
void checkNumbers(std::size_t index, const CalendarEvent& event) {
  const auto expected = quillon::reference::numbersFor(event.date, event.time);
  for (std::size_t number = 0; number < quillon::calendarNumbers.size(); ++number) {
    if (event.*quillon::calendarNumbers[number].member != expected[number]) {
      failRecord(index, quillon::calendarNumbers[number].name, quillon::compare::describe(event),
                 std::to_string(expected[number]));
    }
  }
}

void compareWithReference(std::size_t index, const CalendarEvent& got,
                          const quillon::reference::ReferenceEvent& expected) {
  const std::string_view differs = quillon::compare::firstDifference(got, expected);
  if (!differs.empty()) {
    failRecord(index, differs, quillon::compare::describe(got),
               quillon::compare::describe(expected));
  }
}

// Occurrences of "<event>" in the text up to its first NUL, up to the cap; they cannot overlap.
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
  check(quillon::parseCalendar(text, list), "parseCalendar ran out of memory");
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
  check(quillon::parseCalendar(text, list), "the second parse ran out of memory");
  check(list.size() == 2 * expectedCount, "records of a second parse appended");
  const CalendarEvent* first = list.begin();
  const CalendarEvent* second = list.begin() + expectedCount;
  for (index = 0; index < expectedCount; ++index) {
    compareWithReference(index, first[index], reference[index]);
    check(quillon::compare::firstDifference(first[index], second[index]).empty(),
          "second parse gives the same records");
  }
  return 0;
}
