/*
 * Turns bad option values into a UsageError for the command to report, and a failed write into an
 * exit status.
 */
#include "tools/quillon_probe/command_line.h"

#include <iostream>
#include <utility>

#include "tools/quillon_probe/exit_status.h"
#include "tools/quillon_probe/usage_error.h"

namespace quillon::probe {

// An empty value fills the slot too, so a second one is still refused.
void setOnce(std::optional<std::string>& slot, std::string value, std::string_view name) {
  if (slot) throw UsageError{std::string(name) + " is given twice"};
  slot = std::move(value);
}

calendar::TimeZone zoneNamed(const std::string& text) {
  std::string error;
  std::optional<calendar::TimeZone> zone = calendar::TimeZone::load(text, error);
  if (!zone) throw UsageError{error};
  return std::move(*zone);
}

// Buffered text may fail only when flushed, so the stream is tested afterwards.
int finishOutput() {
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "quillon-probe: cannot write the output\n";
    return exitFailed;
  }
  return exitDone;
}

}  // namespace quillon::probe
