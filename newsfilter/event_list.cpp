#include "newsfilter/event_list.h"

#include <utility>

namespace quillon {

std::string_view EventList::keepDocument(std::string text) {
  if (const std::size_t end = text.find('\0'); end != std::string::npos) text.resize(end);
  documents_.push_front(std::move(text));
  return documents_.front();
}

void EventList::append(const CalendarEvent& event) { events_.push_back(event); }

void EventList::clear() noexcept {
  events_.clear();
  documents_.clear();
}

}  // namespace quillon
