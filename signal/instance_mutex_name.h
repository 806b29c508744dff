#pragma once
// The name of the named mutex behind the single-instance lock, the same in every process of a
// logon. The host harness gives it to an object of another kind to test the lock.

namespace corvanth {

inline constexpr char16_t instanceMutexName[] = u"Corvanth";

}  // namespace corvanth
