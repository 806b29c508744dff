#pragma once
// One event of an import, as read from a row of a CSV file: its texts as the library will read
// them from the weekly document it is written into (document_writer.h), its day and its time of
// day, and where it was read.

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "calendar/feed_clock.h"
#include "calendar/week.h"
#include "newsfilter/calendar_fields.h"

namespace quillon::calendar {

struct ImportEvent {
  // In the order of the field table (calendarTexts): title, country, date, time, impact,
  // forecast, previous, and whatever field is added there. `date` is written MM-DD-YYYY and
  // `time` as the feed writes one (8:30am), or "All Day".
  std::array<std::string, calendarTexts.size()> texts;
  Day day = 0;
  std::optional<ClockTime> clock;  // none: an all-day event
  std::size_t line = 0;            // the line of its file it was read from, counted from 1
};

// The text an all-day event's time is written as.
inline constexpr std::string_view allDayTime = "All Day";

}  // namespace quillon::calendar
