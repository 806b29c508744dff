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

// The whole file, as readCalendarInput reads it; nothing, with `error` set, when it was not read.
std::optional<std::string> readCalendarFile(const std::string& path, std::string& error);

// "http://<host>/ffcal_week_this.xml", the host being the build's calendar host.
std::string calendarUrl();

// The body that quillon::CalendarDownload fetches from the calendar host, by the library's rules
// (a 2xx status, the whole body within the size limit and the deadline, up to its first zero
// byte, at least one event). Standard error gets one line: the HTTP status and size of the
// download, or the status, when one came back, and the library's failure message.
std::optional<std::string> fetchCalendar();

}  // namespace quillon::probe
