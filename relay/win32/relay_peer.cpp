#include "relay/relay_peer.h"

#include "relay/win32/control_pipe.h"

namespace quillon::relay {

void askRelayToRescan(const Directory& state, long long) {
  win32::askPipe(state.path(), win32::PipeKind::control, "rescan");
}

}  // namespace quillon::relay
