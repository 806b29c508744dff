// The exports of Quillon. No failure crosses them as an exception: the store and the query
// report failures in their results and throw nothing. The query runs inside the store's
// non-throwing read, so it is declared noexcept itself; the catch-alls guard the rest.
#include "include/quillon.h"
#include "newsfilter/calendar_store.h"
#include "newsfilter/news_query.h"

#ifndef QUILLON_CALENDAR_HOST
#error "QUILLON_CALENDAR_HOST names the calendar host; the build sets it from CALENDAR_HOST"
#endif

namespace {
// Built, with an empty list, by the first export call rather than at load.
quillon::CalendarStore& calendar() {
  static quillon::CalendarStore store{{.clock = platform::defaultLocalClock,
                                       .internet = platform::defaultInternet,
                                       .messageBox = platform::defaultMessageBox,
                                       .server = u"" QUILLON_CALENDAR_HOST,
                                       .threadSlots = platform::defaultThreadSlots}};
  return store;
}
}  // namespace

extern "C" {

void QUILLON_CALL Initialize(void) {
  try {
    calendar().initialize();
  } catch (...) {
  }
}

int QUILLON_CALL IsNearEvent(const char* timeText, const char* currencies, const char* importance,
                             int minutesBefore, int minutesAfter) {
  try {
    return calendar().readEvents([&](const quillon::EventList* events) {
      return events != nullptr && quillon::isNearEvent(*events, timeText, currencies, importance,
                                                       minutesBefore, minutesAfter)
                 ? 1
                 : 0;
    });
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
