#pragma once
// The readers' passes (reader.h), one file each. Each writes its frames to standard output and
// returns the reader's exit status.

#include <string>
#include <vector>

namespace quillon::relay {

int readAnswer(const std::vector<std::string>& arguments);
int publishServed(const std::vector<std::string>& arguments);
int scanArchive(const std::vector<std::string>& arguments);
int readImport(const std::vector<std::string>& arguments);

// Reads standard input to its end, or to one byte past `limit`.
std::string readStandardInput(std::size_t limit);

}  // namespace quillon::relay
