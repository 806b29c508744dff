#pragma once
// A plain-text table with columns padded to their widest cell.

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/shown_bytes.h"

namespace quillon::probe {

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
