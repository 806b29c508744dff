#pragma once
// Our strings are UTF-8; the system's wide calls take UTF-16. And the system's words for an
// error code, as the POSIX side gives strerror's.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::relay::win32 {

// Text that is not valid UTF-8 (or UTF-16) becomes U+FFFD where it was broken: a path with such
// bytes then names no file of ours, and the refusal still reads.
std::wstring wide(std::string_view text);
std::string utf8(std::wstring_view text);

// The program's arguments after its own name, from the system's UTF-16 command line as our
// UTF-8 (main's argv is in the ANSI code page, where a path in another language breaks).
std::vector<std::string> programArguments();

// FormatMessageW's text for `code` (GetLastError()), in UTF-8, without the closing period and
// line break: "There is not enough space on the disk".
std::string systemWords(std::uint32_t code);

}  // namespace quillon::relay::win32
