#pragma once
// One HTTP/1.0 GET of the week's calendar. Every handle opened is closed, last
// opened first, when the download ends, whatever the outcome.
#include <cstddef>
#include <optional>
#include <string>

#include "platform/internet_client.h"
#include "platform/message_box.h"

namespace quillon {

// Real calendars are under 1 MiB; a larger body ends the download as a failed
// read, so an endless or enormous response cannot exhaust the host's memory.
inline constexpr std::size_t maxCalendarBytes = std::size_t{64} << 20;

inline constexpr char16_t calendarAgent[] = u"Mozilla/4.0 (compatible; )";
inline constexpr char16_t calendarPath[] = u"/ffcal_week_this.xml";
inline constexpr char16_t calendarHeader[] = u"Content-Type: application/x-www-form-urlencoded\r\n";
inline constexpr std::uint16_t calendarPort = 80;
inline constexpr std::size_t readBufferBytes = 4096;

class CalendarDownload {
 public:
  CalendarDownload(const platform::InternetMethods& internet,
                   const platform::MessageBoxMethods& messageBox)
      : internet_(internet), messageBox_(messageBox) {}
  CalendarDownload(const CalendarDownload&) = delete;
  CalendarDownload& operator=(const CalendarDownload&) = delete;
  ~CalendarDownload() { closeAll(); }

  // The whole body, or nothing after the failure has been shown to the user.
  // Running out of memory throws std::bad_alloc; the handles still get closed.
  std::optional<std::string> fetch(const char16_t* server);

 private:
  bool keep(platform::InternetHandle handle);
  std::optional<std::string> fail(const char* message);
  bool readBody(std::string& text);
  void closeAll() noexcept;

  const platform::InternetMethods& internet_;
  const platform::MessageBoxMethods& messageBox_;
  platform::InternetHandle handles_[3] = {};  // internet, connection, request
  int opened_ = 0;
};

}  // namespace quillon
