#pragma once
// calendar-relay's command line, read as users have typed it: a command, then its options,
// each `--name VALUE` or `--name=VALUE`, a long option also by any prefix that names it alone
// (`--up` for `--upstream`), as they always could. What does not read is refused with one line
// (exit status 2) in the words users know:
//   the following arguments are required: start|run|import|refresh|status|stop|config
//   argument start|run|...: invalid choice: 'restart' (choose from 'start', 'run', ...)
//   unrecognized arguments: --verbose
//   ambiguous option: --c could match --ca, --calendar-zone
//   argument --fresh: expected one argument
// Only the words are read here; what a value means is for relay_options.h.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::relay {

enum class CommandName { start, run, import, refresh, status, stop, config, install, uninstall };

struct CommandLine {
  CommandName command = CommandName::status;
  bool hasCommand = false;  // false for a --help or --version given before any command
  bool version = false;     // --version, before any command
  // -h or --help where it is read: before the command, the program's help (helpText()),
  // after it, the command's (commandHelpText()). What follows it is not read.
  bool help = false;

  // start and run (and install)
  std::optional<std::string> upstream, upstreamFile, ca, fresh, stale, retry;
  std::optional<std::string> calendarZone, terminalZone, history, week;
  bool offline = false;
  // every command
  std::optional<std::string> state;
  // status
  bool json = false;
  // uninstall
  bool purge = false;
  // import
  std::vector<std::string> files;

  // run, when `start` starts it: where it says it serves, where its options come from, and
  // the state directory's lock `start` took for it (not shown in the help).
  std::optional<int> readyFd, optionsFd, lockFd;

  // start, run and install: the options as given, to hand on to the relay `start` starts.
  std::vector<std::string> serveArguments;
};

// Reads the arguments after the program's name; Refusal (relay_errors.h) with the one line.
CommandLine parseCommandLine(const std::vector<std::string>& arguments);

// Whether the command runs the relay's options (start, run, install).
bool takesServeOptions(CommandName command);

// The help: the commands and their options (`calendar-relay --help`, and the manual page), and
// one command's (`calendar-relay start --help`).
std::string helpText();
std::string commandHelpText(CommandName command);
// The same, naming the state directory used without --state (defaultStatePath()).
std::string commandHelpText(CommandName command, std::string_view defaultState);
std::string_view commandName(CommandName command);

// A value as the refusals quote it, as they always have: 'text' ("text" when it holds a ' and
// no "), backslashes, quotes, control characters and bytes that are no UTF-8 escaped, so that a
// refusal stays one line.
std::string quotedValue(std::string_view text);

// The options of CALENDAR_RELAY_OPTIONS, split as systemd splits $VAR in a command line: at
// blanks, with single or double quotes keeping a word's blanks and a backslash the character
// after it.
std::vector<std::string> splitOptionsText(std::string_view text);

// The value of `name` in an environment file such as /etc/default/calendar-relay (NAME=value
// lines, '#' comments, a value optionally quoted); nothing when the file does not set it.
std::optional<std::string> environmentFileValue(std::string_view fileText, std::string_view name);

}  // namespace quillon::relay
