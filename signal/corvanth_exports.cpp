// The exports of Corvanth. No failure crosses them as an exception.
#include "include/corvanth.h"
#include "signal/instance_lock.h"
#include "signal/signal_status.h"

namespace {
// Built on first use rather than at load, so loading the library runs no code.
corvanth::InstanceLock& processLock() {
  static corvanth::InstanceLock lock{platform::defaultNamedMutex};
  return lock;
}
}  // namespace

extern "C" {

int CORVANTH_CALL getArrowStatusDll(int enabled, double plusValue, double minusValue) {
  return corvanth::arrowStatus(enabled, plusValue, minusValue);
}

int CORVANTH_CALL getTCCIStatusDll(int fallbackAsPrimary, double plusValue, double minusValue,
                                   double plusFallback, double minusFallback) {
  return corvanth::tcciStatus(fallbackAsPrimary, plusValue, minusValue, plusFallback,
                              minusFallback);
}

int CORVANTH_CALL getuTCCIStatusDll(int /*ignoredFlag*/, double plusValue, double minusValue,
                                    double plusFallback, double minusFallback) {
  return corvanth::utcciStatus(plusValue, minusValue, plusFallback, minusFallback);
}

int CORVANTH_CALL LockEA(void) {
  try {
    return processLock().lock();
  } catch (...) {
    return 0;
  }
}

int CORVANTH_CALL UnLockEA(void) {
  try {
    return processLock().unlock();
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
