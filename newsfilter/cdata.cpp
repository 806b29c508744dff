#include "newsfilter/cdata.h"

#include <algorithm>

namespace quillon {

CdataUnwrapper::CdataUnwrapper(std::string_view document) : document_(document), closes_(document) {
  std::size_t end = document.size();
  while (end > 0 && isCdataBlank(document[end - 1])) --end;
  blanksAtEnd_ = document.size() - end;
}

// The rule of unwrapSeparateText, with the blanks and the next "]]>" remembered from one text
// to the next.
std::string_view CdataUnwrapper::unwrapSection(std::string_view text) {
  const auto begin = static_cast<std::size_t>(text.data() - document_.data());
  const std::size_t end = begin + text.size();
  // A text that begins with '<' or ends with '>' has no blanks there to count.
  const std::size_t leading = text.front() == '<' ? 0 : std::min(blanksFrom(begin), text.size());
  const std::size_t trailing = text.back() == '>' ? 0 : std::min(blanksBefore(end), text.size());
  if (leading + trailing + shortestSection > text.size()) return text;
  const std::size_t open = begin + leading;
  const std::size_t close = end - trailing - cdataClose.size;
  if (!blocks::bytesAt<cdataOpen>(document_, open) ||
      !blocks::bytesAt<cdataClose>(document_, close)) {
    return text;
  }
  const std::size_t contentBegin = open + cdataOpen.size;
  if (closes_.from(contentBegin) != close) return text;
  return document_.substr(contentBegin, close - contentBegin);
}

// Texts that begin at different places have different runs of blanks after their beginnings,
// since a tag's '>' stands before each; the same holds for the runs before their ends, since a
// closing tag's '<' stands at each.
std::size_t CdataUnwrapper::blanksFrom(std::size_t begin) {
  if (begin != lastBegin_) {
    lastBegin_ = begin;
    blanksAfterBegin_ = 0;
    while (begin + blanksAfterBegin_ < document_.size() &&
           isCdataBlank(document_[begin + blanksAfterBegin_])) {
      ++blanksAfterBegin_;
    }
  }
  return blanksAfterBegin_;
}

std::size_t CdataUnwrapper::blanksBefore(std::size_t end) {
  if (end == document_.size()) return blanksAtEnd_;
  if (end != lastEnd_) {
    lastEnd_ = end;
    blanksBeforeEnd_ = 0;
    while (blanksBeforeEnd_ < end && isCdataBlank(document_[end - 1 - blanksBeforeEnd_])) {
      ++blanksBeforeEnd_;
    }
  }
  return blanksBeforeEnd_;
}

}  // namespace quillon
