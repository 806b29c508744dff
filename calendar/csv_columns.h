#pragma once
// The columns of an imported CSV file, made from the library's field table (calendarTexts):
// one column per field, named as the field, but for the field "country", whose column is
// "currency" as traders call it. The date, time, currency, impact and title columns are
// required; every other field's column (forecast, previous and whatever field the table gains)
// may be left out, and is then written empty. The columns are listed in the reasons with the
// required ones first, then the others in the table's order.

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "newsfilter/calendar_fields.h"

namespace quillon::calendar {

inline constexpr std::size_t csvColumnCount = calendarTexts.size();

// The column of a field of the table.
constexpr std::string_view csvColumnName(std::size_t field) {
  return calendarTexts[field].name == "country" ? std::string_view("currency")
                                                : calendarTexts[field].name;
}

// The fields whose columns every file must have, in the order the reasons list them.
inline constexpr std::array csvRequiredFields = {textFieldIndex("date"), textFieldIndex("time"),
                                                 textFieldIndex("country"),
                                                 textFieldIndex("impact"), textFieldIndex("title")};

constexpr bool isRequiredCsvField(std::size_t field) {
  return std::find(csvRequiredFields.begin(), csvRequiredFields.end(), field) !=
         csvRequiredFields.end();
}

// Every field, in the order the reasons list their columns.
constexpr std::array<std::size_t, csvColumnCount> csvColumnOrder() {
  std::array<std::size_t, csvColumnCount> order{};
  std::size_t at = 0;
  for (const std::size_t field : csvRequiredFields) order[at++] = field;
  for (std::size_t field = 0; field < csvColumnCount; ++field) {
    if (!isRequiredCsvField(field)) order[at++] = field;
  }
  return order;
}
inline constexpr std::array<std::size_t, csvColumnCount> csvColumns = csvColumnOrder();

namespace csv_columns_checked {

constexpr bool columnsAreDistinct() {
  for (std::size_t a = 0; a < csvColumnCount; ++a) {
    for (std::size_t b = a + 1; b < csvColumnCount; ++b) {
      if (csvColumnName(a) == csvColumnName(b)) return false;
    }
  }
  return true;
}
static_assert(columnsAreDistinct(), "no field is named as the column of another ('currency')");
static_assert(std::find(csvRequiredFields.begin(), csvRequiredFields.end(), calendarTexts.size()) ==
                  csvRequiredFields.end(),
              "the table holds every field whose column is required");

}  // namespace csv_columns_checked

// The reason given for an unknown column, which lists the columns:
// "line {line}: unknown column '{text}' (the columns are date, time, currency, ...)".
namespace csv_columns_detail {

inline constexpr std::string_view unknownBefore =
    "line {line}: unknown column '{text}' (the columns are ";
inline constexpr std::string_view unknownAfter = ")";
inline constexpr std::string_view listSeparator = ", ";

constexpr std::size_t unknownColumnLength() {
  std::size_t length = unknownBefore.size() + unknownAfter.size();
  for (std::size_t at = 0; at < csvColumnCount; ++at) {
    length += csvColumnName(csvColumns[at]).size() + (at > 0 ? listSeparator.size() : 0);
  }
  return length;
}

constexpr std::array<char, unknownColumnLength()> unknownColumnText() {
  std::array<char, unknownColumnLength()> text{};
  std::size_t at = 0;
  const auto append = [&](std::string_view part) {
    for (const char byte : part) text[at++] = byte;
  };
  append(unknownBefore);
  for (std::size_t column = 0; column < csvColumnCount; ++column) {
    if (column > 0) append(listSeparator);
    append(csvColumnName(csvColumns[column]));
  }
  append(unknownAfter);
  return text;
}

inline constexpr std::array<char, unknownColumnLength()> unknownColumn = unknownColumnText();

}  // namespace csv_columns_detail

inline constexpr std::string_view csvUnknownColumnMessage{csv_columns_detail::unknownColumn.data(),
                                                          csv_columns_detail::unknownColumn.size()};

}  // namespace quillon::calendar
