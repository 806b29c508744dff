#pragma once
// Finding the tags of the calendar text: the next '<', 64 bytes at a time, and what the tag
// there is, as told by the field table: "<event>", a field's opening tag (its kind is the
// field's index), its closing tag (kind fieldCount + index), or nothing of interest.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "newsfilter/block_search.h"
#include "newsfilter/calendar_fields.h"
#include "newsfilter/text_rules.h"

namespace quillon::tags {

inline constexpr std::size_t fieldCount = calendarTexts.size();
inline constexpr std::size_t kindCount = 2 * fieldCount;  // the opening tags, then the closing
inline constexpr std::size_t eventKind = kindCount;
inline constexpr std::size_t noKind = kindCount + 1;

inline constexpr std::size_t openKind(std::size_t field) { return field; }
inline constexpr std::size_t closeKind(std::size_t field) { return fieldCount + field; }

// Each kind's tag, built from the field's name; "<event>" last.
inline constexpr std::array<TagText, kindCount + 1> tagTexts = [] {
  std::array<TagText, kindCount + 1> all{};
  for (std::size_t field = 0; field < fieldCount; ++field) {
    all[openKind(field)] = tagFor(calendarTexts[field].name, false);
    all[closeKind(field)] = tagFor(calendarTexts[field].name, true);
  }
  all[eventKind] = eventTag;
  return all;
}();

// The kinds in the order an event usually writes them: each field's opening and closing tag,
// field after field.
inline constexpr std::array<std::size_t, kindCount> usualOrder = [] {
  std::array<std::size_t, kindCount> order{};
  for (std::size_t field = 0; field < fieldCount; ++field) {
    order[2 * field] = openKind(field);
    order[2 * field + 1] = closeKind(field);
  }
  return order;
}();

// The tag that usually follows one of a kind: a field's closing tag its opening tag, the next
// field's opening tag a closing tag, "<event>" the last field's closing tag, and the first
// field's opening tag "<event>".
inline constexpr std::array<std::size_t, kindCount + 1> usuallyNext = [] {
  std::array<std::size_t, kindCount + 1> next{};
  for (std::size_t field = 0; field < fieldCount; ++field) {
    next[openKind(field)] = closeKind(field);
    next[closeKind(field)] = field + 1 < fieldCount ? openKind(field + 1) : eventKind;
  }
  next[eventKind] = openKind(0);
  return next;
}();

// The fields whose names begin with a byte, as bits: the byte after "<" or "</" leaves at
// most a few tags to compare.
inline constexpr std::array<std::uint16_t, 256> fieldsByFirstByte = [] {
  static_assert(fieldCount <= 16, "a field is one bit of a 16-bit mask");
  std::array<std::uint16_t, 256> masks{};
  for (std::size_t field = 0; field < fieldCount; ++field) {
    const auto first = static_cast<unsigned char>(calendarTexts[field].name[0]);
    masks[first] = static_cast<std::uint16_t>(masks[first] | (1u << field));
  }
  return masks;
}();

// Everything here reads the document in whole blocks (block_search.h): it must be followed by
// documentPadding zero bytes, as a document kept by an EventList is.

// The positions of the '<' of a document, one after the other. Each 64 bytes are compared at
// once into a mask of their '<', so finding the next one does not wait for the last.
class Brackets {
 public:
  explicit Brackets(std::string_view document) : document_(document) {}

  // The next '<', or the document's end after the last: no tag stands there, since the
  // padding is made of zero bytes, so a tag check needs no test of its own for the end.
  [[gnu::always_inline]] std::size_t next() {
    while (mask_ == 0) {
      if (window_ >= document_.size()) return document_.size();
      // The padding's zero bytes hold no '<', so the last block is read whole as well.
      mask_ = blocks::matchesIn<'<'>(document_.data() + window_);
      at_ = window_;
      window_ += blocks::blockSize;
    }
    const auto bit = static_cast<unsigned>(__builtin_ctzll(mask_));
    mask_ &= mask_ - 1;
    return at_ + bit;
  }

 private:
  std::string_view document_;
  std::size_t window_ = 0;  // where the next 64 bytes begin
  std::size_t at_ = 0;      // where the bytes of mask_ begin
  std::uint64_t mask_ = 0;  // the '<' not yet handed out
};

// Whether `tag` stands at `at`.
[[gnu::always_inline]] inline bool tagAt(std::string_view document, std::size_t at,
                                         const TagText& tag) {
  return blocks::bytesAt(document, at, tag.bytes, tag.size);
}

// tagAt for a tag known when compiling, so that its pattern and its mask are constants.
template <const TagText& tag>
[[gnu::always_inline]] inline bool tagAt(std::string_view document, std::size_t at) {
  return blocks::bytesAt<tag>(document, at);
}

// What the tag at the '<' at `at` is.
inline std::size_t kindAt(std::string_view document, std::size_t at) {
  const char* const tag = document.data() + at;
  const bool closing = tag[1] == '/';
  if (!closing && tagAt(document, at, eventTag)) return eventKind;
  unsigned candidates = fieldsByFirstByte[static_cast<unsigned char>(tag[closing ? 2 : 1])];
  while (candidates != 0) {
    const auto field = static_cast<std::size_t>(__builtin_ctz(candidates));
    candidates &= candidates - 1;
    const std::size_t kind = closing ? closeKind(field) : openKind(field);
    if (tagAt(document, at, tagTexts[kind])) return kind;
  }
  return noKind;
}

}  // namespace quillon::tags
