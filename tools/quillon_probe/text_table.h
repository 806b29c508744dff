#pragma once
// A plain-text table with columns padded to their widest cell, and the escaping that keeps
// every calendar text on one line and one byte per column.

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::probe {

// Backslash, tab, line feed and carriage return as \\ \t \n \r; every other byte below 0x20,
// 0x7f and every byte from 0x80 on as \xNN (lower-case hex). All other bytes stay as they are.
std::string escapeBytes(std::string_view text);

// Calendar texts longer than this are cut in table cells, so that one huge title cannot widen
// every row; the JSON output keeps them whole.
inline constexpr std::size_t maxCellWidth = 60;

// escapeBytes, cut to at most `width` characters when longer: whole escapes only, then
// "...(cut, N bytes)" with the text's full length.
std::string escapeCell(std::string_view text, std::size_t width = maxCellWidth);

class TextTable {
 public:
  enum class Align { left, right };

  // One alignment per column; the first row added is the heading.
  explicit TextTable(std::vector<Align> columns) : columns_(std::move(columns)) {}

  // Cells must already be one line each (see escapeBytes); missing cells are empty.
  void addRow(std::vector<std::string> cells);

  // Columns two blanks apart, each line after `indent`, no blanks at the end of a line.
  void print(std::ostream& out, std::string_view indent = {}) const;

 private:
  std::vector<Align> columns_;
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace quillon::probe
