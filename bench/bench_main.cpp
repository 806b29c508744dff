// Registers every family explicitly, so the run order follows the file order below.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstring>

#include "bench/bench_registry.h"

namespace {

// By default glibc hands large freed heap tops back to the kernel, depending on the sizes it
// has seen, so one 8 MiB iteration may start on fresh pages and the next on warm ones. Pinned
// thresholds keep every iteration on warm pages, so sizes compare by the code alone.
// --glibc_default_heap leaves glibc as it is (a cold refresh also pays the page faults).
bool keepHeapWarm(int& argc, char** argv) {
  for (int index = 1; index < argc; ++index) {
    if (std::strcmp(argv[index], "--glibc_default_heap") == 0) {
      for (int rest = index; rest + 1 < argc; ++rest) argv[rest] = argv[rest + 1];
      --argc;
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool warm = keepHeapWarm(argc, argv);
  if (warm) {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);  // glibc's largest
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
  }
  bench::registerExtractionBenchmarks();
  bench::registerQueryBenchmarks();
  bench::registerStoreBenchmarks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("glibc_heap", warm ? "pinned warm" : "glibc default");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
