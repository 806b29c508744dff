// quillon-probe: shows what the Quillon news filter reads from a calendar and how its query
// answers, using the library's own extraction, query and download code.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calendar/time_zone.h"
#include "newsfilter/calendar_event.h"
#include "newsfilter/download_failure.h"
#include "newsfilter/event_list.h"
#include "tools/quillon_probe/calendar_source.h"
#include "tools/quillon_probe/check_command.h"
#include "tools/quillon_probe/command_line.h"
#include "tools/quillon_probe/event_table.h"
#include "tools/quillon_probe/exit_status.h"
#include "tools/quillon_probe/json_writer.h"
#include "tools/quillon_probe/library_verdict.h"
#include "tools/quillon_probe/output_file.h"
#include "tools/quillon_probe/publish_command.h"
#include "tools/quillon_probe/query_explanation.h"
#include "tools/quillon_probe/query_report.h"
#include "tools/quillon_probe/terminal_moment.h"
#include "tools/quillon_probe/text_table.h"
#include "tools/quillon_probe/usage.h"
#include "tools/quillon_probe/usage_error.h"
#include "tools/quillon_probe/week_command.h"

namespace {

using quillon::calendar::escapeBytes;
using quillon::probe::exitDisagreement;
using quillon::probe::exitDone;
using quillon::probe::exitFailed;
using quillon::probe::exitUsage;
using quillon::probe::QueryArguments;
using quillon::probe::UsageError;

struct Options {
  bool week = false;  // the "week" command
  bool help = false;
  bool json = false;
  bool fetch = false;
  bool listEvents = false;  // --events: the event table after a query's answer
  std::optional<std::string> file;
  std::optional<std::string> at, currencies, importance, before, after;
  std::optional<std::string> calendarZone, terminalZone, svg;
};

struct ValueOption {
  std::string_view name;
  std::optional<std::string> Options::*value;
};

constexpr ValueOption valueOptions[] = {
    {"--at", &Options::at},
    {"--currencies", &Options::currencies},
    {"--importance", &Options::importance},
    {"--before", &Options::before},
    {"--after", &Options::after},
    {"--calendar-zone", &Options::calendarZone},
    {"--terminal-zone", &Options::terminalZone},
    {"--svg", &Options::svg},
};

// The options of the query that the plain calendar view explains: the first five, --at first.
constexpr std::size_t queryOptionCount = 5;

const ValueOption* findValueOption(std::string_view name) {
  for (const ValueOption& option : valueOptions) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

void setFlag(bool& flag, std::string_view name) {
  if (flag) throw UsageError{std::string(name) + " is given twice"};
  flag = true;
}

Options parseArguments(int argc, char** argv) {
  Options options;
  bool onlyFiles = false;
  int first = 1;
  if (argc > 1 && std::string_view(argv[1]) == "week") {
    options.week = true;
    first = 2;
  }
  for (int index = first; index < argc; ++index) {
    const std::string_view argument = argv[index];
    const bool isOption = !onlyFiles && argument.size() > 1 && argument[0] == '-';
    if (!isOption) {
      if (options.file)
        throw UsageError{"more than one FILE: '" + quillon::calendar::escapeBytes(argument) + "'"};
      options.file = std::string(argument);
    } else if (argument == "--") {
      onlyFiles = true;
    } else if (argument == "--help" || argument == "-h") {
      options.help = true;
    } else if (argument == "--json") {
      setFlag(options.json, argument);
    } else if (argument == "--fetch") {
      setFlag(options.fetch, argument);
    } else if (argument == "--events") {
      setFlag(options.listEvents, argument);
    } else {
      const std::size_t equals = argument.find('=');
      const std::string_view name = argument.substr(0, equals);
      const ValueOption* option = findValueOption(name);
      if (option == nullptr)
        throw UsageError{"unknown option '" + quillon::calendar::escapeBytes(argument) + "'"};
      if (equals != std::string_view::npos) {
        quillon::probe::setOnce(options.*option->value, std::string(argument.substr(equals + 1)),
                                name);
      } else if (index + 1 < argc) {
        quillon::probe::setOnce(options.*option->value, argv[++index], name);
      } else {
        throw UsageError{std::string(name) + " needs a value"};
      }
    }
  }
  return options;
}

std::int32_t minutesValue(const std::string& text, std::string_view name) {
  std::string_view digits = text;
  // from_chars takes a minus sign but no plus sign.
  if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-') digits.remove_prefix(1);
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    throw UsageError{std::string(name) +
                     " needs a whole number of minutes in the 32-bit range, not '" +
                     quillon::calendar::escapeBytes(text) + "'"};
  }
  return value;
}

// The names of the query options from valueOptions[first] on that were not given, with commas,
// and how many were.
std::pair<std::string, std::size_t> missingQueryOptions(const Options& options, std::size_t first) {
  std::string missing;
  std::size_t given = 0;
  for (std::size_t i = first; i < queryOptionCount; ++i) {
    const ValueOption& option = valueOptions[i];
    if ((options.*option.value).has_value()) {
      ++given;
    } else {
      missing += missing.empty() ? "" : ", ";
      missing += option.name;
    }
  }
  return {missing, given};
}

// The query, when all five of its options are given; a usage error when only some are.
std::optional<QueryArguments> queryFrom(const Options& options) {
  const auto [missing, given] = missingQueryOptions(options, 0);
  if (given == 0) return std::nullopt;
  if (!missing.empty()) {
    throw UsageError{
        "--at, --currencies, --importance, --before and --after go together; missing " + missing};
  }
  return QueryArguments{*options.at, *options.currencies, *options.importance,
                        minutesValue(*options.before, "--before"),
                        minutesValue(*options.after, "--after")};
}

void checkInput(const Options& options) {
  if (options.fetch && options.file) {
    throw UsageError{"give FILE or --fetch, not both"};
  }
  if (!options.fetch && !options.file) {
    throw UsageError{"no calendar given: name a FILE, - for standard input, or --fetch"};
  }
}

void checkNoWeekOptions(const Options& options) {
  if (options.calendarZone || options.terminalZone || options.svg) {
    throw UsageError{"--calendar-zone, --terminal-zone and --svg go with the week command"};
  }
}

void checkNoViewOptions(const Options& options) {
  if (options.listEvents) throw UsageError{"--events goes with the calendar view, not the week"};
}

// The four query options but the moment (--at, the first), which the week command needs.
quillon::probe::WeekQuery weekQueryFrom(const Options& options) {
  const std::string missing = missingQueryOptions(options, 1).first;
  if (!missing.empty()) {
    throw UsageError{"week needs --currencies, --importance, --before and --after; missing " +
                     missing};
  }
  return {*options.currencies, *options.importance, minutesValue(*options.before, "--before"),
          minutesValue(*options.after, "--after")};
}

quillon::calendar::TimeZone zoneFrom(const std::optional<std::string>& name) {
  return quillon::probe::zoneNamed(name ? *name : "UTC");
}

struct WeekSetup {
  quillon::probe::WeekCommand command;
  quillon::calendar::TimeZone calendarZone, terminalZone;
};

WeekSetup weekSetupFrom(const Options& options) {
  WeekSetup setup{{}, zoneFrom(options.calendarZone), zoneFrom(options.terminalZone)};
  setup.command.query = weekQueryFrom(options);
  setup.command.json = options.json;
  if (options.svg) {
    if (options.svg->empty()) throw UsageError{"--svg needs a file name"};
    std::string refusal;
    setup.command.picture = quillon::probe::outputTargetFor(*options.svg, refusal);
    if (!setup.command.picture) throw UsageError{"--svg " + refusal};
    if (options.json &&
        setup.command.picture->kind == quillon::probe::OutputTarget::Kind::standardOutput) {
      throw UsageError{"--svg - and --json would both write standard output"};
    }
  }
  if (options.at) {
    setup.command.at = quillon::probe::parseTerminalTime(*options.at);
    if (!setup.command.at) {
      throw UsageError{
          "--at needs a terminal time \"YYYY.MM.DD HH:MM\" (a real date, 00:00 to "
          "23:59), not '" +
          quillon::calendar::escapeBytes(*options.at) + "'"};
    }
  }
  return setup;
}

// The calendar view: the library's verdict, then the events; with a query, the answer and its
// reason come before the events, which are listed only when asked for.
int report(const Options& options, const std::optional<QueryArguments>& query,
           const quillon::EventList& events) {
  std::optional<quillon::probe::QueryExplanation> explanation;
  if (query) {
    explanation = quillon::probe::explainQuery(events, *query);
    if (!explanation->agrees()) {
      std::cerr << "quillon-probe: the explanation disagrees with isNearEvent, which answered "
                << (explanation->answer ? 1 : 0) << '\n';
      return exitDisagreement;
    }
  }
  if (options.json) {
    quillon::probe::writeJson(std::cout, events, explanation ? &*explanation : nullptr);
    return quillon::probe::finishOutput();
  }
  quillon::probe::printVerdict(std::cout, quillon::probe::verdictOn(events));
  if (explanation) quillon::probe::printQueryReport(std::cout, *query, *explanation);
  if (!explanation || options.listEvents) {
    if (explanation) std::cout << '\n';
    quillon::probe::printEventTable(std::cout, events);
  }
  return quillon::probe::finishOutput();
}

// A calendar the library would not keep: its answers would come from the week it knew before,
// so the verdict is all there is to say.
int reportRejection(const Options& options, const quillon::probe::LibraryVerdict& verdict) {
  if (options.json) {
    std::cout << '{' << quillon::probe::verdictJsonMembers(verdict) << "}\n";
  } else {
    quillon::probe::printVerdict(std::cout, verdict);
  }
  const int written = quillon::probe::finishOutput();
  return written == exitDone ? exitFailed : written;
}

// The calendar's text from FILE, standard input or the calendar host; a verdict instead when
// the library would reject it before reading a single event, and nothing (after one line on
// standard error) when the input could not be read at all.
struct CalendarInput {
  std::optional<std::string> text;
  std::optional<quillon::probe::LibraryVerdict> rejected;
};

std::optional<CalendarInput> readInput(const Options& options) {
  using quillon::probe::CalendarFile;
  CalendarInput input;
  if (options.fetch) {
    quillon::probe::FetchedCalendar fetched = quillon::probe::fetchCalendar();
    if (fetched.body) {
      input.text = std::move(fetched.body);
    } else {
      input.rejected = quillon::probe::rejectedFor(std::move(fetched.failure));
    }
    return input;
  }
  CalendarFile file = quillon::probe::readCalendarInput(*options.file);
  switch (file.status) {
    case CalendarFile::Status::read:
      input.text = std::move(file.text);
      break;
    case CalendarFile::Status::tooLarge:
      // The library stops reading there and keeps nothing of the body.
      input.rejected = quillon::probe::rejectedFor(
          std::string(quillon::failureMessage(quillon::DownloadFailure::readFailed, 0).text) +
          " (" + file.error + ")");
      break;
    case CalendarFile::Status::unreadable:
      std::cerr << "quillon-probe: " << file.error << '\n';
      return std::nullopt;
  }
  return input;
}

#ifndef QUILLON_PROBE_VERSION
#error "QUILLON_PROBE_VERSION is the project's version; the build sets it from VERSION"
#endif

// A command of its own, "check" or "publish", with the arguments after it; nothing for the
// calendar view and the week, which share their options.
using Command = int (*)(const std::vector<std::string_view>&);

Command commandNamed(std::string_view name) {
  if (name == "check") return quillon::probe::runCheckCommand;
  if (name == "publish") return quillon::probe::runPublishCommand;
  return nullptr;
}

bool asksForHelp(const std::vector<std::string_view>& arguments) {
  for (const std::string_view argument : arguments) {
    if (argument == "--") return false;
    if (argument == "--help" || argument == "-h") return true;
  }
  return false;
}

int usageFailure(const UsageError& error) {
  std::cerr << "quillon-probe: " << error.message << " (see --help)\n";
  return exitUsage;
}

int runCommand(Command command, const std::vector<std::string_view>& arguments) {
  if (asksForHelp(arguments)) {
    quillon::probe::printUsage(std::cout);
    return exitDone;
  }
  try {
    return command(arguments);
  } catch (const UsageError& error) {
    return usageFailure(error);
  }
}

int run(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::cout << "quillon-probe " QUILLON_PROBE_VERSION "\n";
    return exitDone;
  }
  if (argc > 1) {
    if (const Command command = commandNamed(argv[1])) {
      return runCommand(command, std::vector<std::string_view>(argv + 2, argv + argc));
    }
  }
  Options options;
  std::optional<QueryArguments> query;
  std::optional<WeekSetup> week;
  try {
    options = parseArguments(argc, argv);
    if (options.help) {
      quillon::probe::printUsage(std::cout);
      return exitDone;
    }
    checkInput(options);
    if (options.week) {
      checkNoViewOptions(options);
      week = weekSetupFrom(options);
    } else {
      checkNoWeekOptions(options);
      query = queryFrom(options);
    }
  } catch (const UsageError& error) {
    return usageFailure(error);
  }
  std::optional<CalendarInput> input = readInput(options);
  if (!input) return exitUsage;
  if (input->rejected) return reportRejection(options, *input->rejected);
  quillon::EventList events;
  // Queried as the library queries it, through its index. Without memory for either, the
  // library's refresh fails without a message and it keeps the week it had.
  if (!quillon::parseCalendar(std::move(*input->text), events) || !events.buildIndex()) {
    return reportRejection(options, quillon::probe::rejectedFor(
                                        "out of memory (the library shows no message for it)"));
  }
  const quillon::probe::LibraryVerdict verdict = quillon::probe::verdictOn(events);
  if (!verdict.keep) return reportRejection(options, verdict);
  if (week) {
    return quillon::probe::runWeekCommand(week->command, week->calendarZone, week->terminalZone,
                                          events);
  }
  return report(options, query, events);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "quillon-probe: " << error.what() << '\n';
    return exitFailed;
  }
}
