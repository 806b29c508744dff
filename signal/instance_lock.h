#pragma once
// The single-instance lock: one process-wide slot for the handle of the named
// mutex instanceMutexName, taken without waiting.
#include <cstdint>
#include <mutex>

#include "platform/named_mutex.h"
#include "signal/instance_mutex_name.h"

namespace corvanth {

class InstanceLock {
 public:
  explicit InstanceLock(const platform::NamedMutexMethods* (*methods)()) : methods_(methods) {}
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // 1 when this call took the lock; 0 when the slot was already used, another
  // thread holds the mutex, it was found abandoned, or it could not be opened.
  std::int32_t lock();
  // 0 when there is no live handle; otherwise the result of closing it.
  std::int32_t unlock();

 private:
  enum class Slot { empty, holding, spent };

  const platform::NamedMutexMethods* (*methods_)();
  // Serializes callers on the slot, so no two find it empty and no handle leaks.
  std::mutex guard_;
  Slot slot_ = Slot::empty;
  platform::MutexHandle lockHandle_ = nullptr;
};

}  // namespace corvanth
