#pragma once
// Where the probe gets the calendar text: a file, standard input, or the calendar host through
// the library's own download code.

#include <optional>
#include <string>

namespace quillon::probe {

// The whole file, byte for byte; "-" reads standard input. Nothing, with `error` set to a
// one-line reason, when it cannot be read or holds more than quillon::maxCalendarBytes, the
// library's download limit (at most one byte more is read).
std::optional<std::string> readCalendarFile(const std::string& path, std::string& error);

// "http://<host>/ffcal_week_this.xml", the host being the build's calendar host.
std::string calendarUrl();

// The body that quillon::CalendarDownload fetches from the calendar host, by the library's rules
// (a 2xx status, the whole body within the size limit and the deadline, up to its first zero
// byte, at least one event). Standard error gets one line: the HTTP status and size of the
// download, or the status, when one came back, and the library's failure message.
std::optional<std::string> fetchCalendar();

}  // namespace quillon::probe
