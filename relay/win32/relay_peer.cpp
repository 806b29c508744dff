#include "relay/relay_peer.h"

#include "relay/win32/control_pipe.h"

namespace quillon::relay {

void askRelayToRescan(const Directory& state, long long) {
  std::string problem;
  win32::askPipe(state.path(), win32::PipeKind::control, "rescan", problem);
}

}  // namespace quillon::relay
