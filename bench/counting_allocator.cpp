// Replaces the global operator new and delete for the whole bench binary. The sizes come from
// malloc_usable_size, so no header changes the layout the library code sees. The aligned
// forms are left to the runtime: they pair with each other, and the library does not use them.
#include "bench/counting_allocator.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> counting{false};
// Only the benchmark thread allocates while counting, so plain loads and stores suffice;
// atomics keep a stray allocation on another thread defined.
std::atomic<std::int64_t> live{0};
std::atomic<std::int64_t> peak{0};

void noteAllocated(void* block) {
  if (block == nullptr || !counting.load(std::memory_order_relaxed)) return;
  const auto now =
      live.load(std::memory_order_relaxed) + static_cast<std::int64_t>(malloc_usable_size(block));
  live.store(now, std::memory_order_relaxed);
  if (now > peak.load(std::memory_order_relaxed)) peak.store(now, std::memory_order_relaxed);
}

void release(void* block) noexcept {
  if (block == nullptr) return;
  if (counting.load(std::memory_order_relaxed)) {
    live.store(
        live.load(std::memory_order_relaxed) - static_cast<std::int64_t>(malloc_usable_size(block)),
        std::memory_order_relaxed);
  }
  std::free(block);
}

void* allocateOrNull(std::size_t size) noexcept {
  void* block = std::malloc(size == 0 ? 1 : size);
  noteAllocated(block);
  return block;
}

void* allocate(std::size_t size) {
  void* block = allocateOrNull(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

namespace bench::allocation {

void startCounting() {
  live.store(0, std::memory_order_relaxed);
  peak.store(0, std::memory_order_relaxed);
  counting.store(true, std::memory_order_relaxed);
}

void stopCounting() { counting.store(false, std::memory_order_relaxed); }

std::int64_t liveBytes() { return live.load(std::memory_order_relaxed); }
std::int64_t peakBytes() { return peak.load(std::memory_order_relaxed); }

}  // namespace bench::allocation

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocateOrNull(size);
}
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }
