/*
 * Loads a sample file from the fixture directory, in binary mode so that line endings stay
 * unchanged.
 */
#include "tests/support/fixtures.h"

#include <fstream>
#include <iterator>

namespace fixtures {

std::string readFixture(std::string_view name) {
  std::ifstream file(std::string(QUILLON_FIXTURE_DIR) + "/" + std::string(name), std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace fixtures
