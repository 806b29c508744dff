#pragma once
// A child process of the relay's own program, for work that must not take the relay down with
// it: reading a feed's answer or an import's file (reader.h). It runs with a memory limit and a
// deadline; its standard input is given bytes or a file, and what it writes on its standard
// output reaches the caller as it comes. POSIX in posix/child_process.cpp, Windows in win32/.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "relay/state_directory.h"

namespace quillon::relay {

struct ChildRun {
  std::vector<std::string> arguments;     // after the program's own name
  std::optional<std::string_view> input;  // written to its standard input, or
  std::optional<NativeHandle> inputFile;  // a file that is its standard input
  std::chrono::milliseconds deadline{120'000};
  std::size_t memoryLimit = std::size_t{512} << 20;
};

// The exit status of a reader that ran out of memory (reader.cpp), which childEndText tells
// as such. Not 3 on Windows, where the C runtime's abort() ends a program with 3.
#ifdef _WIN32
inline constexpr int outOfMemoryStatus = 75;
#else
inline constexpr int outOfMemoryStatus = 3;
#endif

struct ChildEnd {
  enum class How { exited, crashed, timedOut, notStarted } how = How::notStarted;
  int code = 0;         // the exit status, or the signal (or exception code) that ended it
  std::string problem;  // why it could not be started, for notStarted
};

// Runs the child to its end, giving `output` each piece it writes (which may return false to
// end it at once: it is then killed, and ends as crashed or timed out as it happened). Never
// throws for anything the child does.
ChildEnd runChild(const ChildRun& run, const std::function<bool(std::string_view)>& output);

// The limit a child applies to itself, at its start (the address space on Linux; nothing in a
// sanitizer's build, whose shadow memory takes address space, where the parent sets the
// sanitizer's own limit instead). False when the system refused it.
bool limitOwnMemory(std::size_t bytes);

// One line of how a child ended: "it crashed (signal 11)", "it ran out of memory", "it did not
// finish within 120 s", "it could not be started (...)".
std::string childEndText(const ChildEnd& end, std::chrono::milliseconds deadline);
// The platform's words for what ended a crashed child: "signal 11", "exception 0xC0000005:
// access violation" (childEndText's, defined by each platform's child_process.cpp).
std::string crashCause(int code);

}  // namespace quillon::relay
