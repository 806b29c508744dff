#pragma once
// The platform's own per-thread values, with the failures a test asks for: no key at all, or a
// value that cannot be kept. Keys made and given back are counted.
#include <atomic>

#include "platform/thread_slot.h"

namespace fakes {

struct ThreadSlotFaults {
  std::atomic<bool> createFails{false};
  std::atomic<bool> setFails{false};
  std::atomic<int> keysCreated{0};
  std::atomic<int> keysDestroyed{0};
  void reset();
};

ThreadSlotFaults& threadSlotFaults();
// platform::defaultThreadSlots() behind the faults above.
const platform::ThreadSlotMethods* faultyThreadSlots();

}  // namespace fakes
