#pragma once
// The list that queries read, published by the refresh. A query reads it without a lock and
// writes only a slot of its own thread: before reading it notes the list in its slot, and a
// replaced list is freed only once no slot notes it (hazard pointers, in the style of Michael's
// scheme). A thread takes its slot on its first query and gives it back when it ends, so a
// thread that stops querying holds no list, and a thread that ends holds no slot.
//
// A thread that finds no slot free (more than slotCount query at once for good), or a platform
// without per-thread values, reads through a counted reference taken under a short lock
// instead: slower, the same answers.
#include <atomic>
#include <cstddef>

#include "newsfilter/event_list.h"
#include "newsfilter/shared_event_list.h"
#include "newsfilter/spin_lock.h"
#include "platform/thread_slot.h"

namespace quillon {

class PublishedEvents {
 public:
  static constexpr std::size_t slotCount = 64;

  // `threadSlots` null: every read goes through a counted reference.
  explicit PublishedEvents(const platform::ThreadSlotMethods* threadSlots) noexcept;
  PublishedEvents(const PublishedEvents&) = delete;
  PublishedEvents& operator=(const PublishedEvents&) = delete;
  // No query may run any more: every list is freed, whoever noted it.
  ~PublishedEvents();

  // `read(events)` with the current list (null before the first publish), which stays alive
  // until `read` returns; its result. `read` must not read again on the same thread.
  template <class Read>
  auto read(Read&& read) const noexcept;

  // A counted reference to the current list, for holding it beyond one call.
  SharedEventList hold() const noexcept;

  // Makes `list` current. The writer's side: one thread at a time calls publish and reclaim.
  void publish(SharedEventList list) noexcept;
  // Frees the replaced lists that no query reads any more; publish does it too. Lists that a
  // query still reads wait for a later call.
  void reclaim() noexcept;
  // Whether replaced lists wait for a reclaim.
  bool hasRetired() const noexcept { return hasRetired_.load(std::memory_order_acquire); }

  // What the tests look at: replaced lists not yet freed, and slots taken by threads.
  std::size_t retiredCount() const noexcept;
  std::size_t slotsTaken() const noexcept;

 private:
  using Node = SharedEventList::Node;

  // On a cache line of its own (two, against the neighbouring line's prefetch), so that no
  // other thread's query writes where this one does.
  struct alignas(128) ReaderSlot {
    std::atomic<const Node*> reading{nullptr};  // the list a query reads now
    std::atomic<bool> taken{false};             // by a thread, until it ends
  };

  static void threadEnded(void* slot) noexcept;
  // The calling thread's slot, taken on its first call; null when none can be had.
  ReaderSlot* ownSlot() const noexcept;
  // The current list, noted in `slot` so that it is not freed until the slot forgets it.
  const Node* enter(ReaderSlot& slot) const noexcept;
  bool noted(const Node* node) const noexcept;

  const platform::ThreadSlotMethods* threadSlots_;
  platform::ThreadSlotKey key_ = nullptr;
  mutable ReaderSlot slots_[slotCount];
  std::atomic<Node*> current_{nullptr};  // one reference of its own
  mutable SpinLock holdGuard_;           // between hold's count and publish's swap
  Node* retired_ = nullptr;              // replaced, each with its reference; the writer's
  std::atomic<bool> hasRetired_{false};
};

template <class Read>
auto PublishedEvents::read(Read&& read) const noexcept {
  ReaderSlot* slot = ownSlot();
  if (slot == nullptr) {
    const SharedEventList held = hold();
    return read(held ? &*held : nullptr);
  }
  const Node* node = enter(*slot);
  auto result = read(node != nullptr ? &node->list : nullptr);
  slot->reading.store(nullptr, std::memory_order_release);
  return result;
}

}  // namespace quillon
