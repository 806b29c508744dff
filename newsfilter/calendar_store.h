#pragma once
// The process-wide calendar: the events of the last successful refresh, renewed once per local
// date (year, month and day), and retried with a back-off on that date while refreshes fail.
//
// Queries read an immutable snapshot of the list, so they never see a list being filled and
// never wait for a download; they read it without a lock (published_events.h). Only a successful
// refresh replaces the list: during a download and after a failure, queries go on reading the last
// good one (its events carry their own dates, so an old week never matches this week's moments).
// Before any success there is no list.
#include <atomic>
#include <cstdint>

#include "newsfilter/published_events.h"
#include "newsfilter/shared_event_list.h"
#include "newsfilter/spin_lock.h"
#include "platform/internet_client.h"
#include "platform/local_clock.h"
#include "platform/message_box.h"
#include "platform/thread_slot.h"

namespace quillon {

struct CalendarPlatform {
  const platform::LocalClockMethods* (*clock)();
  const platform::InternetMethods* (*internet)();
  const platform::MessageBoxMethods* (*messageBox)();
  const char16_t* server;
  // Per-thread values for the queries' reading slots; null reads through counted references.
  const platform::ThreadSlotMethods* (*threadSlots)() = nullptr;
};

class CalendarStore {
 public:
  explicit CalendarStore(CalendarPlatform platform)
      : platform_(platform),
        published_(platform.threadSlots != nullptr ? platform.threadSlots() : nullptr) {}
  CalendarStore(const CalendarStore&) = delete;
  CalendarStore& operator=(const CalendarStore&) = delete;

  // Refreshes on the first call, then on the first call of another local date (the 5th of a
  // later month is another date), and, while that date's refreshes fail, on the first call
  // after each wait of the retry schedule. Only the first failure of a date is shown.
  // Otherwise only reads the clocks.
  void initialize() noexcept;

  // `read(events)` with the events as they stand now, its result: null before the first
  // successful refresh; afterwards the indexed list of the last successful refresh, which holds
  // at least one event (a refresh that finds none fails). The list stays whole until `read`
  // returns; reading takes no lock and writes only the calling thread's own slot (a thread that
  // can have no slot reads through a counted reference instead: published_events.h).
  template <class Read>
  auto readEvents(Read&& read) const noexcept {
    return published_.read(read);
  }

  // The same list, as a counted reference that keeps it beyond one call.
  SharedEventList events() const noexcept { return published_.hold(); }

  // Replaced lists that a query still read when they were replaced, not yet freed.
  std::size_t listsAwaitingRelease() const noexcept { return published_.retiredCount(); }
  // Threads that hold a reading slot.
  std::size_t readerSlotsTaken() const noexcept { return published_.slotsTaken(); }

  // The local date of the last refresh attempt; all zeros before the first.
  platform::LocalDate lastRefreshDate() const noexcept;

 private:
  enum class Outcome { refreshed, failed };
  Outcome refresh(const platform::MessageBoxMethods* report, bool& reported) noexcept;
  // Whether today's next attempt is due; updates the date's state. Called under refreshGuard_.
  bool attemptDue(std::uint64_t today, std::uint64_t now) noexcept;

  CalendarPlatform platform_;
  // Local dates as dateKey() packs them, so that one load compares year, month and day.
  std::atomic<std::uint64_t> lastRefreshDate_{0};
  std::atomic<std::uint64_t> refreshedDate_{0};  // the date whose refresh succeeded; 0: none
  SpinLock refreshGuard_;  // one refresh at a time; only ever tried, never waited on
  // Today's failed attempts; kept under refreshGuard_.
  int failuresToday_ = 0;
  bool failureShownToday_ = false;
  std::uint64_t lastAttemptStart_ = 0;
  PublishedEvents published_;  // written under refreshGuard_
};

}  // namespace quillon
