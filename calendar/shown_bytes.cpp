/*
 * Makes any bytes printable ASCII, one byte at a time and without regard to multi-byte characters,
 * and cuts long texts for table cells.
 */
#include "calendar/shown_bytes.h"

namespace quillon::calendar {

std::string escapeBytes(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Unsigned, so that bytes from 0x80 on do not compare as negative and both halves index `hex`
    // within 0 to 15.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\':
        out += "\\\\";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      default:
        break;
    }
    if (byte < 0x20 || byte >= 0x7f) {
      out += "\\x";
      out += hex[byte >> 4];
      out += hex[byte & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

std::string escapeCell(std::string_view text, std::size_t width) {
  std::string escaped = escapeBytes(text);
  if (escaped.size() <= width) return escaped;
  // For 100 plain bytes and a width of 60 the marker takes 19 characters, which leaves room for
  // 41.
  const std::string marker = "...(cut, " + std::to_string(text.size()) + " bytes)";
  const std::size_t room = width > marker.size() ? width - marker.size() : 0;
  // Cut after whole escapes, byte by byte of the original text.
  std::string kept;
  for (const char c : text) {
    // A line feed becomes two characters, which are kept together or not at all.
    const std::string piece = escapeBytes(std::string_view(&c, 1));
    if (kept.size() + piece.size() > room) break;
    kept += piece;
  }
  return kept + marker;
}

}  // namespace quillon::calendar
