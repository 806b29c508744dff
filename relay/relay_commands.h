#pragma once
// The commands that start, stop, ask and feed a relay: start (the relay in the background),
// run, stop, status, refresh, import and config. A running relay is found by its state
// directory: it holds the directory's lock, and its pid is recorded there.

#include <string>
#include <vector>

#include "relay/command_line.h"

namespace quillon::relay {

// The command the arguments name, run to its end: its exit status. Refusal and Failure go to
// the caller, which prints them.
int runCommand(const CommandLine& line);

}  // namespace quillon::relay
