#pragma once
// The calendar as the library extracted it, one aligned row per event.

#include <ostream>

#include "newsfilter/event_list.h"

namespace quillon::probe {

// A count line, then the columns #, title, country, date, time, impact (the texts, escaped),
// y-m-d and h:m (the parsed numbers) and minute (of the day).
void printEventTable(std::ostream& out, const EventList& events);

}  // namespace quillon::probe
