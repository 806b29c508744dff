#pragma once
// Where the probe gets the calendar text: a file, standard input, or the calendar host through
// the library's own download code.

#include <optional>
#include <string>

namespace quillon::probe {

// A file read whole, byte for byte, up to quillon::maxCalendarBytes, the library's download
// limit (at most one byte more is read, so an endless input ends there).
struct CalendarFile {
  enum class Status { read, tooLarge, unreadable } status = Status::read;
  std::string text;   // when read
  std::string error;  // otherwise, one line
};

// "-" reads standard input.
CalendarFile readCalendarInput(const std::string& path);

// "8388608 bytes (8 MiB)": the library's download limit, in words.
std::string downloadLimitText();

// "http://<host>/ffcal_week_this.xml", the host being the build's calendar host.
std::string calendarUrl();

// What quillon::CalendarDownload fetched from the calendar host, by the library's rules (a 200
// status, the whole body within the size limit and the deadline, up to its first zero byte).
struct FetchedCalendar {
  std::optional<std::string> body;  // when the download succeeded
  std::string failure;              // otherwise, the message the library shows
};

// Standard error gets one line about the transfer: the address, the HTTP status when one came
// back, and the body's size when it came whole. Whether the library keeps the body as its week
// (it must hold an event) is the caller's to say.
FetchedCalendar fetchCalendar();

}  // namespace quillon::probe
