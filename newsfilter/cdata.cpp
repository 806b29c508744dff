#include "newsfilter/cdata.h"

#include <algorithm>

namespace quillon {

// Each "]]>" found as such, sixteen positions at a time, so that content full of ']' costs no
// more than any other.
std::size_t findCdataClose(std::string_view document, std::size_t from, std::size_t limit) {
  for (std::size_t block = from; block < limit; block += 16) {
    unsigned closes = blocks::startsIn16<']', ']', '>'>(document.data() + block);
    if (limit - block < 16) closes &= (1u << (limit - block)) - 1;
    if (closes != 0) return block + static_cast<unsigned>(__builtin_ctz(closes));
  }
  return notFound;
}

std::size_t findCdataCloseFrom(std::string_view document, std::size_t from) {
  // The padding's zero bytes hold no "]]>", so every one found lies in the document.
  return findCdataClose(document, from, document.size());
}

std::string_view unwrapSectionAmongBlanks(const std::string_view& document, std::size_t begin,
                                          std::size_t section, std::size_t end) {
  const std::string_view text(document.data() + begin, end - begin);
  // The section's '<' is no blank, so the text's first other byte is before it, or it.
  for (std::size_t at = begin; at < section; ++at) {
    if (!isCdataBlank(document[at])) return text;
  }
  std::size_t last = end;
  while (last > section && isCdataBlank(document[last - 1])) --last;
  const std::size_t content = section + cdataOpen.size;
  if (last < content + cdataClose.size || !blocks::bytesAt<cdataOpen>(document, section) ||
      !closesAt(document, content, last - cdataClose.size)) {
    return text;
  }
  return {document.data() + content, last - cdataClose.size - content};
}

CdataUnwrapper::CdataUnwrapper(std::string_view document) : document_(document), closes_(document) {
  std::size_t end = document.size();
  while (end > 0 && isCdataBlank(document[end - 1])) --end;
  blanksAtEnd_ = document.size() - end;
}

// The rule of unwrapSectionText for any text, with the blanks and the next "]]>" remembered
// from one text to the next.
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
  // The short check reads a few bytes whatever the text, so it keeps the whole linear too.
  if (!closesShortlyAt(document_, contentBegin, close) && closes_.from(contentBegin) != close) {
    return text;
  }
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
