#pragma once
// Imported events written as a weekly document of the feed's shape, each text in a CDATA
// section (a text holding "]]>" as it stands), which the library reads back exactly as given.

#include <optional>
#include <string>
#include <vector>

#include "calendar/calendar_failure.h"
#include "calendar/import_event.h"

namespace quillon::calendar {

// The document's first bytes and its last: a declaration and the root's opening, its closing.
inline constexpr std::string_view writtenHead =
    "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<weeklyevents>\n";
inline constexpr std::string_view writtenTail = "\n</weeklyevents>\n";

// One event's element: "<event>", one element per field of the field table, "</event>", each
// on a line of its own.
std::string eventElement(const ImportEvent& event);

// The document of the events, in the order given; a failure (textNotWritable, naming the
// event by its line) when the library would not read a text of one back unchanged, and
// tooManyWeekEvents or weekTooLarge past the library's limits.
struct WrittenDocument {
  std::optional<std::string> document;
  std::optional<CalendarFailure> failure;
};
WrittenDocument writeWeekDocument(const std::vector<ImportEvent>& events);

}  // namespace quillon::calendar
