#pragma once
// Byte counts from the bench binary's own global operator new and delete. Counting is off
// until startCounting(), so the timing benchmarks pay one flag test per allocation.

#include <cstdint>

namespace bench::allocation {

// Zeroes the live and peak counts and counts every allocation and release from here on.
void startCounting();
void stopCounting();

// Bytes (as malloc_usable_size reports them) allocated since startCounting() and not yet
// released, and the largest that figure has been. Single-threaded use only.
std::int64_t liveBytes();
std::int64_t peakBytes();

}  // namespace bench::allocation
