// 64-bit and native builds: one calling convention, so each signature of our exports is
// called through a pointer of its own type, one caller per signature in the export lists.
#include <cstddef>
#include <type_traits>
#include <utility>

#include "tools/host_harness/export_call.h"

namespace harness {
namespace {

template <class T>
T valueOf(const Argument& argument);
template <>
int valueOf<int>(const Argument& argument) {
  return argument.integer;
}
template <>
double valueOf<double>(const Argument& argument) {
  return argument.real;
}
template <>
const char* valueOf<const char*>(const Argument& argument) {
  return argument.text;
}

template <class Result, class... Parameters, std::size_t... Index>
std::int32_t callTyped(void* function, const std::vector<Argument>& arguments,
                       std::index_sequence<Index...>) {
  const auto typed = reinterpret_cast<Result (*)(Parameters...)>(function);
  if constexpr (std::is_void_v<Result>) {
    typed(valueOf<Parameters>(arguments[Index])...);
    return 0;
  } else {
    return typed(valueOf<Parameters>(arguments[Index])...);
  }
}

template <class Result, class... Parameters>
std::int32_t callAs(void* function, const std::vector<Argument>& arguments) {
  return callTyped<Result, Parameters...>(function, arguments,
                                          std::index_sequence_for<Parameters...>{});
}

struct Signature {
  const char* kinds;  // as argumentKinds() spells them
  bool returnsValue;
  std::int32_t (*call)(void* function, const std::vector<Argument>& arguments);
};

constexpr Signature signatures[] = {
#include "export_signatures.inc"
};

}  // namespace

CallResult callExport(void* function, const std::vector<Argument>& arguments, bool returnsValue) {
  const std::string kinds = argumentKinds(arguments);
  for (const Signature& signature : signatures) {
    if (kinds == signature.kinds && returnsValue == signature.returnsValue) {
      return {signature.call(function, arguments), 0, true};
    }
  }
  return {0, 0, false};
}

}  // namespace harness
