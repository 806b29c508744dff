/*
 * Owns the kept documents as a linked list, newest first, so the last one can be dropped without
 * touching the others.
 */
#include "newsfilter/event_list.h"

#include <cstring>
#include <new>
#include <utility>

namespace quillon {

EventList::EventList(EventList&& other) noexcept
    : events_(std::move(other.events_)),
      documents_(std::exchange(other.documents_, nullptr)),
      index_(std::move(other.index_)) {}

EventList& EventList::operator=(EventList&& other) noexcept {
  if (this != &other) {
    // Frees this list's own documents before the pointer to them is overwritten.
    clear();
    events_ = std::move(other.events_);
    documents_ = std::exchange(other.documents_, nullptr);
    index_ = std::move(other.index_);
  }
  return *this;
}

std::optional<std::string_view> EventList::keepDocument(CalendarText text) noexcept {
  if (!text.reserve(text.size() + documentPadding)) return std::nullopt;
  // The zeros lie past size(), so the returned view leaves them out.
  std::memset(text.data() + text.size(), 0, documentPadding);
  auto* kept = new (std::nothrow) KeptDocument{documents_, std::move(text)};
  if (kept == nullptr) return std::nullopt;
  documents_ = kept;
  return std::string_view(kept->text.data(), kept->text.size());
}

bool EventList::reserveMore(std::size_t count) noexcept {
  return events_.reserve(events_.size() + count);
}

void EventList::forgetLastDocument() noexcept {
  // The next pointer is read before the head is replaced, and the old head is what gets deleted.
  if (documents_ != nullptr) delete std::exchange(documents_, documents_->next);
}

void EventList::clear() noexcept {
  events_.clear();
  // The index holds positions in events_, so it goes with them.
  index_.clear();
  while (documents_ != nullptr) delete std::exchange(documents_, documents_->next);
}

}  // namespace quillon
