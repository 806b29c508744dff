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
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
}

// The first "]]>" that begins at or after `from` and before `limit`, or notFound: each ']' in
// turn, found a block at a time and checked with one compare. Reads the document's padding
// (block_search.h); `limit` is at most the document's size.
inline std::size_t findCdataClose(std::string_view document, std::size_t from, std::size_t limit) {
  for (std::size_t block = from; block < limit; block += blocks::blockSize) {
    std::uint64_t brackets = blocks::matchesIn<']'>(document.data() + block);
    if (limit - block < blocks::blockSize) brackets &= (std::uint64_t{1} << (limit - block)) - 1;
    for (; brackets != 0; brackets &= brackets - 1) {
      const std::size_t at = block + static_cast<std::size_t>(__builtin_ctzll(brackets));
      if (blocks::bytesAt<cdataClose>(document, at)) return at;
    }
  }
  return notFound;
}

// The first "]]>" at or after `from` anywhere in the document, or notFound.
inline std::size_t findCdataCloseFrom(std::string_view document, std::size_t from) {
  return findCdataClose(document, from, document.size());
}

// The text's content when, without its blanks around it, it begins with "<![CDATA[", ends with
// "]]>", and the first "]]>" after the opening is that last one (an earlier one means more than
// one section, or markup after the first); otherwise the text itself. It reads the text alone,
// so it suits a text that shares no bytes with another one read so; CdataUnwrapper suits texts
// that overlap.
inline std::string_view unwrapSeparateText(std::string_view document, std::string_view text) {
  std::size_t first = 0;
  while (first < text.size() && isCdataBlank(text[first])) ++first;
  std::size_t last = text.size();
  while (last > first && isCdataBlank(text[last - 1])) --last;
  if (last - first < shortestSection) return text;
  const auto begin = static_cast<std::size_t>(text.data() - document.data());
  const std::size_t open = begin + first;
  const std::size_t close = begin + last - cdataClose.size;
  if (!blocks::bytesAt<cdataOpen>(document, open) ||
      !blocks::bytesAt<cdataClose>(document, close) ||
      findCdataClose(document, open + cdataOpen.size, close) != notFound) {
    return text;
  }
  return text.substr(first + cdataOpen.size, close - open - cdataOpen.size);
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
