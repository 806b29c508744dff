#pragma once
// Calendars of history for the query benchmarks: the fixture week's events carried over two
// years, as a strategy tester reads them through the relay. Each text is built once.
#include <string>

namespace bench {

enum class History {
  // The fixture week 104 times, each copy a week before the next, the last the fixture's own
  // week: 15,600 events, about 2.9 MB, the shape of two real years.
  weeks104,
  // 65,536 events, the calendar's limit, spread evenly over the 730 days of 2025 and 2026,
  // each a fixture event in turn (its title, country, time, impact, forecast and previous) on
  // its own date: about 90 a day.
  events65536,
  // The same events with title (cut to four characters), country, date, time and impact only,
  // so that the text (about 7.9 MB) is one the download still takes.
  compact65536,
};

// "weeks104", "events65536", "compact65536".
const char* historyName(History history);

// Empty when the fixture cannot be read.
const std::string& historyDocument(History history);

}  // namespace bench
