#pragma once
// Calendar texts as a person reads them in the tables and the picture: the five entities of
// XML decoded, so "S&amp;P" shows as "S&P". The JSON keeps the bytes the library stored.

#include <cstddef>
#include <string>
#include <string_view>

#include "tools/quillon_probe/text_table.h"

namespace quillon::probe {

// &amp; &lt; &gt; &quot; &apos; as the characters they stand for, in one pass from the left
// (so "&amp;lt;" gives "&lt;"); every other byte, and any other reference, as it stands.
std::string decodeEntities(std::string_view text);

// escapeCell of the decoded text.
std::string shownCell(std::string_view text, std::size_t width = calendar::maxCellWidth);

}  // namespace quillon::probe
