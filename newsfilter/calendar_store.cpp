#include "newsfilter/calendar_store.h"

#include <new>
#include <utility>

#include "newsfilter/calendar_download.h"
#include "newsfilter/calendar_event.h"

namespace quillon {

std::shared_ptr<const EventList> CalendarStore::events() const {
  const std::lock_guard hold(publishGuard_);
  return current_;
}

void CalendarStore::publish(std::shared_ptr<const EventList> list) {
  std::shared_ptr<const EventList> previous;
  {
    const std::lock_guard hold(publishGuard_);
    previous = std::exchange(current_, std::move(list));
  }
  // The previous list, if no query still reads it, is destroyed out here.
}

void CalendarStore::initialize() noexcept {
  try {
    // An unknown local time gives no day to compare, so nothing is refreshed.
    const int today = platform_.clock()->dayOfMonth();
    if (today == 0 || lastRefreshDay() == today) return;
    // A caller that finds a refresh under way returns at once rather than
    // wait for a download, or for a failure message, on another thread.
    const std::unique_lock refreshing(refreshGuard_, std::try_to_lock);
    if (!refreshing.owns_lock() || lastRefreshDay() == today) return;
    // Remembered first, so a failed download is not retried until another day.
    lastRefreshDay_.store(today, std::memory_order_release);
    publish(nullptr);
    refresh();
  } catch (...) {
    // Out of memory while the text was gathered: the list stays empty.
  }
}

void CalendarStore::refresh() {
  CalendarDownload download(*platform_.internet(), *platform_.messageBox());
  std::optional<std::string> text = download.fetch(platform_.server);
  if (!text) return;
  auto list = std::make_shared<EventList>();
  try {
    parseCalendar(std::move(*text), *list);
  } catch (const std::bad_alloc&) {
    // Extraction stops here; the events appended so far are kept.
  }
  publish(std::move(list));
}

}  // namespace quillon
