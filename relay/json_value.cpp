/*
 * Reads JSON text into a tree of JsonValue and writes such a tree back as text. parseJson() runs a
 * recursive Reader over the text and yields either the whole document or nothing, with no partial
 * result. The accessors never convert between types: a value of another type, or a missing member,
 * gives nullopt, a null pointer, the shared null or the caller's fallback. dump() walks the tree
 * through dumpTo(), which leaves numbers to numberText() and strings to jsonQuoted(), so that the
 * output stays valid JSON even for odd numbers and broken UTF-8.
 */
#include "relay/json_value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace quillon::relay {

namespace {

// What operator[] refers to when there is no such member, so lookups can be chained without checks
// in between.
const JsonValue nullValue;
// Bounds the recursion of read(): the document is at depth 0, and a value at depth 65 ends the
// reading.
constexpr int deepest = 64;
constexpr unsigned replacementCharacter = 0xfffd;

// The length of the UTF-8 sequence that starts at `at`, or 0 when it is none: no overlong form,
// no surrogate and nothing beyond U+10FFFF, which a reader of the file would refuse.
std::size_t utf8Length(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;  // the second byte's range
  // 0xc0 and 0xc1 could only begin overlong forms, so they are left out here and end in the 0
  // below, as do stray continuation bytes.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    // After 0xe0 a second byte below 0xa0 would encode a value under 0x800, an overlong form;
    // after 0xed one above 0x9f would encode a surrogate.
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    // In the same way 0xf0 needs at least 0x90 to reach 0x10000, and 0xf4 at most 0x8f to stay
    // within U+10FFFF.
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  const auto second = static_cast<unsigned char>(text[at + 1]);
  if (second < low || second > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if ((static_cast<unsigned char>(text[at + i]) & 0xc0) != 0x80) return 0;
  }
  return length;
}

// Splits the code into groups of six bits behind a lead byte that tells the length: 0xe9 gives
// 0xc3 (0xc0 | 3) and 0xa9 (0x80 | 0x29). The caller has already replaced lone surrogates, which
// are not checked here.
void appendUtf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xc0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xe0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  }
}

// A recursive descent over text_ with at_ as the one shared position. Each read function starts on
// the first character of its value and leaves at_ just after the last. A nullopt is passed up
// through every level and ends the reading, so at_ need not be restored on failure.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::optional<JsonValue> document() {
    std::optional<JsonValue> value = read(0);
    skipBlanks();
    // Anything but blanks after the value refuses the document, as in "1 2".
    if (!value || at_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  void skipBlanks() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }

  // Moves at_ only on a match and skips no blanks itself; callers do that first where blanks are
  // allowed.
  bool take(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  std::optional<JsonValue> read(int depth) {
    if (depth > deepest) return std::nullopt;
    skipBlanks();
    if (at_ >= text_.size()) return std::nullopt;
    switch (text_[at_]) {
      case '{':
        return readObject(depth);
      case '[':
        return readArray(depth);
      case '"': {
        std::optional<std::string> text = readString();
        if (!text) return std::nullopt;
        return JsonValue(std::move(*text));
      }
      case 't':
        return take("true") ? std::optional<JsonValue>(true) : std::nullopt;
      case 'f':
        return take("false") ? std::optional<JsonValue>(false) : std::nullopt;
      case 'n':
        return take("null") ? std::optional<JsonValue>(JsonValue()) : std::nullopt;
      default:
        // Any other character ends up here too and is refused there for want of digits.
        return readNumber();
    }
  }

  std::optional<JsonValue> readObject(int depth) {
    ++at_;
    JsonValue::Object members;
    skipBlanks();
    if (take("}")) return JsonValue(std::move(members));
    while (true) {
      skipBlanks();
      if (at_ >= text_.size() || text_[at_] != '"') return std::nullopt;
      std::optional<std::string> name = readString();
      skipBlanks();
      if (!name || !take(":")) return std::nullopt;
      std::optional<JsonValue> value = read(depth + 1);
      if (!value) return std::nullopt;
      // Members keep the order of the text, and a repeated name is stored again; lookups then find
      // the first one.
      members.emplace_back(std::move(*name), std::move(*value));
      skipBlanks();
      if (take("}")) return JsonValue(std::move(members));
      // After a comma the loop demands another name, so "{\"a\":1,}" is refused.
      if (!take(",")) return std::nullopt;
    }
  }

  std::optional<JsonValue> readArray(int depth) {
    ++at_;
    JsonValue::Array items;
    skipBlanks();
    if (take("]")) return JsonValue(std::move(items));
    while (true) {
      // In "[1,]" this meets the closing bracket, which is no value, so a trailing comma is
      // refused here as well.
      std::optional<JsonValue> value = read(depth + 1);
      if (!value) return std::nullopt;
      items.push_back(std::move(*value));
      skipBlanks();
      if (take("]")) return JsonValue(std::move(items));
      if (!take(",")) return std::nullopt;
    }
  }

  // Reads exactly four digits, each one shifting the value by four bits: "00e9" gives 0xe9.
  std::optional<unsigned> readHex4() {
    if (at_ + 4 > text_.size()) return std::nullopt;
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    return value;
  }

  // Starts on the opening quote. A string that ends without its closing quote, a raw control
  // character or an unknown escape is refused; bytes above ASCII are copied unchecked.
  std::optional<std::string> readString() {
    ++at_;
    std::string out;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) return std::nullopt;
      const char escaped = text_[at_++];
      switch (escaped) {
        case '"':
        case '\\':
        case '/':
          out += escaped;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          std::optional<unsigned> code = readHex4();
          if (!code) return std::nullopt;
          if (*code >= 0xd800 && *code < 0xe000) {
            // A pair of surrogates is one character; a half alone stands for none, and the
            // replacement character takes its place, so that what is read stays UTF-8.
            const std::size_t mark = at_;
            std::optional<unsigned> low;
            // Only a high half (0xd800 to 0xdbff) may begin a pair; a low half that comes first
            // goes straight to the replacement.
            if (*code < 0xdc00 && take("\\u")) {
              low = readHex4();
              if (!low) return std::nullopt;
            }
            if (low && *low >= 0xdc00 && *low < 0xe000) {
              *code = 0x10000 + ((*code - 0xd800) << 10) + (*low - 0xdc00);
            } else {
              at_ = mark;  // what follows is read as itself
              *code = replacementCharacter;
            }
          }
          appendUtf8(out, *code);
          break;
        }
        default:
          return std::nullopt;
      }
    }
    return std::nullopt;
  }

  // Collects every character a number may hold and leaves the grammar to strtod, which must use up
  // all of them: "1-2" stops after the 1 and is refused.
  std::optional<JsonValue> readNumber() {
    const std::size_t start = at_;
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    bool digits = false;
    while (at_ < text_.size() &&
           ((text_[at_] >= '0' && text_[at_] <= '9') || text_[at_] == '.' || text_[at_] == 'e' ||
            text_[at_] == 'E' || text_[at_] == '+' || text_[at_] == '-')) {
      digits = digits || (text_[at_] >= '0' && text_[at_] <= '9');
      ++at_;
    }
    // Refuses a lone "-" and any character that begins no value.
    if (!digits) return std::nullopt;
    const std::string number(text_.substr(start, at_ - start));
    char* end = nullptr;
    const double value = std::strtod(number.c_str(), &end);
    // A number too large for a double, such as 1e999, becomes infinite and is refused.
    if (end != number.c_str() + number.size() || !std::isfinite(value)) return std::nullopt;
    return JsonValue(value);
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// A number as the state files always held it: an integer as one; otherwise the shortest digits that
// read back as the same number, in positional form for exponents from -4 to 15, else as 1.5e+300.
// JSON holds no infinity and no NaN: they are written as null, so that the file still reads.
std::string numberText(double value) {
  if (!std::isfinite(value)) return "null";
  char text[64];
  // Below 9.0e15 every integer is exact in a double and fits a long long. Negative zero takes this
  // way too and is written as "0".
  if (std::floor(value) == value && std::fabs(value) < 9.0e15) {
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    return text;
  }
  // Without a precision, to_chars gives the shortest digits that read back as the same double; the
  // text is then taken apart into sign, digits and exponent.
  const auto [end, error] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
  if (error != std::errc()) return "null";
  const std::string_view scientific(text, static_cast<std::size_t>(end - text));
  const std::size_t e = scientific.find('e');
  const bool negative = scientific[0] == '-';
  std::string digits;
  for (const char c : scientific.substr(0, e)) {
    if (c >= '0' && c <= '9') digits += c;
  }
  int exponent = 0;
  // from_chars accepts a minus sign but no plus, so a "+" is stepped over and a "-" is kept.
  std::from_chars(scientific.data() + e + (scientific[e + 1] == '+' ? 2 : 1),
                  scientific.data() + scientific.size(), exponent);
  std::string out = negative ? "-" : "";
  if (exponent >= -4 && exponent < 16) {
    if (exponent < 0) {
      // For 0.00015 the digits are "15" and the exponent is -4, so three zeros go between the
      // point and the digits.
      out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else {
      // The number of digits before the point: 123.5 has the digits "1235" and exponent 2, so
      // three stand before it. With too few digits zeros fill up: 9.5e15 becomes "95", fourteen
      // zeros and ".0".
      const auto whole = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= whole) {
        out += digits + std::string(whole - digits.size(), '0') + ".0";
      } else {
        out += digits.substr(0, whole) + "." + digits.substr(whole);
      }
    }
    return out;
  }
  out += digits.substr(0, 1);
  if (digits.size() > 1) out += "." + digits.substr(1);
  const int magnitude = exponent < 0 ? -exponent : exponent;
  out += exponent < 0 ? "e-" : "e+";
  // The exponent has at least two digits: 1.5e-7 is written as "1.5e-07".
  if (magnitude < 10) out += '0';
  out += std::to_string(magnitude);
  return out;
}

// A negative indent means everything on one line, so nothing is added. Otherwise indent 2 at depth
// 3 gives a line end and six blanks.
void newline(std::string& out, int indent, int depth) {
  if (indent < 0) return;
  out += '\n';
  out.append(static_cast<std::size_t>(indent * depth), ' ');
}

}  // namespace

std::optional<bool> JsonValue::boolean() const {
  if (const bool* value = std::get_if<bool>(&value_)) return *value;
  return std::nullopt;
}

std::optional<double> JsonValue::number() const {
  if (const double* value = std::get_if<double>(&value_)) return *value;
  return std::nullopt;
}

std::optional<std::int64_t> JsonValue::integer() const {
  const std::optional<double> value = number();
  // Outside this range a double no longer holds every integer, and the cast could overflow.
  // Fractions, NaN and infinity give nullopt as well.
  if (!value || std::floor(*value) != *value || std::fabs(*value) > 9.0e15) return std::nullopt;
  return static_cast<std::int64_t>(*value);
}

const std::string* JsonValue::string() const { return std::get_if<std::string>(&value_); }

const JsonValue::Array* JsonValue::items() const { return std::get_if<Array>(&value_); }

const JsonValue::Object* JsonValue::members() const { return std::get_if<Object>(&value_); }

// Searches from the front, so of repeated names the first counts. A value that is no object
// behaves like an empty one.
const JsonValue& JsonValue::operator[](std::string_view name) const {
  if (const Object* object = members()) {
    for (const Member& member : *object) {
      if (member.first == name) return member.second;
    }
  }
  return nullValue;
}

// A null value becomes an object first; on any other type std::get throws std::bad_variant_access.
// A name already there keeps its place and only its value is replaced, so the order of a written
// file stays stable.
JsonValue& JsonValue::set(std::string_view name, JsonValue value) {
  if (isNull()) value_ = Object();
  Object& object = std::get<Object>(value_);
  for (Member& member : object) {
    if (member.first == name) {
      member.second = std::move(value);
      return member.second;
    }
  }
  object.emplace_back(std::string(name), std::move(value));
  return object.back().second;
}

// As with set(), a null value turns into the container, here an array, and any other type throws.
void JsonValue::push(JsonValue value) {
  if (isNull()) value_ = Array();
  std::get<Array>(value_).push_back(std::move(value));
}

// The fallback also stands in for a member that is no string: a number is not turned into text.
std::string JsonValue::text(std::string_view name, std::string_view fallback) const {
  const std::string* value = (*this)[name].string();
  return value ? *value : std::string(fallback);
}

std::optional<std::int64_t> JsonValue::integerAt(std::string_view name) const {
  return (*this)[name].integer();
}

std::optional<double> JsonValue::numberAt(std::string_view name) const {
  return (*this)[name].number();
}

bool JsonValue::flag(std::string_view name, bool fallback) const {
  return (*this)[name].boolean().value_or(fallback);
}

std::string jsonQuoted(std::string_view bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    const char c = bytes[at];
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (byte >= 0x80) {
      if (const std::size_t length = utf8Length(bytes, at)) {
        out.append(bytes.substr(at, length));
        // The loop's increment adds the last step past the sequence.
        at += length - 1;
        continue;
      }
    }
    // Bytes from 0x80 up reach this line only when they begin no valid sequence.
    if (byte < 0x20 || byte == 0x7f || byte >= 0x80) {
      out += "\\u00";
      out += hex[byte >> 4];
      out += hex[byte & 0xf];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Appends to `out` and calls itself one level deeper for each item. With a negative indent
// {"a":[1,2]} is written as {"a": [1, 2]}; otherwise each item gets its own line, and the comma
// has no blank after it, so no line ends in one.
void JsonValue::dumpTo(std::string& out, int indent, int depth) const {
  if (isNull()) {
    out += "null";
  } else if (const bool* flagValue = std::get_if<bool>(&value_)) {
    out += *flagValue ? "true" : "false";
  } else if (const double* value = std::get_if<double>(&value_)) {
    out += numberText(*value);
  } else if (const std::string* textValue = string()) {
    out += jsonQuoted(*textValue);
  } else if (const Array* array = items()) {
    out += '[';
    for (std::size_t i = 0; i < array->size(); ++i) {
      if (i > 0) out += indent < 0 ? ", " : ",";
      newline(out, indent, depth + 1);
      (*array)[i].dumpTo(out, indent, depth + 1);
    }
    // An empty array stays "[]" on one line at any indent.
    if (!array->empty()) newline(out, indent, depth);
    out += ']';
  } else if (const Object* object = members()) {
    out += '{';
    for (std::size_t i = 0; i < object->size(); ++i) {
      if (i > 0) out += indent < 0 ? ", " : ",";
      newline(out, indent, depth + 1);
      out += jsonQuoted((*object)[i].first);
      out += ": ";
      (*object)[i].second.dumpTo(out, indent, depth + 1);
    }
    if (!object->empty()) newline(out, indent, depth);
    out += '}';
  }
}

std::string JsonValue::dump(int indent) const {
  std::string out;
  dumpTo(out, indent, 0);
  return out;
}

std::optional<JsonValue> parseJson(std::string_view text) { return Reader(text).document(); }

}  // namespace quillon::relay
