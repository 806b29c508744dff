#pragma once
// Finding the tags of the calendar text: the next '<', 64 bytes at a time, and what the tag
// there is, as told by the field table: "<event>", a field's opening tag (its kind is the
// field's index), its closing tag (kind fieldCount + index), or nothing of interest.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "newsfilter/calendar_fields.h"
#include "newsfilter/calendar_text.h"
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

// Everything here reads the document in whole blocks: it must be followed by documentPadding
// zero bytes (calendar_text.h), as a document kept by an EventList is.

// The positions of the '<' of a document, one after the other. Each 64 bytes are compared at
// once into a mask of their '<', so finding the next one does not wait for the last.
class Brackets {
 public:
  explicit Brackets(std::string_view document) : document_(document) {}

  // The next '<', or notFound after the last.
  [[gnu::always_inline]] std::size_t next() {
    while (mask_ == 0) {
      if (window_ >= document_.size()) return notFound;
      mask_ = bracketsIn(window_);
      at_ = window_;
      window_ += 64;
    }
    const auto bit = static_cast<std::size_t>(__builtin_ctzll(mask_));
    mask_ &= mask_ - 1;
    return at_ + bit;
  }

 private:
  // The padding's zero bytes hold no '<', so the last block is read whole as well.
  std::uint64_t bracketsIn(std::size_t from) const {
    const char* const bytes = document_.data() + from;
#if defined(__SSE2__)
    const __m128i bracket = _mm_set1_epi8('<');
    std::uint64_t mask = 0;
    for (int part = 0; part < 4; ++part) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * part));
      const auto found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, bracket)));
      mask |= std::uint64_t{found} << (16 * part);
    }
    return mask;
#else
    std::uint64_t mask = 0;
    for (std::size_t at = 0; at < 64; ++at) {
      if (bytes[at] == '<') mask |= std::uint64_t{1} << at;
    }
    return mask;
#endif
  }

  std::string_view document_;
  std::size_t window_ = 0;  // where the next 64 bytes begin
  std::size_t at_ = 0;      // where the bytes of mask_ begin
  std::uint64_t mask_ = 0;  // the '<' not yet handed out
};

// Whether the first `size` bytes at `at` are those of `pattern`: one compare of sixteen bytes
// under a mask, whatever the length (the padding keeps the bytes there).
[[gnu::always_inline]] inline bool bytesAt(std::string_view document, std::size_t at,
                                           const char (&pattern)[16], std::size_t size) {
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(document.data() + at));
  const __m128i wanted = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern));
  const auto equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted)));
  const unsigned mask = (1u << size) - 1;
  return (equal & mask) == mask;
#else
  return std::memcmp(document.data() + at, pattern, size) == 0;
#endif
}

// Whether `tag` stands at `at`.
[[gnu::always_inline]] inline bool tagAt(std::string_view document, std::size_t at,
                                         const TagText& tag) {
  return bytesAt(document, at, tag.bytes, tag.size);
}

// tagAt for a tag known when compiling, so that its pattern and its mask are constants.
template <const TagText& tag>
[[gnu::always_inline]] inline bool tagAt(std::string_view document, std::size_t at) {
  return bytesAt(document, at, tag.bytes, tag.size);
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
