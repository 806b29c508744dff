#pragma once
// How the commands reach the running relay on Windows, in place of Linux's signals and its
// world-readable status file: two named pipes of the relay's, named by its state directory.
//   the status pipe   anyone on this machine may read: the relay writes its status (the JSON
//                     of `status --json`) and closes; it reads nothing from the caller
//   the control pipe  SYSTEM, Administrators and the relay's own account alone: one request
//                     line ("refresh", "rescan", "stop", "config") and one answer
// Neither accepts a caller from another machine. The relay makes the first instance of each;
// a pipe of that name someone made before it is refused at its start.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillon::relay::win32 {

enum class PipeKind { status, control };

// "\\.\pipe\calendar-relay-status-1a2b3c4d5e6f7a8b": the state's path, without regard to case,
// decides the name, so relays of two state directories never meet.
std::wstring pipeName(const std::string& statePath, PipeKind kind);

using PipeAnswer = std::function<std::string(std::string_view request)>;

class PipeServer {
 public:
  virtual ~PipeServer() = default;
  // Ends the server's thread; what it answers is finished or dropped.
  virtual void stop() = 0;
};

// Serves the pipe in a thread of its own, calling `answer` for each caller (with an empty
// request on the status pipe). Failure (relay_errors.h) when the pipe cannot be made or a
// pipe of that name exists already.
std::unique_ptr<PipeServer> servePipe(const std::string& statePath, PipeKind kind,
                                      PipeAnswer answer);

struct PipeReply {
  std::optional<std::string> answer;  // the relay's, whole
  bool noRelay = false;               // nothing serves the pipe: no relay runs from that state
  std::string problem;                // why there is no answer ("no relay runs from ...",
                                      // "... takes this request from an administrator only")
};

// Asks the relay of `statePath`, waiting at most `limitMs` for it.
PipeReply askPipe(const std::string& statePath, PipeKind kind, std::string_view request,
                  unsigned limitMs = 10'000);

}  // namespace quillon::relay::win32
