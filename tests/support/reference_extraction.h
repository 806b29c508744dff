#pragma once
// The calendar extraction done the slow, obvious way, as a yardstick for the indexed one:
// every field of every event is searched afresh over the whole document, then unwrapped from
// its CDATA section when it is one.

#include <cstdint>
#include <string>
#include <vector>

namespace quillon::reference {

struct ReferenceEvent {
  std::string title, country, date, time, impact, forecast, previous;
  std::int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
};

// One record per "<event>" in the text up to its first NUL, in document order, the first
// maxCalendarEvents of them.
std::vector<ReferenceEvent> extractEvents(const std::string& text);

}  // namespace quillon::reference
