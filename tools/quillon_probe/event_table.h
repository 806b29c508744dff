#pragma once
// The calendar as the library extracted it, one aligned row per event.

#include <ostream>
#include <string>
#include <vector>

#include "newsfilter/event_list.h"

namespace quillon::probe {

// "#", every text of the field table in its order, then "y-m-d", "h:m" and "minute".
std::vector<std::string> eventTableHeading();

// The heading, then a row per event: its number, its texts as a person reads them (shownCell),
// its date and clock as parsed and its minute of the day. Nothing for an empty list.
void printEventTable(std::ostream& out, const EventList& events);

}  // namespace quillon::probe
