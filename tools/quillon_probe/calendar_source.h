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

// The body that quillon::CalendarDownload fetches from the calendar host, or nothing after its
// failure message has been written to standard error as one line.
std::optional<std::string> fetchCalendar();

}  // namespace quillon::probe
