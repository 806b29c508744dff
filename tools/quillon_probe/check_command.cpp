/*
 * Parses the arguments of check, reads the one input, has it judged and prints the verdict as a
 * line or a JSON object. An input over the download limit gets its verdict from tooLargeCalendar
 * instead of checkCalendar, while an unreadable one ends with a line on standard error and no
 * verdict. The exit status follows the verdict only after the output is known to be written.
 */
#include "tools/quillon_probe/check_command.h"

#include <iostream>
#include <optional>
#include <string>

#include "calendar/checked_document.h"
#include "tools/quillon_probe/calendar_source.h"
#include "tools/quillon_probe/command_line.h"
#include "tools/quillon_probe/exit_status.h"
#include "tools/quillon_probe/json_writer.h"
#include "tools/quillon_probe/text_table.h"
#include "tools/quillon_probe/usage_error.h"

namespace quillon::probe {

namespace {

std::string dateJson(const std::optional<calendar::CivilDate>& date) {
  return date ? jsonString(calendar::isoDate(*date)) : "null";
}

void writeCheckJson(std::ostream& out, const calendar::CheckedCalendar& calendar) {
  out << "{\"keep\": " << (calendar.keep ? "true" : "false")
      << ", \"reason\": " << jsonString(calendar.reason())
      << ", \"events\": " << calendar.events.size() << ", \"datedEvents\": " << calendar.dated
      << ", \"firstDate\": " << dateJson(calendar.firstDate)
      << ", \"lastDate\": " << dateJson(calendar.lastDate) << ",\n\"eventList\": [";
  // The separator goes before each event, so no comma trails the last one; with no events the
  // array closes on the same line as [].
  const char* separator = "\n  ";
  for (const calendar::CheckedEvent& event : calendar.checked) {
    out << separator;
    writeEventJson(out, *event.record,
                   event.clockTime ? ", \"clockTime\": true" : ", \"clockTime\": false");
    separator = ",\n  ";
  }
  out << (calendar.checked.empty() ? "]}\n" : "\n]}\n");
}

void writeCheckLine(std::ostream& out, const calendar::CheckedCalendar& calendar) {
  if (!calendar.keep) {
    out << "rejected: " << calendar.reason() << '\n';
    return;
  }
  // Both dates are dereferenced without a test, so this relies on a kept calendar having them;
  // dateJson writes null for a missing one.
  out << "kept: " << calendar.events.size() << " events (" << calendar.dated << " dated) from "
      << calendar::isoDate(*calendar.firstDate) << " to " << calendar::isoDate(*calendar.lastDate)
      << '\n';
}

}  // namespace

int runCheckCommand(const std::vector<std::string_view>& arguments) {
  bool json = false;
  bool onlyFiles = false;
  std::optional<std::string> file;
  for (const std::string_view argument : arguments) {
    if (!onlyFiles && argument == "--json") {
      if (json) throw UsageError{"--json is given twice"};
      json = true;
    } else if (!onlyFiles && argument == "--") {
      // From here on a leading dash means nothing: "-- --json" reads a file named --json.
      onlyFiles = true;
    } else if (!onlyFiles && argument.size() > 1 && argument[0] == '-') {
      // The size test above lets a lone "-" through as the FILE that stands for standard input.
      throw UsageError{"check takes --json and one FILE, not '" + calendar::escapeBytes(argument) +
                       "'"};
    } else if (file) {
      throw UsageError{"check reads one FILE, not also '" + calendar::escapeBytes(argument) + "'"};
    } else {
      file = std::string(argument);
    }
  }
  if (!file) throw UsageError{"check needs a FILE, or - for standard input"};

  CalendarFile input = readCalendarInput(*file);
  if (input.status == CalendarFile::Status::unreadable) {
    std::cerr << "quillon-probe: " << input.error << '\n';
    return exitUsage;
  }
  // The text of an oversized input has been cleared, so checking it would judge an empty document
  // rather than report the size.
  const calendar::CheckedCalendar calendar = input.status == CalendarFile::Status::tooLarge
                                                 ? calendar::tooLargeCalendar()
                                                 : calendar::checkCalendar(std::move(input.text));
  if (json) {
    writeCheckJson(std::cout, calendar);
  } else {
    writeCheckLine(std::cout, calendar);
  }
  // Comes before the verdict's status, so a kept calendar whose output was lost ends with 1, not
  // 0.
  if (const int written = finishOutput(); written != exitDone) return written;
  return calendar.keep ? exitDone : exitFailed;
}

}  // namespace quillon::probe
