// calendar-relay: the week's calendar on loopback port 80, where the library asks for it.
#include <signal.h>
#include <unistd.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "relay/win32/windows_relay.h"
#include "relay/win32/windows_text.h"
#endif

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "calendar/time_zone.h"
#include "relay/child_process.h"
#include "relay/command_line.h"
#include "relay/import_command.h"
#include "relay/reader.h"
#include "relay/relay_commands.h"
#include "relay/relay_errors.h"
#include "relay/relay_service.h"
#include "relay/state_directory.h"

namespace {

using namespace quillon::relay;

// Whether standard output is a pipe whose reading end was closed (calendar-relay status |
// head -1): nothing is wrong then, and nothing more can be said there.
bool readerGone() { return std::cout.fail() || std::ferror(stdout); }

int runMain(const std::vector<std::string>& arguments) {
  if (!arguments.empty() && arguments.front() == readerOption) {
#ifdef _WIN32
    // A reader's input and output are bytes, never text with line ends to translate.
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
#endif
    limitOwnMemory(std::size_t{512} << 20);
    return runReader({arguments.begin() + 1, arguments.end()});
  }
#ifdef _WIN32
  if (arguments.size() == 1 && arguments.front() == "--service") return win32::runAsService();
#endif
  const CommandLine line = parseCommandLine(arguments);
  if (line.version) {
    std::cout << "calendar-relay " << relayVersion() << std::endl;
#ifdef _WIN32
    // Windows has no zone database of its own: the relay's is the tzdata folder beside it.
    std::cout << "zone data: tzdata " << quillon::calendar::zoneDataVersion() << std::endl;
#endif
    return exitDone;
  }
  if (line.help) {
    std::cout << (line.hasCommand ? commandHelpText(line.command, defaultStatePath()) : helpText());
    return exitDone;
  }
  return runCommand(line);
}

}  // namespace

// Ctrl-C ends a command at once and quietly, with the status shells give it (the relay that
// `run` runs stops in its own way first: relay_service.cpp).
void onInterrupt(int) { ::_exit(exitInterrupted); }

int main(int argc, char** argv) {
#ifndef _WIN32
  ::signal(SIGPIPE, SIG_IGN);
#endif
  ::signal(SIGINT, onInterrupt);
#ifdef _WIN32
  const std::vector<std::string> arguments = win32::programArguments();
  (void)argc;
  (void)argv;
#else
  const std::vector<std::string> arguments(argv + 1, argv + argc);
#endif
  int status = exitFailed;
  try {
    status = runMain(arguments);
  } catch (const Refusal& refusal) {
    std::cerr << "calendar-relay: " << refusal.what() << std::endl;
    return exitRefused;
  } catch (const Failure& failure) {
    std::cerr << "calendar-relay: " << failure.what() << std::endl;
    return exitFailed;
  } catch (const std::exception& error) {
    std::cerr << "calendar-relay: internal error: " << error.what() << std::endl;
    return exitFailed;
  }
  std::cout.flush();
  if (readerGone()) return exitFailed;
  return status;
}
