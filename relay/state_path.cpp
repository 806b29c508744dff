// The state directory's path as the options and the commands take it, on every platform.
#include <string>
#include <string_view>

#include "relay/command_line.h"
#include "relay/state_directory.h"

namespace quillon::relay {

std::string checkStatePath(const std::string& path, const std::string& option) {
  if (path.empty() || path.front() != '/')
    throw StateError(option + " " + quotedValue(path) + " is not an absolute path");
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || std::string_view("\"'\\${};").find(c) != std::string::npos)
      throw StateError(option + " " + quotedValue(path) +
                       " holds a character the relay does not take in a path");
  }
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  return trimmed;
}

}  // namespace quillon::relay
