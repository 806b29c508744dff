/*
 * Joins weekly calendar documents into one on standard output and describes the result on standard
 * error. runPublishCommand takes the files from last to first through publishFile, which reads,
 * checks and converts each, and keeps their events while the running totals stay within the
 * limits. Printing starts only after every file has passed, so one bad file means no document at
 * all. A FileFailure thrown on the way carries its message and exit status to the single catch in
 * runPublishCommand, while a UsageError passes through to the caller.
 */
#include "tools/quillon_probe/publish_command.h"

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <utility>

#include "calendar/checked_document.h"
#include "calendar/conversion.h"
#include "calendar/time_zone.h"
#include "newsfilter/calendar_download.h"
#include "newsfilter/calendar_event.h"
#include "tools/quillon_probe/calendar_source.h"
#include "tools/quillon_probe/command_line.h"
#include "tools/quillon_probe/exit_status.h"
#include "tools/quillon_probe/json_writer.h"
#include "tools/quillon_probe/text_table.h"
#include "tools/quillon_probe/usage_error.h"

namespace quillon::probe {

namespace {

struct PublishOptions {
  std::optional<std::string> calendarZone, terminalZone;
  std::vector<std::string> files;
};

// Options and files may be mixed. An empty argument or a lone "-" is too short to be an option and
// counts as a file, as does everything after "--". A value follows either "=" or as the next
// argument, which is taken even if it starts with a dash.
PublishOptions parsePublishArguments(const std::vector<std::string_view>& arguments) {
  PublishOptions options;
  bool onlyFiles = false;
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    const std::string_view argument = arguments[index];
    if (onlyFiles || argument.size() < 2 || argument[0] != '-') {
      options.files.emplace_back(argument);
      continue;
    }
    if (argument == "--") {
      onlyFiles = true;
      continue;
    }
    const std::size_t equals = argument.find('=');
    const std::string_view name = argument.substr(0, equals);
    // Points at the option's place in the result, so both spellings of a value below share one
    // path; null means the name is unknown.
    std::optional<std::string>* slot = name == "--calendar-zone"   ? &options.calendarZone
                                       : name == "--terminal-zone" ? &options.terminalZone
                                                                   : nullptr;
    if (slot == nullptr) {
      throw UsageError{"publish takes --calendar-zone, --terminal-zone and FILEs, not '" +
                       calendar::escapeBytes(argument) + "'"};
    }
    if (equals != std::string_view::npos) {
      setOnce(*slot, std::string(argument.substr(equals + 1)), name);
    } else if (index + 1 < arguments.size()) {
      setOnce(*slot, std::string(arguments[++index]), name);
    } else {
      throw UsageError{std::string(name) + " needs a value"};
    }
  }
  // Both zones or neither: runPublishCommand tests only the calendar zone before it uses the two.
  if (options.calendarZone.has_value() != options.terminalZone.has_value()) {
    throw UsageError{"--calendar-zone and --terminal-zone go together"};
  }
  if (options.files.empty()) throw UsageError{"publish needs at least one FILE"};
  return options;
}

// A FILE that failed: its one line and exit status.
struct FileFailure {
  // Thrown by value as plain data. The status stays exitFailed unless the thrower gives another,
  // as publishFile does for unreadable input.
  std::string message;
  int status = exitFailed;
};

// What is left of one file after conversion. The texts around the events and the example are
// filled for the current week alone, as no other week's are printed.
struct PublishedFile {
  std::string path;
  std::size_t events = 0;
  bool included = false;
  std::string eventBytes;     // kept only while included
  std::string before, after;  // the current week's bytes around its events
  std::optional<calendar::ConvertedExample> example;
};

std::string shownPath(const std::string& path) { return "'" + calendar::escapeBytes(path) + "'"; }

// One FILE read, checked and converted.
PublishedFile publishFile(const std::string& path,
                          const std::optional<calendar::ConversionZones>& zones, bool current) {
  CalendarFile input = readCalendarInput(path);
  if (input.status == CalendarFile::Status::unreadable) throw FileFailure{input.error, exitUsage};
  if (input.status == CalendarFile::Status::tooLarge) {
    throw FileFailure{shownPath(path) + " is not kept: larger than " + downloadLimitText() +
                      ", the library's download limit"};
  }
  // The text is moved into the check, so from here on its bytes are reached through calendar.text
  // and not through input.
  const calendar::CheckedCalendar calendar = calendar::checkCalendar(std::move(input.text));
  if (!calendar.keep) throw FileFailure{shownPath(path) + " is not kept: " + calendar.reason()};
  std::optional<calendar::CalendarFailure> failure;
  std::optional<calendar::ConvertedEvents> converted =
      calendar::convertEvents(calendar, zones, failure);
  if (!converted) throw FileFailure{shownPath(path) + ": " + failure->message()};
  PublishedFile file;
  file.path = path;
  file.events = converted->events;
  file.eventBytes = std::move(converted->bytes);
  if (current) {
    const calendar::DocumentShape& shape = *calendar.shape;
    // The shape's positions index calendar.text: everything before the first event begins and
    // everything after the last one ends. The events of all included weeks go between these two
    // pieces.
    file.before = calendar.text.substr(0, shape.events.front().begin);
    file.after = calendar.text.substr(shape.events.back().end);
    file.example = std::move(converted->example);
  }
  return file;
}

void writeSummary(std::ostream& out, const std::vector<PublishedFile>& files, std::size_t events,
                  std::size_t bytes, const std::optional<calendar::ConversionZones>& zones) {
  out << "{\"events\": " << events << ", \"bytes\": " << bytes << ", \"files\": [";
  const char* separator = "";
  for (const PublishedFile& file : files) {
    out << separator << "{\"file\": " << jsonString(file.path) << ", \"events\": " << file.events
        << ", \"included\": " << (file.included ? "true" : "false") << '}';
    separator = ", ";
  }
  out << "], \"example\": ";
  // The last file is the current week, the only one whose example was kept. Without zones the
  // summary has null here.
  const std::optional<calendar::ConvertedExample>& example = files.back().example;
  if (zones && example) {
    out << "{\"calendarZone\": " << jsonString(zones->calendar.name())
        << ", \"terminalZone\": " << jsonString(zones->terminal.name())
        << ", \"calendar\": " << jsonString(example->calendar)
        << ", \"terminal\": " << jsonString(example->terminal)
        << ", \"title\": " << jsonString(example->title) << '}';
  } else {
    out << "null";
  }
  out << "}\n";
}

}  // namespace

int runPublishCommand(const std::vector<std::string_view>& arguments) {
  const PublishOptions options = parsePublishArguments(arguments);
  std::optional<calendar::TimeZone> calendarZone, terminalZone;
  std::optional<calendar::ConversionZones> zones;
  if (options.calendarZone) {
    calendarZone = zoneNamed(*options.calendarZone);
    terminalZone = zoneNamed(*options.terminalZone);
    zones.emplace(calendar::ConversionZones{*calendarZone, *terminalZone});
  }

  // The current week first, then back in time while the document stays within the limits; the
  // weeks left out are still checked, so that a bad one is never passed over in silence.
  std::vector<PublishedFile> files(options.files.size());
  std::size_t events = 0, bytes = 0;
  bool full = false;
  try {
    for (std::size_t back = 0; back < options.files.size(); ++back) {
      // Counts down while the results keep the argument order: three files are handled as 2, 1, 0.
      const std::size_t index = options.files.size() - 1 - back;
      PublishedFile& file = files[index] = publishFile(options.files[index], zones, back == 0);
      // The current week's surrounding text is printed whichever older weeks fit, so it counts
      // toward the size from the start.
      if (back == 0) bytes = file.before.size() + file.after.size();
      // Once set, full stays set, so the included weeks are an unbroken run ending with the
      // current one. Were the limit 100 events, weeks of 30, 60 and 50 would keep only the 50:
      // adding 60 makes 110, and the 30 is then left out too, although 80 would fit.
      full = full || events + file.events > maxCalendarEvents ||
             bytes + file.eventBytes.size() > maxCalendarBytes;
      if (full) {
        // The current week supplies the text around all the events, so it cannot be dropped like
        // an older one.
        if (back == 0) {
          throw FileFailure{shownPath(file.path) + ", the current week, alone would be over " +
                            "the library's limits (" + downloadLimitText() + ", " +
                            std::to_string(maxCalendarEvents) + " events)"};
        }
        // clear alone would keep the memory allocated; shrink_to_fit asks for it back, as these
        // bytes will not be printed.
        file.eventBytes.clear();
        file.eventBytes.shrink_to_fit();
        continue;
      }
      file.included = true;
      events += file.events;
      bytes += file.eventBytes.size();
    }
  } catch (const FileFailure& failure) {
    std::cerr << "quillon-probe: " << failure.message << '\n';
    return failure.status;
  }

  const PublishedFile& current = files.back();
  std::cout << current.before;
  // Weeks were chosen newest first but are written in argument order, so the events come out
  // oldest week first.
  for (const PublishedFile& file : files) {
    if (file.included) std::cout << file.eventBytes;
  }
  std::cout << current.after;
  // The summary is held back until the output is known to be finished; otherwise it would describe
  // a document that was not written.
  if (const int written = finishOutput(); written != exitDone) return written;
  writeSummary(std::cerr, files, events, bytes, zones);
  return exitDone;
}

}  // namespace quillon::probe
