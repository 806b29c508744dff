#pragma once
// How a fuzz target reports a broken rule: it prints what went wrong, then stops the run so
// that libFuzzer keeps the input.
#include <cstdio>

namespace quillon::fuzz {

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  __builtin_trap();
}

inline void check(bool holds, const char* what) {
  if (!holds) fail(what);
}

}  // namespace quillon::fuzz
