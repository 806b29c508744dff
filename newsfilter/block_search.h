#pragma once
// Reading a calendar text in whole blocks: where a byte stands among 64 bytes at once, the next
// such byte from any position, and whether a short pattern stands at a position, each without
// a call or a loop per byte. Everything here reads past the position it is given: the text must
// be followed by documentPadding zero bytes (calendar_text.h), as a document kept by an
// EventList is.
#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "newsfilter/calendar_fields.h"
#include "newsfilter/calendar_text.h"
#include "newsfilter/text_rules.h"

namespace quillon::blocks {

inline constexpr std::size_t blockSize = 64;
static_assert(documentPadding >= blockSize, "a block that begins in the text ends in its padding");

// Bit i set when byte i of the 16 bytes at `bytes` is `wanted`.
template <char wanted>
[[gnu::always_inline]] inline unsigned matchesIn16(const char* bytes) {
#if defined(__SSE2__)
  const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(wanted))));
#else
  unsigned mask = 0;
  for (unsigned at = 0; at < 16; ++at) {
    if (bytes[at] == wanted) mask |= 1u << at;
  }
  return mask;
#endif
}

// Bit i set when byte i of the 16 bytes at `bytes` is byte i of `pattern`.
[[gnu::always_inline]] inline unsigned equalIn16(const char* bytes, const char (&pattern)[16]) {
#if defined(__SSE2__)
  const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const __m128i wanted = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, wanted)));
#else
  unsigned mask = 0;
  for (unsigned at = 0; at < 16; ++at) {
    if (bytes[at] == pattern[at]) mask |= 1u << at;
  }
  return mask;
#endif
}

// Bit i set when the three bytes at `bytes` + i are `first`, `second` and `third`, for i below
// 16 (so it reads 18 bytes).
template <char first, char second, char third>
[[gnu::always_inline]] inline unsigned startsIn16(const char* bytes) {
#if defined(__SSE2__)
  const auto at = [bytes](int offset, char wanted) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + offset));
    return _mm_cmpeq_epi8(chunk, _mm_set1_epi8(wanted));
  };
  const __m128i all = _mm_and_si128(_mm_and_si128(at(0, first), at(1, second)), at(2, third));
  return static_cast<unsigned>(_mm_movemask_epi8(all));
#else
  unsigned mask = 0;
  for (unsigned at = 0; at < 16; ++at) {
    if (bytes[at] == first && bytes[at + 1] == second && bytes[at + 2] == third) mask |= 1u << at;
  }
  return mask;
#endif
}

// Bit i set when byte i of the 64 bytes at `bytes` is `wanted`.
template <char wanted>
[[gnu::always_inline]] inline std::uint64_t matchesIn(const char* bytes) {
  std::uint64_t mask = 0;
  for (int part = 0; part < 4; ++part) {
    mask |= std::uint64_t{matchesIn16<wanted>(bytes + 16 * part)} << (16 * part);
  }
  return mask;
}

// The first `wanted` byte at or after `from`, or notFound. The padding's zero bytes hold none,
// so the last block is read whole as well.
template <char wanted>
inline std::size_t firstFrom(std::string_view document, std::size_t from) {
  static_assert(wanted != '\0', "the padding is made of zero bytes");
  for (std::size_t block = from; block < document.size(); block += blockSize) {
    if (const std::uint64_t mask = matchesIn<wanted>(document.data() + block); mask != 0) {
      return block + static_cast<std::size_t>(__builtin_ctzll(mask));
    }
  }
  return notFound;
}

// Whether the first `size` bytes at `at` are those of `pattern`: one compare of sixteen bytes
// under a mask, whatever the length (the padding keeps the bytes there).
[[gnu::always_inline]] inline bool bytesAt(std::string_view document, std::size_t at,
                                           const char (&pattern)[16], std::size_t size) {
  const unsigned mask = (1u << size) - 1;
  return (equalIn16(document.data() + at, pattern) & mask) == mask;
}

// bytesAt for a pattern known when compiling, so that its bytes and its mask are constants.
template <const TagText& pattern>
[[gnu::always_inline]] inline bool bytesAt(std::string_view document, std::size_t at) {
  return bytesAt(document, at, pattern.bytes, pattern.size);
}

// Up to sixteen bytes as a pattern for bytesAt.
constexpr TagText patternOf(std::string_view text) {
  TagText pattern;
  for (const char byte : text) pattern.bytes[pattern.size++] = byte;
  return pattern;
}

}  // namespace quillon::blocks
