// The overloads that take a copy of a text the caller keeps, for the probe, the tests and the
// benchmarks. A file of their own, so that a library whose refresh moves its downloaded text
// in links none of them.
#include <optional>
#include <string_view>
#include <utility>

#include "newsfilter/calendar_event.h"
#include "newsfilter/calendar_text.h"
#include "newsfilter/event_list.h"

namespace quillon {

namespace {

// The text up to its first NUL, as a CalendarText; false when memory is short.
bool copyToFirstNul(std::string_view text, CalendarText& copy) noexcept {
  return copy.append(text.data(), text.substr(0, text.find('\0')).size());
}

}  // namespace

std::optional<std::string_view> EventList::keepDocument(std::string_view text) noexcept {
  CalendarText copy;
  if (!copyToFirstNul(text, copy)) return std::nullopt;
  return keepDocument(std::move(copy));
}

bool parseCalendar(std::string_view text, EventList& list) noexcept {
  CalendarText copy;
  if (!copyToFirstNul(text, copy)) return false;
  return parseCalendar(std::move(copy), list);
}

}  // namespace quillon
