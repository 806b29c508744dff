/*
 * Forwards per-thread value calls to the platform's default table, unless a flag in the one shared
 * fault record makes creating or setting fail. The flags are read at each call, so a test can
 * switch a failure on or off midway.
 */
#include "tests/support/fake_thread_slots.h"

namespace fakes {

namespace {

const platform::ThreadSlotMethods& real() { return *platform::defaultThreadSlots(); }

platform::ThreadSlotKey create(void (*threadEnded)(void*)) {
  if (threadSlotFaults().createFails) return nullptr;
  platform::ThreadSlotKey key = real().create(threadEnded);
  // Only keys really made are counted, so a failed create leaves nothing to match with a destroy.
  if (key != nullptr) ++threadSlotFaults().keysCreated;
  return key;
}

void* get(platform::ThreadSlotKey key) { return real().get(key); }

bool set(platform::ThreadSlotKey key, void* value) {
  // With setFails on, the real slot is not touched and keeps its earlier value.
  return !threadSlotFaults().setFails && real().set(key, value);
}

void destroy(platform::ThreadSlotKey key) {
  ++threadSlotFaults().keysDestroyed;
  real().destroy(key);
}

constexpr platform::ThreadSlotMethods methods = {
    .create = create,
    .get = get,
    .set = set,
    .destroy = destroy,
};

}  // namespace

void ThreadSlotFaults::reset() {
  createFails = false;
  setFails = false;
  keysCreated = 0;
  keysDestroyed = 0;
}

ThreadSlotFaults& threadSlotFaults() {
  static ThreadSlotFaults faults;
  return faults;
}

const platform::ThreadSlotMethods* faultyThreadSlots() { return &methods; }

}  // namespace fakes
