#include "newsfilter/cdata.h"

#include <algorithm>

namespace quillon {

namespace {

// The content of a text that, without its blanks around it, is `trimmed`, given where in the
// same coordinates the content begins and the first "]]>" at or after that: a "]]>" before the
// last one means more than one section, or markup after the first. Null when it is none.
std::string_view sectionContent(std::string_view trimmed, std::size_t firstClose,
                                std::size_t contentBegin) {
  if (trimmed.size() < cdataOpen.size() + cdataClose.size() || !trimmed.starts_with(cdataOpen) ||
      !trimmed.ends_with(cdataClose)) {
    return {};
  }
  const std::size_t length = trimmed.size() - cdataOpen.size() - cdataClose.size();
  if (firstClose != contentBegin + length) return {};
  return trimmed.substr(cdataOpen.size(), length);
}

}  // namespace

CdataUnwrapper::CdataUnwrapper(std::string_view document) : document_(document), closes_(document) {
  std::size_t end = document.size();
  while (end > 0 && isCdataBlank(document[end - 1])) --end;
  blanksAtEnd_ = document.size() - end;
}

std::string_view CdataUnwrapper::unwrapSection(std::string_view text) {
  const auto begin = static_cast<std::size_t>(text.data() - document_.data());
  const std::size_t leading = std::min(blanksFrom(begin), text.size());
  const std::size_t trailing = std::min(blanksBefore(begin + text.size()), text.size());
  if (leading + trailing >= text.size()) return text;
  const std::string_view trimmed = text.substr(leading, text.size() - leading - trailing);
  if (!trimmed.starts_with(cdataOpen)) return text;
  const std::size_t contentBegin = begin + leading + cdataOpen.size();
  const std::string_view content =
      sectionContent(trimmed, closes_.from(contentBegin), contentBegin);
  return content.data() != nullptr ? content : text;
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
