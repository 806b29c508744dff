#pragma once
// The escaping that keeps every calendar text on one line and one byte per column, in the
// engine's reasons and in every tool's tables.

#include <cstddef>
#include <string>
#include <string_view>

namespace quillon::calendar {

// Backslash, tab, line feed and carriage return as \\ \t \n \r; every other byte below 0x20,
// 0x7f and every byte from 0x80 on as \xNN (lower-case hex). All other bytes stay as they are.
std::string escapeBytes(std::string_view text);

// Calendar texts longer than this are cut in table cells, so that one huge title cannot widen
// every row; the JSON output keeps them whole.
inline constexpr std::size_t maxCellWidth = 60;

// escapeBytes, cut to at most `width` characters when longer: whole escapes only, then
// "...(cut, N bytes)" with the text's full length.
std::string escapeCell(std::string_view text, std::size_t width = maxCellWidth);

}  // namespace quillon::calendar
