#pragma once
// Where the probe writes a file the user names (the week's --svg picture). "-" is standard
// output. A device, a pipe or a socket, or a symbolic link to one (such as /dev/stdout), is
// written as a stream. A regular file, or a name with nothing there yet, is replaced whole: the
// bytes go to a new file beside it, which is renamed over it once written, so a failed write
// leaves the old file as it was and never a half-written one. Nothing is ever written through
// a symbolic link to a regular file, and no directory is replaced: those names are refused.

#include <optional>
#include <string>

namespace quillon::probe {

struct OutputTarget {
  enum class Kind { standardOutput, stream, replacedFile } kind = Kind::replacedFile;
  std::string path;
};

// How `path` would be written; nothing, with `refusal` set to one line naming the path and why,
// when it must not be ("'week.svg' is a symbolic link to a regular file; ...").
std::optional<OutputTarget> outputTargetFor(const std::string& path, std::string& refusal);

// Writes `bytes` to the target; false, with `error` set to one line ("'PATH': No space left on
// device"), when that failed. A file to be replaced is then left as it was.
bool writeOutput(const OutputTarget& target, const std::string& bytes, std::string& error);

}  // namespace quillon::probe
