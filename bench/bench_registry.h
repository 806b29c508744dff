#pragma once
// Each benchmark file registers its own families; main() calls them before the run.

namespace bench {

void registerExtractionBenchmarks();
void registerQueryBenchmarks();
void registerStoreBenchmarks();

}  // namespace bench
