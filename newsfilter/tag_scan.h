#pragma once
// Finding the tags of the calendar text: the next '<', sixteen bytes at a time, and what the
// tag there is, as told by the field table: "<event>", a field's opening tag (its kind is the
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
#include "newsfilter/text_rules.h"

namespace quillon::tags {

inline constexpr std::size_t fieldCount = calendarTexts.size();
inline constexpr std::size_t kindCount = 2 * fieldCount;  // the opening tags, then the closing
inline constexpr std::size_t eventKind = kindCount;
inline constexpr std::size_t noKind = kindCount + 1;

inline constexpr std::size_t openKind(std::size_t field) { return field; }
inline constexpr std::size_t closeKind(std::size_t field) { return fieldCount + field; }

// Each field's tags, built from its name.
inline constexpr std::array<TagText, kindCount> tagTexts = [] {
  std::array<TagText, kindCount> all{};
  for (std::size_t field = 0; field < fieldCount; ++field) {
    all[openKind(field)] = tagFor(calendarTexts[field].name, false);
    all[closeKind(field)] = tagFor(calendarTexts[field].name, true);
  }
  return all;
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

// The first '<' at or after `from`, or notFound.
inline std::size_t nextBracket(std::string_view document, std::size_t from) {
  const char* const base = document.data();
  const std::size_t size = document.size();
#if defined(__SSE2__)
  const __m128i bracket = _mm_set1_epi8('<');
  for (; from + 16 <= size; from += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + from));
    const auto matches = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, bracket)));
    if (matches != 0) return from + static_cast<std::size_t>(__builtin_ctz(matches));
  }
#endif
  if (from >= size) return notFound;
  const void* hit = std::memchr(base + from, '<', size - from);
  return hit == nullptr ? notFound : static_cast<std::size_t>(static_cast<const char*>(hit) - base);
}

// Whether `tag` stands at `at`. Where sixteen bytes remain, one compare of them under a mask
// does it, whatever the tag's length.
inline bool tagAt(std::string_view document, std::size_t at, const TagText& tag) {
  const std::size_t remaining = document.size() - at;
  if (remaining < tag.size) return false;
#if defined(__SSE2__)
  if (remaining >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(document.data() + at));
    const __m128i wanted = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tag.bytes));
    const auto equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted)));
    const unsigned mask = (1u << tag.size) - 1;
    return (equal & mask) == mask;
  }
#endif
  return std::memcmp(document.data() + at, tag.bytes, tag.size) == 0;
}

// What the tag at the '<' at `at` is.
inline std::size_t kindAt(std::string_view document, std::size_t at) {
  if (document.size() - at < 3) return noKind;
  const bool closing = document[at + 1] == '/';
  if (!closing && tagAt(document, at, eventTag)) return eventKind;
  const std::size_t nameAt = closing ? at + 2 : at + 1;
  unsigned candidates = fieldsByFirstByte[static_cast<unsigned char>(document[nameAt])];
  while (candidates != 0) {
    const auto field = static_cast<std::size_t>(__builtin_ctz(candidates));
    candidates &= candidates - 1;
    const std::size_t kind = closing ? closeKind(field) : openKind(field);
    if (tagAt(document, at, tagTexts[kind])) return kind;
  }
  return noKind;
}

}  // namespace quillon::tags
