// 64-bit and native builds: one calling convention, so each known signature is
// called through a pointer of its own type.
#include "tools/host_harness/export_call.h"

namespace harness {

CallResult callExport(void* function, const std::vector<Argument>& arguments, bool returnsValue) {
  const std::string kinds = argumentKinds(arguments);
  const auto& a = arguments;
  CallResult result;
  if (kinds.empty() && !returnsValue) {
    reinterpret_cast<void (*)()>(function)();
  } else if (kinds.empty()) {
    result.value = reinterpret_cast<int (*)()>(function)();
  } else if (kinds == "idd") {
    result.value = reinterpret_cast<int (*)(int, double, double)>(function)(a[0].integer, a[1].real,
                                                                            a[2].real);
  } else if (kinds == "idddd") {
    result.value = reinterpret_cast<int (*)(int, double, double, double, double)>(function)(
        a[0].integer, a[1].real, a[2].real, a[3].real, a[4].real);
  } else if (kinds == "pppii") {
    result.value = reinterpret_cast<int (*)(const char*, const char*, const char*, int, int)>(
        function)(a[0].text, a[1].text, a[2].text, a[3].integer, a[4].integer);
  } else {
    result.supported = false;
  }
  return result;
}

}  // namespace harness
