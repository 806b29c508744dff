#pragma once
// The JSON of the relay's state files (settings.json, fetches.json, status.json, the nginx
// processes' record) and of `status --json`: a small value type, read and written whole.
// Strings are bytes: UTF-8 is written as it stands, any other byte from 0x80 on as \u00XX.
// Objects keep their members in the order they were set, so what is written reads well.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quillon::relay {

class JsonValue {
 public:
  using Array = std::vector<JsonValue>;
  using Member = std::pair<std::string, JsonValue>;
  using Object = std::vector<Member>;

  JsonValue() = default;  // null
  JsonValue(std::nullptr_t) {}
  JsonValue(bool value) : value_(value) {}
  JsonValue(int value) : value_(static_cast<double>(value)) {}
  JsonValue(std::int64_t value) : value_(static_cast<double>(value)) {}
  JsonValue(std::size_t value) : value_(static_cast<double>(value)) {}
  JsonValue(double value) : value_(value) {}
  JsonValue(const char* value) : value_(std::string(value)) {}
  JsonValue(std::string_view value) : value_(std::string(value)) {}
  JsonValue(std::string value) : value_(std::move(value)) {}
  JsonValue(Array value) : value_(std::move(value)) {}
  JsonValue(Object value) : value_(std::move(value)) {}

  static JsonValue object(std::initializer_list<Member> members = {}) { return Object(members); }
  static JsonValue array(std::initializer_list<JsonValue> items = {}) { return Array(items); }
  // A text, or null when there is none.
  static JsonValue orNull(const std::optional<std::string>& text) {
    return text ? JsonValue(*text) : JsonValue();
  }

  bool isNull() const { return std::holds_alternative<std::monostate>(value_); }
  bool isBool() const { return std::holds_alternative<bool>(value_); }
  bool isNumber() const { return std::holds_alternative<double>(value_); }
  bool isString() const { return std::holds_alternative<std::string>(value_); }
  bool isArray() const { return std::holds_alternative<Array>(value_); }
  bool isObject() const { return std::holds_alternative<Object>(value_); }

  // The value as that kind; nothing when it is another.
  std::optional<bool> boolean() const;
  std::optional<double> number() const;
  std::optional<std::int64_t> integer() const;  // a number without a fraction
  const std::string* string() const;
  const Array* items() const;
  const Object* members() const;

  // The member of an object; null for a missing member or a value that is no object.
  const JsonValue& operator[](std::string_view name) const;
  // Sets a member of an object (a null value becomes an empty object first), in place.
  JsonValue& set(std::string_view name, JsonValue value);
  // Appends to an array (a null value becomes an empty array first).
  void push(JsonValue value);

  // Helpers for optional members: the text, the number or the flag, or the fallback.
  std::string text(std::string_view name, std::string_view fallback = {}) const;
  std::optional<std::int64_t> integerAt(std::string_view name) const;
  std::optional<double> numberAt(std::string_view name) const;
  bool flag(std::string_view name, bool fallback = false) const;

  // Compact; with `indent`, one member or item a line, as Python's json.dumps(indent=1).
  std::string dump(int indent = -1) const;

  friend bool operator==(const JsonValue&, const JsonValue&) = default;

 private:
  void dumpTo(std::string& out, int indent, int depth) const;

  std::variant<std::monostate, bool, double, std::string, Array, Object> value_;
};

// The value of a whole text; nothing for a text that is not JSON (or nests too deep).
std::optional<JsonValue> parseJson(std::string_view text);

// A text as a quoted JSON string.
std::string jsonQuoted(std::string_view bytes);

}  // namespace quillon::relay
