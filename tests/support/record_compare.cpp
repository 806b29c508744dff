/*
 * Finds the first differing field of two records and prints records for failure messages. Both
 * jobs walk the field tables, texts first and then numbers, and reach the members of a calendar
 * event through the tables' member pointers. A record that differs in both a text and a number is
 * therefore reported by the text's name.
 */
#include "tests/support/record_compare.h"

#include <cstdio>

#include "newsfilter/calendar_fields.h"

namespace quillon::compare {

namespace {

// Quotes and backslashes are escaped too, so the closing quote and the \x escapes cannot be
// confused with content. The dots for a cut text stand after the closing quote.
std::string shown(std::string_view text) {
  constexpr std::size_t most = 160;
  std::string out = "\"";
  for (const char byte : text.substr(0, most)) {
    // Where char is signed, a byte such as 0xe9 would be negative and print as \xffffffe9; as
    // unsigned it prints as \xe9, which fits the buffer.
    const auto value = static_cast<unsigned char>(byte);
    if (value >= 0x20 && value < 0x7f && byte != '"' && byte != '\\') {
      out += byte;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", value);
      out += escaped;
    }
  }
  out += text.size() > most ? "\"..." : "\"";
  return out;
}

// The two callables take a row index of the field tables and return that field's value, so both
// record types print in the same layout.
template <class Text, class Number>
std::string describeWith(Text text, Number number) {
  std::string out;
  for (std::size_t index = 0; index < calendarTexts.size(); ++index) {
    out += std::string(calendarTexts[index].name) + "=" + shown(text(index)) + " ";
  }
  for (std::size_t index = 0; index < calendarNumbers.size(); ++index) {
    out += std::string(calendarNumbers[index].name) + "=" + std::to_string(number(index)) +
           (index + 1 < calendarNumbers.size() ? " " : "");
  }
  return out;
}

}  // namespace

std::string_view firstDifference(const CalendarEvent& got,
                                 const reference::ReferenceEvent& expected) {
  for (std::size_t index = 0; index < calendarTexts.size(); ++index) {
    if (got.*calendarTexts[index].member != expected.texts[index]) return calendarTexts[index].name;
  }
  for (std::size_t index = 0; index < calendarNumbers.size(); ++index) {
    if (got.*calendarNumbers[index].member != expected.numbers[index]) {
      return calendarNumbers[index].name;
    }
  }
  return {};
}

std::string_view firstDifference(const CalendarEvent& got, const CalendarEvent& expected) {
  for (const CalendarTextField& field : calendarTexts) {
    if (got.*field.member != expected.*field.member) return field.name;
  }
  for (const CalendarNumberField& field : calendarNumbers) {
    if (got.*field.member != expected.*field.member) return field.name;
  }
  return {};
}

std::string describe(const CalendarEvent& event) {
  return describeWith([&](std::size_t index) { return event.*calendarTexts[index].member; },
                      [&](std::size_t index) { return event.*calendarNumbers[index].member; });
}

std::string describe(const reference::ReferenceEvent& event) {
  return describeWith([&](std::size_t index) { return std::string_view(event.texts[index]); },
                      [&](std::size_t index) { return event.numbers[index]; });
}

}  // namespace quillon::compare
