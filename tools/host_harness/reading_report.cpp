#include "tools/host_harness/reading_report.h"

#include <windows.h>
#include <wininet.h>

#include <cstdio>
#include <initializer_list>

#include "newsfilter/news_query.h"

namespace checker {

namespace {

// A reason longer than a line of the console is cut.
constexpr std::size_t reasonLimit = 200;
constexpr std::size_t fieldLimit = 80;

// The pieces one after the other. (Adding to a temporary text trips a false -Wrestrict of
// GCC 12.)
std::string join(std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (const std::string_view piece : pieces) text.append(piece);
  return text;
}

std::string quoted(std::string_view text, std::size_t limit = fieldLimit) {
  return join({"\"", printableLine(text, limit), "\""});
}

std::string plural(std::size_t count, const char* noun) {
  return join({std::to_string(count), " ", noun, count == 1 ? "" : "s"});
}

// Whether the library asks this machine, where the calendar relay serves it.
bool isThisMachine(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

// Where the library asks, as a person would name it.
std::string portOf(std::string_view host) {
  return isThisMachine(host) ? std::string("port 80 of this machine") : join({"port 80 of ", host});
}

std::string whoAnswered(std::string_view host) {
  return isThisMachine(host) ? std::string("the calendar relay")
                             : join({"the calendar host ", host});
}

// A send that got no answer, by WinINet's error.
std::string noAnswer(const CalendarReading& reading, std::string_view host) {
  const std::string port = portOf(host);
  switch (reading.sendError) {
    case ERROR_INTERNET_CANNOT_CONNECT:
      return join({"nothing answers on ", port,
                   isThisMachine(host)
                       ? ": is the calendar relay running? (calendar-relay.exe status)"
                       : ": is the calendar host's web server running?"});
    case ERROR_INTERNET_TIMEOUT:
      return join({"no answer on ", port, " in time: something listens there but does not answer"});
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
      return join(
          {"this machine knows no host named ", quoted(host), ", the host the library asks"});
    case ERROR_INTERNET_CONNECTION_ABORTED:
    case ERROR_INTERNET_CONNECTION_RESET:
      return join({"the server on ", port, " closed the connection without an answer"});
    default:
      break;
  }
  const std::string error = std::to_string(reading.sendError);
  return join({"no answer from ", port, ": the library's download failed with \"",
               reading.libraryMessage, "\"",
               reading.sendError != 0 ? join({" (WinINet error ", error, ")"}) : std::string()});
}

std::string refusedStatus(const CalendarReading& reading, std::string_view host) {
  if (reading.status == 503) {
    const std::string reason = printableLine(reading.unreadBody, reasonLimit);
    return join({whoAnswered(host), " answered 503",
                 reason.empty() ? std::string(" with no reason") : join({": \"", reason, "\""})});
  }
  return join({whoAnswered(host), " answered HTTP ", std::to_string(reading.status),
               ", and the library reads only a 200 (it says \"", reading.libraryMessage, "\")"});
}

std::string momentText(std::int32_t year, std::int32_t month, std::int32_t day, std::int32_t hour,
                       std::int32_t minute) {
  char text[80];
  std::snprintf(text, sizeof text, "%04ld.%02ld.%02ld %02ld:%02ld", static_cast<long>(year),
                static_cast<long>(month), static_cast<long>(day), static_cast<long>(hour),
                static_cast<long>(minute));
  return text;
}

}  // namespace

std::string printableLine(std::string_view text, std::size_t limit) {
  std::string line;
  bool blank = false;
  for (const char byte : text) {
    const auto value = static_cast<unsigned char>(byte);
    if (value <= ' ' || value == 0x7F) {
      blank = !line.empty();
      continue;
    }
    if (line.size() + (blank ? 2 : 1) > limit) return line + "...";
    if (blank) line += ' ';
    blank = false;
    line += value < 0x80 ? byte : '?';
  }
  return line;
}

std::vector<std::string> describeReading(const CalendarReading& reading, std::string_view host) {
  if (reading.memoryShort) return {"memory ran short while reading the calendar here"};
  const std::string bytes = plural(reading.calendarBytes, "byte");
  if (!reading.failure) {
    return {join({"HTTP 200, ", bytes, ": the library keeps ",
                  plural(reading.events.size(), "event"), " of it"})};
  }
  using quillon::DownloadFailure;
  const std::string words = join({"\"", reading.libraryMessage, "\""});
  switch (*reading.failure) {
    case DownloadFailure::noEvents:
      return {join(
          {"HTTP 200, ", bytes, ", but the library refuses it: ", words, " (no <event> in it)"})};
    case DownloadFailure::wrongStatus:
      return {refusedStatus(reading, host)};
    case DownloadFailure::readFailed:
      if (reading.status == 0) {
        return {join(
            {"what answers on ", portOf(host), " is not HTTP: the library refuses it: ", words})};
      }
      return {join({"HTTP 200, but the library refuses the body: ", words,
                    " (cut before its announced length, over 8 MiB, or of lengths that "
                    "disagree)"})};
    case DownloadFailure::sendFailed:
      return {noAnswer(reading, host)};
    default:
      break;
  }
  return {join({"the library's download failed before any answer: ", words})};
}

std::string explainNearAnswer(const CalendarReading& reading, const NearQuestion& question) {
  const quillon::TimePoint moment =
      quillon::timePointOf(quillon::parseQueryTime(question.moment.c_str()));
  const quillon::ImportanceRule rule = quillon::importanceRuleFor(question.importance);
  for (const quillon::CalendarEvent& event : reading.events) {
    const quillon::TimePoint at = quillon::timePointOf(event);
    if (!quillon::passesDate(at, moment) ||
        !quillon::passesWindow(at, moment, question.minutesBefore, question.minutesAfter) ||
        !quillon::passesCurrency(event, question.currencies) ||
        !quillon::passesImportance(event, rule)) {
      continue;
    }
    return join({"the event near the moment: ", quoted(event.title), ", ",
                 quoted(event.country, 20), ", impact ", quoted(event.impact, 20), ", at ",
                 momentText(event.year, event.month, event.day, event.hour, event.minute),
                 " (its date ", quoted(event.date, 20), " and time ", quoted(event.time, 20),
                 " as the library reads them)"});
  }
  return "no event of this second reading lies near the moment: the calendar changed since"
         " Initialize read it";
}

}  // namespace checker
