#pragma once
// A global operator new that can be told to fail the Nth allocation, in the
// style of an out-of-memory sweep: fail allocation 1, then 2, and so on, until
// the operation under test completes without reaching the failure.
//
// Linking failing_allocator.cpp replaces operator new and delete for the whole
// executable, so it goes only into the sweep's own test program.
#include <cstddef>

namespace failing_allocator {

// From now on, allocation number `n` (counted from 1) throws std::bad_alloc;
// allocations after it succeed again.
void failAllocation(std::size_t n);
// Stops counting; no allocation fails.
void disarm();
// Whether the armed failure was reached since failAllocation().
bool failureFired();
// Allocations made and not yet freed, across the whole program.
std::size_t liveAllocations();

}  // namespace failing_allocator
