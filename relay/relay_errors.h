#pragma once
// How a command ends when it cannot do what it was asked: one line for the user, and the exit
// status that tells a script (and systemd's RestartPreventExitStatus) what kind of end it was.

#include <stdexcept>
#include <string>

namespace quillon::relay {

inline constexpr int exitDone = 0;
inline constexpr int exitFailed = 1;      // the relay, nginx or the command's work failed
inline constexpr int exitRefused = 2;     // bad arguments or a refusal: nothing started or changed
inline constexpr int exitNotRunning = 3;  // status, refresh: no relay runs
inline constexpr int exitInterrupted = 130;

// Refused before anything was started or changed (a bad option, port 80 taken, a state
// directory another user could change, a second relay): exit status 2.
struct Refusal : std::runtime_error {
  explicit Refusal(const std::string& message) : std::runtime_error(message) {}
};

// The work itself failed (nginx would not start, a write failed, the relay did not answer):
// exit status 1.
struct Failure : std::runtime_error {
  explicit Failure(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace quillon::relay
