#pragma once
// The text of quillon-probe --help.

#include <ostream>

namespace quillon::probe {

void printUsage(std::ostream& out);

}  // namespace quillon::probe
