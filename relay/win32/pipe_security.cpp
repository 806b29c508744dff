#include "relay/win32/pipe_security.h"

#include <sddl.h>

#include <string>

#include "relay/win32/state_access.h"
#include "relay/win32/windows_text.h"

namespace quillon::relay::win32 {

PipeSecurity::PipeSecurity(PipeKind kind) {
  // Protected (no entry inherited): SYSTEM, Administrators and the relay's own account with
  // every right; everyone else, on the status pipe, reading alone.
  std::string sddl = "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;" + sidText(currentUser()) + ")";
  if (kind == PipeKind::status) sddl += "(A;;GR;;;WD)";
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(wide(sddl).c_str(), SDDL_REVISION_1,
                                                            &descriptor_, nullptr)) {
    descriptor_ = nullptr;
    return;
  }
  attributes_.nLength = sizeof attributes_;
  attributes_.lpSecurityDescriptor = descriptor_;
  attributes_.bInheritHandle = FALSE;
}

PipeSecurity::~PipeSecurity() {
  if (descriptor_) LocalFree(descriptor_);
}

}  // namespace quillon::relay::win32
