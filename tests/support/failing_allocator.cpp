/*
 * Replaces global operator new and delete with malloc and free that count live blocks and can fail
 * one chosen allocation. The forms of new defined here end in allocate and those of delete in
 * release, which keeps the live count balanced. failAllocation sets the countdown, allocate fires
 * it once, and disarm stops the counting.
 */
#include "tests/support/failing_allocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace failing_allocator {
namespace {

std::atomic<bool> armed{false};
std::atomic<std::size_t> countdown{0};
std::atomic<bool> fired{false};
std::atomic<std::size_t> live{0};

void* allocate(std::size_t size) {
  // fetch_sub returns the value before the subtraction: with n = 2 the first call sees 2 and
  // succeeds, the second sees 1 and fails. Later calls see 0 and then wrapped values, so they
  // succeed.
  if (armed.load(std::memory_order_relaxed) &&
      countdown.fetch_sub(1, std::memory_order_relaxed) == 1) {
    fired.store(true, std::memory_order_relaxed);
    return nullptr;
  }
  // malloc(0) may return null, which would pass for a failed allocation.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block != nullptr) live.fetch_add(1, std::memory_order_relaxed);
  return block;
}

void release(void* block) {
  if (block == nullptr) return;
  live.fetch_sub(1, std::memory_order_relaxed);
  std::free(block);
}

}  // namespace

void failAllocation(std::size_t n) {
  fired = false;
  countdown = n;
  // Armed last, so that a new sweep step does not start on the old countdown.
  armed = true;
}

void disarm() { armed = false; }
bool failureFired() { return fired; }
std::size_t liveAllocations() { return live; }

}  // namespace failing_allocator

void* operator new(std::size_t size) {
  if (void* block = failing_allocator::allocate(size)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return failing_allocator::allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return failing_allocator::allocate(size);
}
void operator delete(void* block) noexcept { failing_allocator::release(block); }
void operator delete[](void* block) noexcept { failing_allocator::release(block); }
void operator delete(void* block, std::size_t) noexcept { failing_allocator::release(block); }
void operator delete[](void* block, std::size_t) noexcept { failing_allocator::release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept {
  failing_allocator::release(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  failing_allocator::release(block);
}
