#pragma once
// Calls an export through a pointer with the Windows standard calling
// convention. On x86 the arguments are pushed by hand and the stack pointer is
// compared before and after, so a callee that removes the wrong number of bytes
// is caught.
#include <cstdint>
#include <string>
#include <vector>

namespace harness {

struct Argument {
  enum class Kind { integer, real, text } kind = Kind::integer;
  std::int32_t integer = 0;
  double real = 0;
  const char* text = nullptr;
};

struct CallResult {
  std::int32_t value = 0;
  // Bytes by which the stack pointer moved across the call: 0 when correct.
  std::int32_t stackDrift = 0;
  bool supported = true;
};

// returnsValue false: the export returns nothing (value stays 0).
CallResult callExport(void* function, const std::vector<Argument>& arguments, bool returnsValue);

// "i", "d" and "p" per argument, e.g. "idd".
std::string argumentKinds(const std::vector<Argument>& arguments);

}  // namespace harness
