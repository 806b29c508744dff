#include "newsfilter/published_events.h"

#include <mutex>
#include <utility>

namespace quillon {

PublishedEvents::PublishedEvents(const platform::ThreadSlotMethods* threadSlots) noexcept
    : threadSlots_(threadSlots) {
  if (threadSlots_ != nullptr) key_ = threadSlots_->create(threadEnded);
}

PublishedEvents::~PublishedEvents() {
  // Gives back the slots of threads that still live (the Windows backend calls threadEnded for
  // them), before the slots themselves go.
  if (key_ != nullptr) threadSlots_->destroy(key_);
  SharedEventList::dropReference(current_.exchange(nullptr));
  while (retired_ != nullptr) {
    SharedEventList::dropReference(std::exchange(retired_, retired_->retiredNext));
  }
}

void PublishedEvents::threadEnded(void* slot) noexcept {
  auto* own = static_cast<ReaderSlot*>(slot);
  own->reading.store(nullptr, std::memory_order_release);
  own->taken.store(false, std::memory_order_release);
}

PublishedEvents::ReaderSlot* PublishedEvents::ownSlot() const noexcept {
  if (key_ == nullptr) return nullptr;
  if (void* own = threadSlots_->get(key_)) return static_cast<ReaderSlot*>(own);
  // The thread's first query: a free slot becomes its own until it ends. A taken slot is only
  // read here, so threads looking for one do not disturb the others' lines.
  for (ReaderSlot& slot : slots_) {
    if (slot.taken.load(std::memory_order_relaxed)) continue;
    bool free = false;
    if (!slot.taken.compare_exchange_strong(free, true, std::memory_order_acquire)) continue;
    if (threadSlots_->set(key_, &slot)) return &slot;
    slot.taken.store(false, std::memory_order_release);
    return nullptr;
  }
  return nullptr;
}

const PublishedEvents::Node* PublishedEvents::enter(ReaderSlot& slot) const noexcept {
  // Noted, then read again: a list replaced in between may already have been passed over by
  // the writer's scan, so the note must name a list that was still current after it was made.
  // Every operation here and in the scan is sequentially consistent, which makes that so.
  const Node* node = current_.load();
  for (;;) {
    slot.reading.store(node);
    const Node* again = current_.load();
    if (again == node) return node;
    node = again;
  }
}

SharedEventList PublishedEvents::hold() const noexcept {
  const std::lock_guard guard(holdGuard_);
  Node* node = current_.load();
  return node != nullptr ? SharedEventList::retained(node) : SharedEventList();
}

void PublishedEvents::publish(SharedEventList list) noexcept {
  Node* previous = nullptr;
  {
    const std::lock_guard guard(holdGuard_);
    previous = current_.exchange(list.releaseReference());
  }
  if (previous != nullptr) {
    previous->retiredNext = retired_;
    retired_ = previous;
  }
  reclaim();
}

bool PublishedEvents::noted(const Node* node) const noexcept {
  for (const ReaderSlot& slot : slots_) {
    if (slot.reading.load() == node) return true;
  }
  return false;
}

void PublishedEvents::reclaim() noexcept {
  Node** link = &retired_;
  while (*link != nullptr) {
    Node* node = *link;
    if (noted(node)) {
      link = &node->retiredNext;
      continue;
    }
    *link = node->retiredNext;
    // A holder's counted reference may keep it a while longer.
    SharedEventList::dropReference(node);
  }
  hasRetired_.store(retired_ != nullptr, std::memory_order_release);
}

std::size_t PublishedEvents::retiredCount() const noexcept {
  std::size_t count = 0;
  for (const Node* node = retired_; node != nullptr; node = node->retiredNext) ++count;
  return count;
}

std::size_t PublishedEvents::slotsTaken() const noexcept {
  std::size_t count = 0;
  for (const ReaderSlot& slot : slots_) count += slot.taken.load() ? 1U : 0U;
  return count;
}

}  // namespace quillon
