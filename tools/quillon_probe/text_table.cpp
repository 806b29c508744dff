/*
 * Keeps the rows until printing, because a column's width is known only once its cells have all
 * been measured.
 */
#include "tools/quillon_probe/text_table.h"

#include <algorithm>

namespace quillon::probe {

void TextTable::addRow(std::vector<std::string> cells) {
  // Cells beyond the last column are dropped, so print can index widths and columns_ by a cell's
  // position in its row.
  cells.resize(columns_.size());
  rows_.push_back(std::move(cells));
}

void TextTable::print(std::ostream& out, std::string_view indent) const {
  std::vector<std::size_t> widths(columns_.size(), 0);
  for (const auto& row : rows_) {
    for (std::size_t column = 0; column < row.size(); ++column) {
      widths[column] = std::max(widths[column], row[column].size());
    }
  }
  for (const auto& row : rows_) {
    std::string line(indent);
    for (std::size_t column = 0; column < row.size(); ++column) {
      if (column > 0) line += "  ";
      const std::string padding(widths[column] - row[column].size(), ' ');
      if (columns_[column] == Align::right) line += padding;
      line += row[column];
      if (columns_[column] == Align::left) line += padding;
    }
    // For an all-blank line find_last_not_of gives npos, npos + 1 wraps to 0 and the whole line is
    // erased.
    line.erase(line.find_last_not_of(' ') + 1);
    out << line << '\n';
  }
}

}  // namespace quillon::probe
