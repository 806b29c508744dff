// The scripted named mutex: answers from the script's queues and defaults and
// logs each call, under the script's lock so that threads may call at once.
#include "tests/support/fake_named_mutex.h"

#include <utility>

namespace fakes {

namespace {

using platform::MutexHandle;
using platform::WaitResult;

// The caller must hold the script's guard, since this changes the queue. With timedOut queued and
// acquired as the default, the first call gets timedOut and later ones get acquired.
template <class T>
T next(std::deque<T>& queue, const T& fallback) {
  if (queue.empty()) return fallback;
  T result = std::move(queue.front());
  queue.pop_front();
  return result;
}

// Each operation calls this before it locks the guard itself: std::mutex is not recursive, so a
// call made with the guard held would deadlock.
void enter(MutexOp op) {
  // Copied, so the hook runs without the lock and the script may change it.
  std::function<void(MutexOp)> hook;
  {
    const std::lock_guard lock(namedMutexScript().guard);
    hook = namedMutexScript().onCall;
  }
  if (hook) hook(op);
}

MutexHandle createOrOpen(const char16_t* name, bool requestInitialOwnership) {
  enter(MutexOp::createOrOpen);
  NamedMutexScript& s = namedMutexScript();
  const std::lock_guard lock(s.guard);
  // The answer is picked before the call is logged, because the entry records the returned handle;
  // the other operations log first.
  const MutexHandle result = next(s.createResults, s.createDefault);
  s.calls.push_back(
      {MutexOp::createOrOpen, name != nullptr ? name : u"", requestInitialOwnership, result});
  return result;
}

WaitResult tryTake(MutexHandle handle) {
  enter(MutexOp::tryTake);
  NamedMutexScript& s = namedMutexScript();
  const std::lock_guard lock(s.guard);
  // Logging and answering share one lock, so with several threads the log order is also the order
  // in which queued results are handed out.
  s.calls.push_back({MutexOp::tryTake, {}, false, handle});
  return next(s.takeResults, s.takeDefault);
}

bool release(MutexHandle handle) {
  enter(MutexOp::release);
  NamedMutexScript& s = namedMutexScript();
  const std::lock_guard lock(s.guard);
  s.calls.push_back({MutexOp::release, {}, false, handle});
  return next(s.releaseResults, s.releaseDefault);
}

int close(MutexHandle handle) {
  enter(MutexOp::close);
  NamedMutexScript& s = namedMutexScript();
  const std::lock_guard lock(s.guard);
  s.calls.push_back({MutexOp::close, {}, false, handle});
  return next(s.closeResults, s.closeDefault);
}

constexpr platform::NamedMutexMethods methods = {
    .createOrOpen = createOrOpen,
    .tryTake = tryTake,
    .release = release,
    .close = close,
};

}  // namespace

// Addresses within a static array serve as handles, so they stay distinct and non-null. The mask
// wraps the index: 8 gives handle 0 again and -1 gives handle 7.
MutexHandle fakeMutexHandle(int index) {
  static char handles[8];
  return &handles[index & 7];
}

void NamedMutexScript::reset() {
  const std::lock_guard lock(guard);
  // Only the base part is assigned: the mutex in the derived class cannot be assigned and is held
  // at this moment.
  static_cast<NamedMutexScriptState&>(*this) = NamedMutexScriptState{};
}

std::vector<MutexOp> NamedMutexScript::ops() const {
  const std::lock_guard lock(guard);
  std::vector<MutexOp> result;
  for (const MutexCall& call : calls) result.push_back(call.op);
  return result;
}

// One script serves the whole process, so its queues, defaults and log carry over until reset is
// called.
NamedMutexScript& namedMutexScript() {
  static NamedMutexScript script;
  return script;
}

const platform::NamedMutexMethods* fakeNamedMutex() { return &methods; }

// A switch, not an array of names: a new value without its name fails to compile.
std::ostream& operator<<(std::ostream& out, MutexOp op) {
  switch (op) {
    case MutexOp::createOrOpen:
      return out << "createOrOpen";
    case MutexOp::tryTake:
      return out << "tryTake";
    case MutexOp::release:
      return out << "release";
    case MutexOp::close:
      return out << "close";
  }
  return out << "MutexOp(" << static_cast<int>(op) << ")";
}

}  // namespace fakes

// Defined in the enum's own namespace so that argument-dependent lookup finds it.
std::ostream& platform::operator<<(std::ostream& out, WaitResult result) {
  switch (result) {
    case WaitResult::acquired:
      return out << "acquired";
    case WaitResult::timedOut:
      return out << "timedOut";
    case WaitResult::abandoned:
      return out << "abandoned";
    case WaitResult::failed:
      return out << "failed";
  }
  return out << "WaitResult(" << static_cast<int>(result) << ")";
}
