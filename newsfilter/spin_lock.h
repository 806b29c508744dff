#pragma once
// A lock made of one atomic flag: it needs no setup, so it cannot fail for want of memory,
// which a threads library may need on a mutex's first use. A waiting lock() spins, so it is
// only for a few instructions' worth of work; a lock held for long (the refresh's, for a whole
// download) is only ever tried, with try_lock.
#include <atomic>
#include <thread>

namespace quillon {

class SpinLock {
 public:
  void lock() noexcept {
    while (held_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
  }
  bool try_lock() noexcept { return !held_.test_and_set(std::memory_order_acquire); }
  void unlock() noexcept { held_.clear(std::memory_order_release); }

 private:
  std::atomic_flag held_ = ATOMIC_FLAG_INIT;
};

}  // namespace quillon
