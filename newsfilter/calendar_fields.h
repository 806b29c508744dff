#pragma once
// The fields of a calendar record, one row each: the one table from which the extraction's
// tags and its tag dispatch, and everything that lists a record's fields (the reference
// extraction, the comparers of the tests and fuzzers, the probe's writers) are derived.
//
// A new text field is one member of CalendarEvent and one row of calendarTexts; the checks
// below fail to compile when the two disagree in number.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "newsfilter/calendar_event.h"

namespace quillon {

struct CalendarTextField {
  std::string_view name;  // the element's name in the calendar, and the field's everywhere
  std::string_view CalendarEvent::*member;
};

struct CalendarNumberField {
  std::string_view name;
  std::int32_t CalendarEvent::*member;
};

// In record order, which is also the order in which a calendar usually writes them. The arrays
// take their sizes from their rows, so no count is kept by hand.
inline constexpr auto calendarTexts = std::to_array<CalendarTextField>({
    {"title", &CalendarEvent::title},
    {"country", &CalendarEvent::country},
    {"date", &CalendarEvent::date},
    {"time", &CalendarEvent::time},
    {"impact", &CalendarEvent::impact},
    {"forecast", &CalendarEvent::forecast},
    {"previous", &CalendarEvent::previous},
});

// Computed from date and time when the record is built.
inline constexpr auto calendarNumbers = std::to_array<CalendarNumberField>({
    {"year", &CalendarEvent::year},
    {"month", &CalendarEvent::month},
    {"day", &CalendarEvent::day},
    {"hour", &CalendarEvent::hour},
    {"minute", &CalendarEvent::minute},
});

// Where the extraction looks for its fields, by name, so that a reordered table cannot move them.
constexpr std::size_t textFieldIndex(std::string_view name) {
  for (std::size_t index = 0; index < calendarTexts.size(); ++index) {
    if (calendarTexts[index].name == name) return index;
  }
  return calendarTexts.size();
}

inline constexpr std::size_t dateField = textFieldIndex("date");
inline constexpr std::size_t timeField = textFieldIndex("time");

// A tag of the calendar text: "<name>" or "</name>", kept as bytes for fixed-length compares.
struct TagText {
  char bytes[16] = {};
  std::size_t size = 0;
  constexpr std::string_view view() const { return {bytes, size}; }
};

constexpr TagText tagFor(std::string_view name, bool closing) {
  TagText tag;
  tag.bytes[tag.size++] = '<';
  if (closing) tag.bytes[tag.size++] = '/';
  for (const char byte : name) tag.bytes[tag.size++] = byte;
  tag.bytes[tag.size++] = '>';
  return tag;
}

inline constexpr TagText eventTag = tagFor("event", false);

template <std::size_t field>
inline constexpr TagText openTag = tagFor(calendarTexts[field].name, false);
template <std::size_t field>
inline constexpr TagText closeTag = tagFor(calendarTexts[field].name, true);

namespace fields_checked {

constexpr bool namesAreDistinctAndFit() {
  for (std::size_t a = 0; a < calendarTexts.size(); ++a) {
    const std::string_view name = calendarTexts[a].name;
    // "</name>" must fit a TagText; a name must not be "event", which begins the records.
    if (name.empty() || name.size() + 3 > sizeof(TagText{}.bytes) || name == "event") return false;
    for (const char byte : name) {
      if (byte == '<' || byte == '>' || byte == '/' || byte == ' ') return false;
    }
    for (std::size_t b = a + 1; b < calendarTexts.size(); ++b) {
      if (calendarTexts[b].name == name) return false;
    }
  }
  return true;
}

static_assert(namesAreDistinctAndFit(), "field names are distinct tag names");
static_assert(dateField < calendarTexts.size() && timeField < calendarTexts.size(),
              "the numbers are read from the date and time fields");
constexpr std::size_t roundedUp(std::size_t size, std::size_t alignment) {
  return (size + alignment - 1) / alignment * alignment;
}

// Every member of the record has its row: a member without one would change the size.
static_assert(sizeof(CalendarEvent) == roundedUp(sizeof(std::string_view) * calendarTexts.size() +
                                                     sizeof(std::int32_t) * calendarNumbers.size(),
                                                 alignof(CalendarEvent)),
              "each member of CalendarEvent has a row in calendarTexts or calendarNumbers");

}  // namespace fields_checked

}  // namespace quillon
