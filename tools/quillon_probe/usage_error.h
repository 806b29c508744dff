#pragma once
// A command line the probe cannot run: one line for standard error, exit status 2.

#include <string>

namespace quillon::probe {

struct UsageError {
  std::string message;
};

}  // namespace quillon::probe
