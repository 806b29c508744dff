#pragma once
// The process-wide calendar: the events of the last refresh, renewed at most
// once per local day of the month.
//
// Queries read an immutable snapshot of the list, so they never see a list
// being emptied or filled and never wait for a download; a refresh publishes
// the empty list before it downloads and the new list once it is parsed.
#include <atomic>
#include <memory>
#include <mutex>

#include "newsfilter/event_list.h"
#include "platform/internet_client.h"
#include "platform/local_clock.h"
#include "platform/message_box.h"

namespace quillon {

struct CalendarPlatform {
  const platform::LocalClockMethods* (*clock)();
  const platform::InternetMethods* (*internet)();
  const platform::MessageBoxMethods* (*messageBox)();
  const char16_t* server;
};

class CalendarStore {
 public:
  explicit CalendarStore(CalendarPlatform platform) : platform_(platform) {}
  CalendarStore(const CalendarStore&) = delete;
  CalendarStore& operator=(const CalendarStore&) = delete;

  // Refreshes on the first call and then on the first call of another local
  // day of the month; otherwise only reads the clock. Never throws.
  void initialize() noexcept;

  // The events as they stand now; null while the list is empty.
  std::shared_ptr<const EventList> events() const;

  int lastRefreshDay() const { return lastRefreshDay_.load(std::memory_order_acquire); }

 private:
  void refresh();
  void publish(std::shared_ptr<const EventList> list);

  CalendarPlatform platform_;
  std::atomic<int> lastRefreshDay_{0};
  std::mutex refreshGuard_;  // one refresh at a time
  mutable std::mutex publishGuard_;
  std::shared_ptr<const EventList> current_;
};

}  // namespace quillon
