#pragma once
// What `start` hands the relay it starts in the background, and what that relay answers, the
// same on every platform: the options as words ended by NUL bytes (never on its command line,
// where the feed's key would show), and one line of JSON when it serves or could not start.

#include <string>
#include <string_view>
#include <vector>

#include "relay/command_line.h"
#include "relay/json_value.h"

namespace quillon::relay {

std::string optionBytes(const std::vector<std::string>& words);
std::vector<std::string> optionWords(std::string_view bytes);

// The command line of `line` with the options it takes from elsewhere read in.
CommandLine withServeOptions(const CommandLine& line, const std::vector<std::string>& options);

// {"status": 0, "message": "..."} and its line end.
std::string readyLine(int status, const std::string& message);
// The answer in what the relay wrote (`received`, its first line), or, when it wrote none, why:
// it `ended` at once, or did not start in time.
JsonValue readyAnswer(const std::string& received, bool ended);
// Prints the relay's answer as `start` says it (the message, or "calendar-relay: " and why);
// its exit status.
int reportReady(const JsonValue& answer);

}  // namespace quillon::relay
