#pragma once
// Our sample calendars under tests/fixtures, for the tests, benchmarks and fuzzers.
#include <string>
#include <string_view>

namespace fixtures {

// The whole file, byte for byte; empty when it cannot be read.
std::string readFixture(std::string_view name);

}  // namespace fixtures
