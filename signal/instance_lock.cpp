#include "signal/instance_lock.h"

namespace corvanth {

std::int32_t InstanceLock::lock() {
  const std::lock_guard hold(guard_);
  if (slot_ != Slot::empty) return 0;
  const platform::NamedMutexMethods& mutex = *methods_();
  // Initial ownership is not requested: the wait below is what takes the lock,
  // so a successful lock leaves exactly one level for unlock() to give back.
  platform::MutexHandle handle = mutex.createOrOpen(instanceMutexName, false);
  if (handle != nullptr) {
    lockHandle_ = handle;
    slot_ = Slot::holding;
  }
  // Waiting on a null handle fails, which answers 0 and leaves the slot empty.
  return mutex.tryTake(handle) == platform::WaitResult::acquired ? 1 : 0;
}

std::int32_t InstanceLock::unlock() {
  const std::lock_guard hold(guard_);
  if (slot_ != Slot::holding) return 0;
  const platform::NamedMutexMethods& mutex = *methods_();
  // Fails harmlessly when the calling thread does not own the mutex.
  static_cast<void>(mutex.release(lockHandle_));
  const std::int32_t closed = mutex.close(lockHandle_);
  lockHandle_ = nullptr;
  slot_ = Slot::spent;
  return closed;
}

}  // namespace corvanth
