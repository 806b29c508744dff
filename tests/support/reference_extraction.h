#pragma once
// The calendar extraction done the slow, obvious way, as the yardstick of the library's single
// pass for the tests, the fuzzers and the benchmarks: every field of every event is searched
// afresh over the whole document, unwrapped from its CDATA section when it is one, and its
// numbers read with the plain rules. Nothing here comes from the library but the field table.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "newsfilter/calendar_fields.h"

namespace quillon::reference {

struct ReferenceEvent {
  std::array<std::string, calendarTexts.size()> texts;         // in calendarTexts' order
  std::array<std::int32_t, calendarNumbers.size()> numbers{};  // in calendarNumbers' order

  const std::string& text(std::string_view name) const;
  std::int32_t number(std::string_view name) const;
};

// The numbers, in calendarNumbers' order, that the plain rules read from a date and a time text.
std::array<std::int32_t, calendarNumbers.size()> numbersFor(std::string_view date,
                                                            std::string_view time);

// The text between "<name>" and "</name>", both searched from `from`. Empty when either tag is
// missing; when the closing tag comes first the text runs to the end of the document.
std::string extractTagText(const std::string& document, const std::string& name, std::size_t from);

// The record for the "<event>" that begins at `position` of `document` (already cut at its
// first NUL).
ReferenceEvent referenceEvent(const std::string& document, std::size_t position);

// One record per "<event>" in the text up to its first NUL, in document order, the first
// maxCalendarEvents of them.
std::vector<ReferenceEvent> extractEvents(const std::string& text);

}  // namespace quillon::reference
