/*
 * Converts between the program's UTF-8 and the UTF-16 of the wide Windows calls, and builds error
 * texts and the argument list on top of that. Both converters ask the system for the length first,
 * then fill a string of that size. The other two pass the system's text through utf8 and release
 * the system's buffer with LocalFree.
 */
#include "relay/win32/windows_text.h"

#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <cstdio>

namespace quillon::relay::win32 {

std::wstring wide(std::string_view text) {
  // The system call fails on a length of 0, so empty text is answered before it.
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  if (length <= 0) return std::wstring(1, L'\xfffd');
  std::wstring converted(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, converted.data(), length);
  return converted;
}

std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return "\xef\xbf\xbd";
  std::string converted(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, converted.data(), length, nullptr, nullptr);
  return converted;
}

std::string systemWords(std::uint32_t code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring words = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : L"";
  if (buffer != nullptr) LocalFree(buffer);
  // "Access is denied.\r\n" loses its last three characters here.
  while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' ||
                            words.back() == L' ' || words.back() == L'.'))
    words.pop_back();
  // A code the system has no text for, say 99999, becomes "system error 99999".
  if (!words.empty()) return utf8(words);
  char text[32];
  std::snprintf(text, sizeof text, "system error %lu", static_cast<unsigned long>(code));
  return text;
}

std::vector<std::string> programArguments() {
  std::vector<std::string> arguments;
  int count = 0;
  if (wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count)) {
    // Starts at 1 to leave out the program's name.
    for (int index = 1; index < count; ++index) arguments.push_back(utf8(words[index]));
    LocalFree(words);
  }
  return arguments;
}

}  // namespace quillon::relay::win32
