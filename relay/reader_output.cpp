/*
 * Carries a reader's results out on descriptor 1 and brings archive entries in as checked
 * calendars. An entry is read, checked and marked with a problem if it cannot be used; entryFacts
 * then relies on a calendar that passed such a check. No state is kept between calls, so frames go
 * out in the order callers write them.
 */
#include "relay/reader_output.h"

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "calendar/event_fields.h"
#include "calendar/limits.h"
#include "calendar/week.h"

namespace quillon::relay {

void writeFrame(std::string_view frameBytes) {
  // A write may take only part of the bytes, so the loop drops what went out and continues with
  // the rest.
  while (!frameBytes.empty()) {
    // In pieces the C runtime of either platform takes (Windows' counts are 32 bits).
    const auto piece = static_cast<unsigned>(std::min<std::size_t>(frameBytes.size(), 1u << 30));
    const auto written = ::write(1, frameBytes.data(), piece);
    if (written < 0 && errno == EINTR) continue;
    // _Exit runs no destructors or exit handlers, so no later frame can follow one that was cut
    // short.
    if (written <= 0) std::_Exit(exitFailed);
    frameBytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

JsonValue failureJson(const calendar::CalendarFailure& failure) {
  JsonValue json = JsonValue::object({{"kind", std::string(failure.kindName())},
                                      {"group", std::string(failure.groupName())},
                                      {"message", failure.message()}});
  if (failure.event()) json.set("event", *failure.event());
  if (failure.byte()) json.set("byte", *failure.byte());
  return json;
}

std::optional<LoadedEntry> loadEntry(const Directory& archive, std::string_view name) {
  std::optional<std::string> text;
  LoadedEntry entry;
  try {
    text = archive.read(name, calendar::maxCalendarBytes);
  } catch (const StateError& error) {
    // A failed read is kept apart from a missing entry, which gives nullopt.
    entry.problem = error.what();
    return entry;
  }
  if (!text) return std::nullopt;
  entry.calendar = calendar::withOwnFields(calendar::checkCalendar(std::move(*text)));
  if (!entry.calendar.keep) {
    entry.problem = entry.calendar.reason();
  } else if (entry.calendar.dated != entry.calendar.checked.size()) {
    // One undated event refuses the whole entry: with 5 checked and 4 dated, keep is cleared.
    entry.problem = "an event has no date the library reads";
    entry.calendar.keep = false;
  }
  return entry;
}

// Both dates are dereferenced without a test, so the calendar must have them set.
JsonValue entryFacts(const calendar::CheckedCalendar& calendar) {
  return JsonValue::object({{"events", calendar.checked.size()},
                            {"first", calendar::isoDate(*calendar.firstDate)},
                            {"last", calendar::isoDate(*calendar.lastDate)}});
}

std::optional<std::string> readerArgument(const std::vector<std::string>& arguments,
                                          std::string_view name) {
  // A name given last, with no value after it, counts as absent.
  for (std::size_t at = 0; at + 1 < arguments.size(); ++at) {
    if (arguments[at] == name) return arguments[at + 1];
  }
  return std::nullopt;
}

}  // namespace quillon::relay
