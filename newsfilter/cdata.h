#pragma once
// A field's text as the record keeps it: when the text between the tags is exactly one CDATA
// section ("<![CDATA[" ... "]]>"), with at most blanks, tabs and line breaks around it, the
// section's content; any other text as it stands.
#include <cstddef>
#include <string_view>

#include "newsfilter/forward_scan.h"

namespace quillon {

inline constexpr std::string_view cdataOpen = "<![CDATA[";
inline constexpr std::string_view cdataClose = "]]>";

// Blanks, tabs and line breaks: what may stand around a CDATA section.
inline bool isCdataBlank(char byte) {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
}

// The unwrapping of one field of the events of a document, in document order. Those texts begin
// in non-decreasing order, and texts that run to the document's end share their last bytes,
// so what one text's unwrapping learnt serves the next: the blanks after a beginning met
// before, the blanks at the very end, and the next "]]>". However the texts overlap, the
// unwrapping of a whole document costs a pass over it.
class CdataUnwrapper {
 public:
  explicit CdataUnwrapper(std::string_view document);

  std::string_view unwrap(std::string_view text) {
    // Most texts begin with their value, a byte above the blanks and no '<': nothing to do.
    if (text.size() < cdataOpen.size() + cdataClose.size()) return text;
    const auto first = static_cast<unsigned char>(text[0]);
    if (first > ' ' && first != '<') return text;
    return unwrapSection(text);
  }

 private:
  static bool isCloseAt(std::string_view document, std::size_t at) {
    return document.compare(at, cdataClose.size(), cdataClose) == 0;
  }
  std::string_view unwrapSection(std::string_view text);
  std::size_t blanksFrom(std::size_t begin);
  std::size_t blanksBefore(std::size_t end);

  std::string_view document_;
  ForwardScan<isCloseAt> closes_;
  std::size_t blanksAtEnd_ = 0;
  std::size_t lastBegin_ = notFound;
  std::size_t blanksAfterBegin_ = 0;
  std::size_t lastEnd_ = notFound;
  std::size_t blanksBeforeEnd_ = 0;
};

}  // namespace quillon
