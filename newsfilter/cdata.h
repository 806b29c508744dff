#pragma once
// A field's text as the record keeps it: when the text between the tags is exactly one CDATA
// section ("<![CDATA[" ... "]]>"), with at most blanks, tabs and line breaks around it, the
// section's content; any other text as it stands.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "newsfilter/block_search.h"
#include "newsfilter/calendar_fields.h"
#include "newsfilter/forward_scan.h"

namespace quillon {

inline constexpr TagText cdataOpen = blocks::patternOf("<![CDATA[");
inline constexpr TagText cdataClose = blocks::patternOf("]]>");
inline constexpr std::size_t shortestSection = cdataOpen.size + cdataClose.size;

// Blanks, tabs and line breaks: what may stand around a CDATA section.
inline bool isCdataBlank(char byte) {
  constexpr std::uint64_t blanks = 1ull << ' ' | 1ull << '\t' | 1ull << '\n' | 1ull << '\r';
  const auto value = static_cast<unsigned char>(byte);
  return value <= ' ' && (blanks >> value & 1u) != 0;
}

// The first "]]>" that begins at or after `from` and before `limit`, or notFound, found sixteen
// bytes at a time. Reads the document's padding (block_search.h); `limit` is at most the
// document's size.
std::size_t findCdataClose(std::string_view document, std::size_t from, std::size_t limit);

// The first "]]>" at or after `from` anywhere in the document, or notFound.
std::size_t findCdataCloseFrom(std::string_view document, std::size_t from);

// Whether no "]]>" begins at or after `from` and before `limit`. Content without a ']', as most
// is, takes one compare per sixteen bytes; the last sixteen may reach back before `from`, and a
// ']' there only costs the exact search (as does a limit within 16 bytes of the start).
[[gnu::always_inline]] inline bool noCdataCloseIn(std::string_view document, std::size_t from,
                                                  std::size_t limit) {
  bool bracket = limit < 16 || blocks::matchesIn16<']'>(document.data() + limit - 16) != 0;
  for (std::size_t block = from; !bracket && block + 16 < limit; block += 16) {
    bracket = blocks::matchesIn16<']'>(document.data() + block) != 0;
  }
  return !bracket || findCdataClose(document, from, limit) == notFound;
}

// Whether, for certain, a section whose content begins at `content` closes with the "]]>" at
// `close`, the first since `content`: told for a content of up to 13 bytes, as most values are,
// from the 16 bytes that end with that "]]>", whose only ']' must then be its two. False when
// it takes the exact search to tell: a longer content, or another ']' among those bytes (of the
// content, or before the section).
[[gnu::always_inline]] inline bool closesShortlyAt(std::string_view document, std::size_t content,
                                                   std::size_t close) {
  constexpr std::size_t window = 16 - cdataClose.size;
  // ']' where a content byte would be one, then the "]]>".
  alignas(16) static constexpr char brackets[16] = {']', ']', ']', ']', ']', ']', ']', ']',
                                                    ']', ']', ']', ']', ']', ']', ']', '>'};
  return close - content <= window && close >= window &&
         blocks::equalIn16(document.data() + close - window, brackets) == 0xe000u;
}

// Whether a section whose content begins at `content` closes with the "]]>" at `close`, the
// first since `content`.
[[gnu::always_inline]] inline bool closesAt(std::string_view document, std::size_t content,
                                            std::size_t close) {
  return closesShortlyAt(document, content, close) ||
         (blocks::bytesAt<cdataClose>(document, close) && noCdataCloseIn(document, content, close));
}

// unwrapSectionText when blanks may stand around the section.
std::string_view unwrapSectionAmongBlanks(const std::string_view& document, std::size_t begin,
                                          std::size_t section, std::size_t end);

// The text from `begin` to `end`, whose only '<' is that of a "<!" at `section`, as its record
// keeps it: when, without its blanks around it, it begins with "<![CDATA[", ends with "]]>", and
// the first "]]>" after the opening is that last one (an earlier one means more than one
// section, or markup after the first), the section's content; otherwise the text itself. It
// reads the text alone, so it suits texts that share no bytes with one another (CdataUnwrapper
// suits texts that overlap). A section tight between its tags, as feeds write them, is told
// with two or three compares.
[[gnu::always_inline]] inline std::string_view unwrapSectionText(const std::string_view& document,
                                                                 std::size_t begin,
                                                                 std::size_t section,
                                                                 std::size_t end) {
  const std::size_t content = section + cdataOpen.size;
  const std::size_t close = end - cdataClose.size;
  if (section == begin && close >= content && blocks::bytesAt<cdataOpen>(document, section) &&
      closesAt(document, content, close)) {
    return {document.data() + content, close - content};
  }
  return unwrapSectionAmongBlanks(document, begin, section, end);
}

// The unwrapping of one field of the events of a document, in document order. Those texts begin
// in non-decreasing order, and texts that run to the document's end share their last bytes,
// so what one text's unwrapping learnt serves the next: the blanks after a beginning met
// before, the blanks at the very end, and the next "]]>". However the texts overlap, the
// unwrapping of a whole document costs a pass over it. The document must be followed by its
// padding, as a document kept by an EventList is.
class CdataUnwrapper {
 public:
  explicit CdataUnwrapper(std::string_view document);

  std::string_view unwrap(std::string_view text) {
    // Most texts begin with their value, a byte above the blanks and no '<': nothing to do.
    if (text.size() < shortestSection) return text;
    const auto first = static_cast<unsigned char>(text[0]);
    if (first > ' ' && first != '<') return text;
    return unwrapSection(text);
  }

 private:
  std::string_view unwrapSection(std::string_view text);
  std::size_t blanksFrom(std::size_t begin);
  std::size_t blanksBefore(std::size_t end);

  std::string_view document_;
  ForwardScan<findCdataCloseFrom> closes_;
  std::size_t blanksAtEnd_ = 0;
  std::size_t lastBegin_ = notFound;
  std::size_t blanksAfterBegin_ = 0;
  std::size_t lastEnd_ = notFound;
  std::size_t blanksBeforeEnd_ = 0;
};

}  // namespace quillon
