// Registers every family explicitly, so the run order follows the file order below.
#include <benchmark/benchmark.h>

#include "bench/bench_registry.h"

int main(int argc, char** argv) {
  bench::registerExtractionBenchmarks();
  bench::registerQueryBenchmarks();
  bench::registerStoreBenchmarks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
