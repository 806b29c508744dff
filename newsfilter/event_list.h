#pragma once
// The calendar records in document order, together with the documents their texts view.

#include <forward_list>
#include <list>
#include <string>
#include <string_view>

#include "newsfilter/calendar_event.h"

namespace quillon {

class EventList {
 public:
  using const_iterator = std::list<CalendarEvent>::const_iterator;

  EventList() = default;
  EventList(const EventList&) = delete;
  EventList& operator=(const EventList&) = delete;
  // Moving keeps the list nodes and the stored strings where they are, so views stay valid.
  EventList(EventList&&) noexcept = default;
  EventList& operator=(EventList&&) noexcept = default;
  ~EventList() = default;

  // Stores the text up to its first NUL for as long as the list holds records, and returns a
  // view of the stored bytes.
  std::string_view keepDocument(std::string text);

  void append(const CalendarEvent& event);

  // Drops every record and every kept document.
  void clear() noexcept;

  bool empty() const noexcept { return events_.empty(); }
  std::size_t size() const noexcept { return events_.size(); }
  const_iterator begin() const noexcept { return events_.begin(); }
  const_iterator end() const noexcept { return events_.end(); }

 private:
  std::list<CalendarEvent> events_;
  // Node-based so a stored string is never moved again after views of it are handed out.
  std::forward_list<std::string> documents_;
};

}  // namespace quillon
