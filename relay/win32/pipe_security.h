#pragma once
// The access lists of the relay's pipes: SYSTEM, Administrators and the account the relay runs
// as may do anything; for the status pipe, everyone else may read, which does not let them make
// an instance of it or write to it.

#include <windows.h>

#include <vector>

#include "relay/win32/control_pipe.h"

namespace quillon::relay::win32 {

class PipeSecurity {
 public:
  explicit PipeSecurity(PipeKind kind);
  PipeSecurity(const PipeSecurity&) = delete;
  PipeSecurity& operator=(const PipeSecurity&) = delete;
  ~PipeSecurity();
  // Nothing when the descriptor could not be built (GetLastError()).
  SECURITY_ATTRIBUTES* attributes() { return descriptor_ ? &attributes_ : nullptr; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace quillon::relay::win32
