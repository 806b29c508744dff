#pragma once
// One HTTP/1.0 GET of the week's calendar. Every handle opened is closed, last
// opened first, when the download ends, whatever the outcome.
//
// Only a whole body with status 200 counts as a calendar: any other status (a part of the body,
// 206, included), a response that is not HTTP, Content-Length headers that disagree or are no
// number, a body cut before its announced length, one over the size limit, or an attempt that
// runs past its deadline is a failure, shown with the message of the step it happened in.
// Nothing here throws or allocates but the text itself, grown without throwing.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "newsfilter/calendar_text.h"
#include "newsfilter/download_failure.h"
#include "platform/internet_client.h"
#include "platform/local_clock.h"
#include "platform/message_box.h"

namespace quillon {

// Real calendars are well under 1 MiB; a larger body ends the download as a failed read, so an
// endless or enormous response cannot exhaust the host's memory.
inline constexpr std::size_t maxCalendarBytes = std::size_t{8} << 20;
// However the server behaves, an attempt gives up this long after it started.
inline constexpr std::uint32_t attemptMilliseconds = 2 * 60 * 1000;

inline constexpr char16_t calendarAgent[] = u"Mozilla/4.0 (compatible; )";
inline constexpr char16_t calendarPath[] = u"/ffcal_week_this.xml";
inline constexpr char16_t calendarHeader[] = u"Content-Type: application/x-www-form-urlencoded\r\n";
inline constexpr std::uint16_t calendarPort = 80;
inline constexpr std::size_t readBufferBytes = 4096;

class CalendarDownload {
 public:
  // `report` shows the failure message; null shows nothing.
  CalendarDownload(const platform::InternetMethods& internet,
                   const platform::LocalClockMethods& clock,
                   const platform::MessageBoxMethods* report)
      : internet_(internet), clock_(clock), report_(report) {}
  CalendarDownload(const CalendarDownload&) = delete;
  CalendarDownload& operator=(const CalendarDownload&) = delete;
  ~CalendarDownload() { closeAll(); }

  // The body, up to its first zero byte, appended to `text`; false after a failure has been
  // reported and the handles closed. A shortage of memory fails without a message.
  bool fetch(const char16_t* server, CalendarText& text) noexcept;

  // Ends a download whose body is no calendar after all: reports `failure`, closes the handles.
  bool fail(DownloadFailure failure) noexcept;

  // Whether a failure was reported with a message that the user was shown.
  bool reported() const noexcept { return reported_; }

  // The failure that ended the download; none after a success or a shortage of memory.
  std::optional<DownloadFailure> failure() const noexcept { return failure_; }

  // The status of the response, once one was sent back; 0 before that, or when the response
  // had no readable status line.
  std::uint32_t status() const noexcept { return status_; }

 private:
  bool keep(platform::InternetHandle handle) noexcept;
  bool expired() const noexcept;
  // Fails with `failure` unless the step succeeded within the deadline.
  bool step(bool succeeded, DownloadFailure failure) noexcept;
  // Ends the download without a message: memory ran short.
  bool failQuietly() noexcept;
  bool readBody(CalendarText& text, std::int64_t announced) noexcept;
  void closeAll() noexcept;

  const platform::InternetMethods& internet_;
  const platform::LocalClockMethods& clock_;
  const platform::MessageBoxMethods* report_;
  platform::InternetHandle handles_[3] = {};  // internet, connection, request
  int opened_ = 0;
  std::uint64_t deadline_ = 0;
  bool reported_ = false;
  std::optional<DownloadFailure> failure_;
  FailureMessage message_;  // the text shown, kept for as long as the download
  std::uint32_t status_ = 0;
};

}  // namespace quillon
