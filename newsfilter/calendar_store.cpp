#include "newsfilter/calendar_store.h"

#include <mutex>
#include <utility>

#include "newsfilter/calendar_download.h"
#include "newsfilter/calendar_event.h"
#include "newsfilter/retry_schedule.h"

namespace quillon {

namespace {

// A known local date as one number, so that a date compares whole in one atomic load: the
// year in the high half, month and day in the low; 0 for an unknown date.
std::uint64_t dateKey(platform::LocalDate date) {
  if (!date.known()) return 0;
  return std::uint64_t{static_cast<std::uint32_t>(date.year)} << 32 |
         (static_cast<std::uint64_t>(date.month) & 0xffff) << 16 |
         (static_cast<std::uint64_t>(date.day) & 0xffff);
}

platform::LocalDate dateOfKey(std::uint64_t key) {
  return {static_cast<std::int32_t>(static_cast<std::uint32_t>(key >> 32)),
          static_cast<std::int32_t>((key >> 16) & 0xffff), static_cast<std::int32_t>(key & 0xffff)};
}

static_assert(std::atomic<std::uint64_t>::is_always_lock_free,
              "the date checked on every call must need no lock");

}  // namespace

platform::LocalDate CalendarStore::lastRefreshDate() const noexcept {
  return dateOfKey(lastRefreshDate_.load(std::memory_order_acquire));
}

bool CalendarStore::attemptDue(std::uint64_t today, std::uint64_t now) noexcept {
  if (today != lastRefreshDate_.load(std::memory_order_acquire)) {
    // A new date refreshes at once, with a clean slate of failures.
    refreshedDate_.store(0, std::memory_order_release);
    failuresToday_ = 0;
    failureShownToday_ = false;
    return true;
  }
  return failuresToday_ > 0 && now - lastAttemptStart_ >= retryDelayMs(failuresToday_);
}

void CalendarStore::initialize() noexcept {
  // A list replaced while a query read it is freed by a later call, once the query is done.
  if (published_.hasRetired()) {
    const std::unique_lock reclaiming(refreshGuard_, std::try_to_lock);
    if (reclaiming.owns_lock()) published_.reclaim();
  }
  const platform::LocalClockMethods& clock = *platform_.clock();
  // An unknown local time gives no date to compare, so nothing is refreshed.
  const std::uint64_t today = dateKey(clock.localDate());
  if (today == 0 || refreshedDate_.load(std::memory_order_acquire) == today) return;
  // A caller that finds a refresh under way returns at once rather than wait for a download,
  // or for a failure message, on another thread.
  const std::unique_lock refreshing(refreshGuard_, std::try_to_lock);
  if (!refreshing.owns_lock() || refreshedDate_.load(std::memory_order_acquire) == today) return;
  const std::uint64_t now = clock.monotonicMilliseconds();
  if (!attemptDue(today, now)) return;
  lastAttemptStart_ = now;
  lastRefreshDate_.store(today, std::memory_order_release);
  // Only the day's first failure is shown: a feed that is down for hours says so once.
  bool reported = false;
  const Outcome outcome = refresh(failureShownToday_ ? nullptr : platform_.messageBox(), reported);
  if (outcome == Outcome::refreshed) {
    refreshedDate_.store(today, std::memory_order_release);
    failuresToday_ = 0;
  } else {
    ++failuresToday_;
    failureShownToday_ = failureShownToday_ || reported;
  }
}

CalendarStore::Outcome CalendarStore::refresh(const platform::MessageBoxMethods* report,
                                              bool& reported) noexcept {
  CalendarDownload download(*platform_.internet(), *platform_.clock(), report);
  CalendarText text;
  const bool fetched = download.fetch(platform_.server, text);
  if (!fetched) {
    reported = download.reported();
    return Outcome::failed;
  }
  // Memory too short for the records fails the attempt; the last good list stays.
  EventList list;
  if (!parseCalendar(std::move(text), list)) return Outcome::failed;
  if (list.empty()) {
    download.fail(DownloadFailure::noEvents);
    reported = download.reported();
    return Outcome::failed;
  }
  // Queries read the list through its index; without memory for it the attempt fails too.
  if (!list.buildIndex()) return Outcome::failed;
  SharedEventList shared = SharedEventList::adopt(list);
  if (!shared) return Outcome::failed;
  published_.publish(std::move(shared));
  return Outcome::refreshed;
}

}  // namespace quillon
