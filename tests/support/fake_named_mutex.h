#pragma once
// A scripted named mutex for tests of the lock logic: every result comes from
// the script, and every call is logged with its arguments.
#include <deque>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "platform/named_mutex.h"

namespace fakes {

enum class MutexOp { createOrOpen, tryTake, release, close };

struct MutexCall {
  MutexOp op{};
  std::u16string name{};                 // createOrOpen: the name given (empty for null)
  bool requestInitialOwnership = false;  // createOrOpen
  // The handle passed in; for createOrOpen, the handle it returned.
  platform::MutexHandle handle = nullptr;
};

// Distinct non-null handles (index 0 to 7) to script and to compare against.
platform::MutexHandle fakeMutexHandle(int index = 0);

// Each queue answers its operation's calls in order; once it is empty, the
// default answers. Set the script up before the calls and read the log after:
// the calls themselves may come from several threads at once.
struct NamedMutexScriptState {
  std::deque<platform::MutexHandle> createResults;
  platform::MutexHandle createDefault = fakeMutexHandle(0);
  std::deque<platform::WaitResult> takeResults;
  platform::WaitResult takeDefault = platform::WaitResult::acquired;
  std::deque<bool> releaseResults;
  bool releaseDefault = true;
  std::deque<int> closeResults;
  int closeDefault = 1;
  // Runs at the start of every call, before it is logged and outside the
  // fake's lock: a test can block a thread here or count calls.
  std::function<void(MutexOp)> onCall;

  std::vector<MutexCall> calls;
};

struct NamedMutexScript : NamedMutexScriptState {
  // Back to the defaults above, with an empty log.
  void reset();
  // The operations of the log, in order.
  std::vector<MutexOp> ops() const;

  mutable std::mutex guard;  // held by the fake while it answers and logs
};

NamedMutexScript& namedMutexScript();
const platform::NamedMutexMethods* fakeNamedMutex();

std::ostream& operator<<(std::ostream& out, MutexOp op);

}  // namespace fakes

namespace platform {
// Readable wait results in test failure messages.
std::ostream& operator<<(std::ostream& out, WaitResult result);
}  // namespace platform
