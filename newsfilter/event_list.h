#pragma once
// The calendar records in document order, together with the documents their texts view and,
// once built, their index by time (event_index.h).
//
// Nothing here throws: storage that cannot be had is reported, and the list stays as it was.

#include <cstddef>
#include <optional>
#include <string_view>

#include "newsfilter/calendar_event.h"
#include "newsfilter/calendar_text.h"
#include "newsfilter/event_index.h"
#include "newsfilter/growable_array.h"

namespace quillon {

class EventList {
 public:
  using const_iterator = const CalendarEvent*;

  EventList() = default;
  EventList(const EventList&) = delete;
  EventList& operator=(const EventList&) = delete;
  // Moving keeps the records' texts where they are, so views stay valid.
  EventList(EventList&& other) noexcept;
  EventList& operator=(EventList&& other) noexcept;
  ~EventList() { clear(); }

  // Keeps a text for as long as the list holds records, followed by documentPadding zero
  // bytes, and returns a view of the kept bytes; nothing when memory is short (the text is
  // then dropped). A CalendarText is kept whole, so it must hold no zero byte (a download's
  // text ends before the body's first); a text of any other kind is kept up to its first NUL.
  std::optional<std::string_view> keepDocument(CalendarText text) noexcept;
  std::optional<std::string_view> keepDocument(std::string_view text) noexcept;

  // Room for `count` more records, so that as many appends cannot fail; false when memory is
  // short.
  bool reserveMore(std::size_t count) noexcept;
  // False, appending nothing, when memory is short.
  bool append(const CalendarEvent& event) noexcept { return events_.push(event); }
  // A new record at the end, for the caller to fill every field of in place; null when memory
  // is short.
  CalendarEvent* appendUnset() noexcept { return events_.extend(); }
  // The records from `index` on, for a parse that appended them unset and fills them later, in
  // place; valid until the list next grows.
  CalendarEvent* unsetRecords(std::size_t index) noexcept { return events_.data() + index; }

  // Keeps the first `size` records, for a parse that could not append all of its own.
  void truncate(std::size_t size) noexcept {
    events_.truncate(size);
    index_.clear();
  }

  // Drops the document kept last, for a parse that could not append its records.
  void forgetLastDocument() noexcept;

  // Drops every record and every kept document.
  void clear() noexcept;

  // Orders the records as they stand now by time, for the query; false when memory is short.
  // Records appended later are not in it: the list is then unindexed until built again.
  bool buildIndex() noexcept { return index_.build(events_.data(), events_.size()); }
  // The index of exactly these records; null when it was not built since the list changed.
  const EventIndex* index() const noexcept {
    return index_.covers(events_.size()) ? &index_ : nullptr;
  }

  bool empty() const noexcept { return events_.empty(); }
  std::size_t size() const noexcept { return events_.size(); }
  const_iterator begin() const noexcept { return events_.begin(); }
  const_iterator end() const noexcept { return events_.end(); }

 private:
  // Each document is kept in a node of its own, so its bytes never move once views of them
  // are handed out.
  struct KeptDocument {
    KeptDocument* next;
    CalendarText text;
  };

  GrowableArray<CalendarEvent> events_;
  KeptDocument* documents_ = nullptr;
  EventIndex index_;
};

}  // namespace quillon
