#pragma once
// The calendar's path read again by the checker, with the library's own download, extraction
// and reading rules linked in, so that what it finds is what Quillon.dll found: the same GET
// to the same host, the same refusals, the same events.
#include <cstdint>
#include <optional>
#include <string>

#include "newsfilter/download_failure.h"
#include "newsfilter/event_list.h"

namespace checker {

struct CalendarReading {
  // Why the library would refuse the answer, when it would; none when it keeps the events.
  std::optional<quillon::DownloadFailure> failure;
  std::string libraryMessage;     // the library's message for that failure, as it shows it
  bool memoryShort = false;       // the download or the extraction ran out of memory
  std::uint32_t status = 0;       // the answer's status; 0 before one, or without a status line
  std::uint32_t sendError = 0;    // WinINet's error of a send that failed
  std::string unreadBody;         // the start of a body other than 200's
  std::size_t calendarBytes = 0;  // of a 200's body, up to its first zero byte
  quillon::EventList events;      // what the library keeps of a 200's body
};

// One GET of http://SERVER/ffcal_week_this.xml, read as the library's refresh reads it.
CalendarReading readCalendar(const char16_t* server);

}  // namespace checker
