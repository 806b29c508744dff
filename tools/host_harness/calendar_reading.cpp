#include "tools/host_harness/calendar_reading.h"

#include <utility>

#include "newsfilter/calendar_download.h"
#include "newsfilter/calendar_event.h"
#include "platform/local_clock.h"
#include "tools/host_harness/observed_internet.h"

namespace checker {

namespace {

void refuse(CalendarReading& reading, quillon::DownloadFailure failure) {
  reading.failure = failure;
  reading.libraryMessage = quillon::failureMessage(failure, reading.status).text;
}

}  // namespace

// As quillon::CalendarStore's refresh: the download, then the extraction, and a calendar of
// no events refused. Nothing is shown in a box: the checker says it in words.
CalendarReading readCalendar(const char16_t* server) {
  CalendarReading reading;
  ObservedAnswer observed;
  quillon::CalendarText text;
  {
    quillon::CalendarDownload download(observedInternet(observed), *platform::defaultLocalClock(),
                                       nullptr);
    const bool fetched = download.fetch(server, text);
    reading.status = download.status();
    if (!fetched) {
      reading.sendError = observed.sendError;
      reading.unreadBody = std::move(observed.unreadBody);
      if (download.failure()) {
        refuse(reading, *download.failure());
      } else {
        reading.memoryShort = true;
      }
      return reading;
    }
  }
  reading.calendarBytes = text.size();
  if (!quillon::parseCalendar(std::move(text), reading.events)) {
    reading.memoryShort = true;
  } else if (reading.events.empty()) {
    refuse(reading, quillon::DownloadFailure::noEvents);
  }
  return reading;
}

}  // namespace checker
