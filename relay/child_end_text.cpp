/*
 * Turns the way a child process ended into one line of text.
 */
#include "relay/child_process.h"

namespace quillon::relay {

std::string childEndText(const ChildEnd& end, std::chrono::milliseconds deadline) {
  switch (end.how) {
    case ChildEnd::How::notStarted:
      return "it could not be started (" + end.problem + ")";
    case ChildEnd::How::timedOut:
      // Whole seconds, the rest dropped: 120000 ms shows as "120 s", 1500 ms as "1 s".
      return "it did not finish within " + std::to_string(deadline.count() / 1000) + " s";
    case ChildEnd::How::exited:
      if (end.code == outOfMemoryStatus) return "it ran out of memory";
      return "it ended with exit status " + std::to_string(end.code);
    case ChildEnd::How::crashed:
      return "it crashed (" + crashCause(end.code) + ")";
  }
  return "it ended";
}

}  // namespace quillon::relay
