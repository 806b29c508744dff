#pragma once
// The checker's own reading of the calendar said in words: what came back and what the library
// keeps of it, and which event explains an IsNearEvent that answered 1.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tools/host_harness/calendar_reading.h"

namespace checker {

struct NearQuestion {
  std::string moment, currencies, importance;
  int minutesBefore = 0, minutesAfter = 0;
};

// The text as one printable line of at most `limit` bytes, "..." after a cut: printable ASCII
// as it is, each run of blanks and control bytes as one blank (none at either end), any other
// byte as '?'. Nothing a server sent reaches the console as a control byte.
std::string printableLine(std::string_view text, std::size_t limit);

// What the reading found, a line each; `host` is the calendar host the library asks.
std::vector<std::string> describeReading(const CalendarReading& reading, std::string_view host);

// The first event of the reading that passes the query's four tests, named; or that none does.
std::string explainNearAnswer(const CalendarReading& reading, const NearQuestion& question);

}  // namespace checker
