// 32-bit x86: the arguments go on the stack word by word, right to left, and
// the callee must remove exactly what was pushed.
#include <cstring>

#include "tools/host_harness/export_call.h"

namespace harness {
namespace {

struct CallBlock {
  void* function;
  std::uint32_t wordCount;
  std::uint32_t words[16];
};

void appendWords(CallBlock& block, const Argument& argument) {
  switch (argument.kind) {
    case Argument::Kind::integer:
      block.words[block.wordCount++] = static_cast<std::uint32_t>(argument.integer);
      break;
    case Argument::Kind::real: {
      std::uint32_t halves[2];
      std::memcpy(halves, &argument.real, sizeof halves);
      block.words[block.wordCount++] = halves[0];
      block.words[block.wordCount++] = halves[1];
      break;
    }
    case Argument::Kind::text:
      block.words[block.wordCount++] =
          static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(argument.text));
      break;
  }
}

}  // namespace

CallResult callExport(void* function, const std::vector<Argument>& arguments, bool returnsValue) {
  CallBlock block{function, 0, {}};
  for (const Argument& argument : arguments) {
    if (block.wordCount + 2 > 16) return {0, 0, false};
    appendWords(block, argument);
  }
  std::uint32_t eax = 0;
  std::int32_t drift = 0;
  // The block travels in ESI (callee-saved) rather than as a memory operand,
  // since memory operands may be ESP-relative and ESP moves here. EDI keeps
  // the stack pointer, so a wrong callee cannot derail the harness itself.
  asm volatile(
      "movl %%esp, %%edi\n\t"
      "movl 4(%%esi), %%ecx\n\t"
      "1:\n\t"
      "testl %%ecx, %%ecx\n\t"
      "jz 2f\n\t"
      "pushl 4(%%esi,%%ecx,4)\n\t"
      "decl %%ecx\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      "call *(%%esi)\n\t"
      "movl %%esp, %%edx\n\t"
      "subl %%edi, %%edx\n\t"
      "movl %%edi, %%esp\n\t"
      : "=a"(eax), "=d"(drift)
      : "S"(&block)
      : "ecx", "edi", "memory", "cc");
  CallResult result;
  result.value = returnsValue ? static_cast<std::int32_t>(eax) : 0;
  result.stackDrift = drift;
  return result;
}

}  // namespace harness
