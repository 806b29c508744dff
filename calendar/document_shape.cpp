#include "calendar/document_shape.h"

namespace quillon::calendar {

namespace {

constexpr std::string_view eventOpen = "<event>";
constexpr std::string_view eventClose = "</event>";
constexpr std::size_t none = std::string_view::npos;

bool isTagBlank(char byte) { return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r'; }

bool endsName(char byte) { return isTagBlank(byte) || byte == '>' || byte == '/'; }

// A byte that may begin an element's name: a letter, '_', ':' or any byte of a multi-byte
// character.
bool beginsName(char byte) {
  const auto c = static_cast<unsigned char>(byte);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}

// The name of the first element opened before `limit` and not closed in its own tag, skipping
// the declaration, processing instructions, comments and doctype before it; empty when none.
std::string_view rootBefore(std::string_view document, std::size_t limit) {
  std::size_t position = document.find('<');
  while (position < limit) {
    const std::string_view rest = document.substr(position);
    std::size_t after = none;
    if (rest.starts_with("<?")) {
      after = document.find("?>", position + 2);
    } else if (rest.starts_with("<!--")) {
      after = document.find("-->", position + 4);
    } else if (beginsName(rest.size() > 1 ? rest[1] : '\0')) {
      std::size_t nameEnd = position + 1;
      while (nameEnd < limit && !endsName(document[nameEnd])) ++nameEnd;
      const std::size_t tagEnd = document.find('>', nameEnd);
      if (tagEnd >= limit) return {};
      if (document[tagEnd - 1] != '/') return document.substr(position + 1, nameEnd - position - 1);
      after = tagEnd;
    } else {
      after = document.find('>', position + 1);  // a doctype, or a closing tag
    }
    if (after >= limit) return {};
    position = document.find('<', after);
  }
  return {};
}

// Whether "</root" followed by blanks and '>' stands at or after `from`.
bool closesAfter(std::string_view document, std::string_view root, std::size_t from) {
  const std::string close = "</" + std::string(root);
  for (std::size_t found = document.find(close, from); found != none;
       found = document.find(close, found + 1)) {
    std::size_t end = found + close.size();
    while (end < document.size() && isTagBlank(document[end])) ++end;
    if (end < document.size() && document[end] == '>') return true;
  }
  return false;
}

}  // namespace

std::optional<DocumentShape> readDocumentShape(std::string_view document,
                                               std::optional<CalendarFailure>& failure) {
  const std::size_t first = document.find(eventOpen);
  if (first == none) {
    failure = calendar::failure(CalendarFailureKind::noEventTag);
    return std::nullopt;
  }
  DocumentShape shape;
  shape.root = std::string(rootBefore(document, first));
  if (shape.root.empty()) {
    failure = calendar::failure(CalendarFailureKind::noRootElement, FailureDetails().atByte(first));
    return std::nullopt;
  }
  // Both searches only move forward: each "</event>" lies before the next "<event>".
  for (std::size_t open = first; open != none;) {
    const std::size_t next = document.find(eventOpen, open + eventOpen.size());
    const std::size_t close = document.find(eventClose, open + eventOpen.size());
    if (close == none) {
      failure =
          calendar::failure(CalendarFailureKind::cutInsideEvent, FailureDetails().atByte(open));
      return std::nullopt;
    }
    if (next != none && next < close) {
      failure = calendar::failure(CalendarFailureKind::eventNotClosed,
                                  FailureDetails().atByte(open).andByte(next));
      return std::nullopt;
    }
    shape.events.push_back({open, close + eventClose.size()});
    open = next;
  }
  if (!closesAfter(document, shape.root, shape.events.back().end)) {
    failure = calendar::failure(CalendarFailureKind::rootNotClosed,
                                FailureDetails().withText(shape.root));
    return std::nullopt;
  }
  return shape;
}

}  // namespace quillon::calendar
