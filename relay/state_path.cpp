// The state directory's path as the options and the commands take it, on every platform.
#include <string>
#include <string_view>

#include "relay/command_line.h"
#include "relay/state_directory.h"

namespace quillon::relay {

namespace {

// What the server's configuration could not carry safely, on every platform.
bool refusedEverywhere(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f || std::string_view("\"'${};").find(c) != std::string::npos;
}

}  // namespace

#ifdef _WIN32

// A drive's absolute path ("C:\ProgramData\calendar-relay", or with '/'), given back with '\'
// alone and the drive's letter in capitals. A path of no drive (a share's, "\\?\", "\x") or
// relative to a drive's current folder ("C:x") is not taken, nor a name Windows itself refuses
// ('*', '?', '<', '>', '|', a ':' past the drive's).
std::string checkStatePath(const std::string& path, const std::string& option) {
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (path.size() < 3 || !letter(path[0]) || path[1] != ':' || !separator(path[2]))
    throw StateError(option + " " + quotedValue(path) + " is not an absolute path");
  for (std::size_t at = 0; at < path.size(); ++at) {
    const char c = path[at];
    if (refusedEverywhere(c) || std::string_view("*?<>|").find(c) != std::string::npos ||
        (c == ':' && at != 1))
      throw StateError(option + " " + quotedValue(path) +
                       " holds a character the relay does not take in a path");
  }
  std::string checked = path;
  for (char& c : checked)
    if (c == '/') c = '\\';
  if (checked[0] >= 'a') checked[0] = static_cast<char>(checked[0] - 'a' + 'A');
  while (checked.size() > 3 && checked.back() == '\\') checked.pop_back();
  return checked;
}

#else

std::string checkStatePath(const std::string& path, const std::string& option) {
  if (path.empty() || path.front() != '/')
    throw StateError(option + " " + quotedValue(path) + " is not an absolute path");
  for (const char c : path) {
    if (refusedEverywhere(c) || c == '\\')
      throw StateError(option + " " + quotedValue(path) +
                       " holds a character the relay does not take in a path");
  }
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  return trimmed;
}

#endif

}  // namespace quillon::relay
