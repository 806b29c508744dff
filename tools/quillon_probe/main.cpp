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

#include "newsfilter/calendar_event.h"
#include "newsfilter/event_list.h"
#include "tools/quillon_probe/calendar_source.h"
#include "tools/quillon_probe/check_command.h"
#include "tools/quillon_probe/event_table.h"
#include "tools/quillon_probe/exit_status.h"
#include "tools/quillon_probe/json_writer.h"
#include "tools/quillon_probe/publish_command.h"
#include "tools/quillon_probe/query_explanation.h"
#include "tools/quillon_probe/query_report.h"
#include "tools/quillon_probe/terminal_moment.h"
#include "tools/quillon_probe/text_table.h"
#include "tools/quillon_probe/time_zone.h"
#include "tools/quillon_probe/usage.h"
#include "tools/quillon_probe/usage_error.h"
#include "tools/quillon_probe/week_command.h"

namespace {

using quillon::probe::escapeBytes;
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

void setOnce(std::optional<std::string>& slot, std::string value, std::string_view name) {
  if (slot) throw UsageError{std::string(name) + " is given twice"};
  slot = std::move(value);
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
      if (options.file) throw UsageError{"more than one FILE: '" + escapeBytes(argument) + "'"};
      options.file = std::string(argument);
    } else if (argument == "--") {
      onlyFiles = true;
    } else if (argument == "--help" || argument == "-h") {
      options.help = true;
    } else if (argument == "--json") {
      setFlag(options.json, argument);
    } else if (argument == "--fetch") {
      setFlag(options.fetch, argument);
    } else {
      const std::size_t equals = argument.find('=');
      const std::string_view name = argument.substr(0, equals);
      const ValueOption* option = findValueOption(name);
      if (option == nullptr) throw UsageError{"unknown option '" + escapeBytes(argument) + "'"};
      if (equals != std::string_view::npos) {
        setOnce(options.*option->value, std::string(argument.substr(equals + 1)), name);
      } else if (index + 1 < argc) {
        setOnce(options.*option->value, argv[++index], name);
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
                     escapeBytes(text) + "'"};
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

quillon::probe::TimeZone zoneFrom(const std::optional<std::string>& name) {
  std::string error;
  std::optional<quillon::probe::TimeZone> zone =
      quillon::probe::TimeZone::load(name ? *name : "UTC", error);
  if (!zone) throw UsageError{error};
  return std::move(*zone);
}

struct WeekSetup {
  quillon::probe::WeekCommand command;
  quillon::probe::TimeZone calendarZone, terminalZone;
};

WeekSetup weekSetupFrom(const Options& options) {
  WeekSetup setup{{}, zoneFrom(options.calendarZone), zoneFrom(options.terminalZone)};
  setup.command.query = weekQueryFrom(options);
  setup.command.json = options.json;
  setup.command.svgPath = options.svg;
  if (options.svg && options.svg->empty()) throw UsageError{"--svg needs a file name"};
  if (options.at) {
    setup.command.at = quillon::probe::parseTerminalTime(*options.at);
    if (!setup.command.at) {
      throw UsageError{
          "--at needs a terminal time \"YYYY.MM.DD HH:MM\" (a real date, 00:00 to "
          "23:59), not '" +
          escapeBytes(*options.at) + "'"};
    }
  }
  return setup;
}

int report(const Options& options, const std::optional<QueryArguments>& query, std::string text) {
  quillon::EventList events;
  quillon::parseCalendar(std::move(text), events);
  events.buildIndex();  // queried as the library queries it; without the index it walks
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
  } else {
    quillon::probe::printEventTable(std::cout, events);
    if (explanation) {
      std::cout << '\n';
      quillon::probe::printQueryReport(std::cout, *query, *explanation);
    }
  }
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "quillon-probe: cannot write the output\n";
    return exitFailed;
  }
  return exitDone;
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
      week = weekSetupFrom(options);
    } else {
      checkNoWeekOptions(options);
      query = queryFrom(options);
    }
  } catch (const UsageError& error) {
    return usageFailure(error);
  }
  std::optional<std::string> text;
  if (options.fetch) {
    text = quillon::probe::fetchCalendar();
    if (!text) return exitFailed;
  } else {
    std::string error;
    text = quillon::probe::readCalendarFile(*options.file, error);
    if (!text) {
      std::cerr << "quillon-probe: " << error << '\n';
      return exitUsage;
    }
  }
  if (week) {
    return quillon::probe::runWeekCommand(week->command, week->calendarZone, week->terminalZone,
                                          std::move(*text));
  }
  return report(options, query, std::move(*text));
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
