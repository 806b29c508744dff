#pragma once
// What a reader writes: its frames on standard output, whole (reader_protocol.h), and the
// engine's failures as JSON.

#include <optional>
#include <string>
#include <string_view>

#include "calendar/calendar_failure.h"
#include "calendar/checked_document.h"
#include "relay/json_value.h"
#include "relay/reader_protocol.h"
#include "relay/state_directory.h"

namespace quillon::relay {

// Writes a frame to standard output; a reader whose output is gone ends.
void writeFrame(std::string_view frameBytes);

// {"kind", "group", "message", "event", "byte"} of an engine failure.
JsonValue failureJson(const calendar::CalendarFailure& failure);

// An archive entry as a reader reads it: checked whole, every event's fields its own; `problem`
// says why it cannot be used when it cannot (it is then not kept).
struct LoadedEntry {
  calendar::CheckedCalendar calendar;
  std::string problem;
};
// Nothing when there is no such entry.
std::optional<LoadedEntry> loadEntry(const Directory& archive, std::string_view name);

// The facts of a kept entry: {"events", "first", "last"}.
JsonValue entryFacts(const calendar::CheckedCalendar& calendar);

// The value of `--name VALUE` among a reader's arguments; nothing when it is not given.
std::optional<std::string> readerArgument(const std::vector<std::string>& arguments,
                                          std::string_view name);

}  // namespace quillon::relay
