#include "newsfilter/calendar_event.h"

#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "newsfilter/event_list.h"
#include "newsfilter/text_rules.h"

namespace quillon {

namespace {

constexpr std::string_view eventTag = "<event>";

struct FieldTags {
  std::string_view open;
  std::string_view close;
  std::string_view CalendarEvent::*field;
};

// In record order; the index below keeps one position list per tag string.
constexpr std::array<FieldTags, 7> fieldTags = {{
    {"<title>", "</title>", &CalendarEvent::title},
    {"<country>", "</country>", &CalendarEvent::country},
    {"<date>", "</date>", &CalendarEvent::date},
    {"<time>", "</time>", &CalendarEvent::time},
    {"<impact>", "</impact>", &CalendarEvent::impact},
    {"<forecast>", "</forecast>", &CalendarEvent::forecast},
    {"<previous>", "</previous>", &CalendarEvent::previous},
}};

// The field text for an opening tag at `open` and a closing tag at `close`, both found from the
// same start. A closing tag before the opening one lets the text run to the end.
std::string_view textBetween(std::string_view document, std::size_t open, std::size_t close,
                             std::size_t nameLength) {
  if (open == notFound || close == notFound) return {};
  const std::size_t begin = open + nameLength + 2;
  if (close >= begin) return document.substr(begin, close - begin);
  return document.substr(begin);
}

void setNumbers(CalendarEvent& event) {
  const EventDate date = parseEventDate(event.date);
  event.year = date.year;
  event.month = date.month;
  event.day = date.day;
  const EventTime time = parseEventTime(event.time);
  event.hour = time.hour;
  event.minute = time.minute;
}

bool tagAt(std::string_view document, std::size_t position, std::string_view tag) {
  return document.size() - position >= tag.size() &&
         std::memcmp(document.data() + position, tag.data(), tag.size()) == 0;
}

// Where every tag that matters occurs, each list ascending. No two tags share a position,
// because each begins with the only '<' it contains.
struct TagIndex {
  std::vector<std::size_t> events;
  std::array<std::vector<std::size_t>, fieldTags.size()> opens;
  std::array<std::vector<std::size_t>, fieldTags.size()> closes;
};

void recordTagAt(std::string_view document, std::size_t position, TagIndex& index) {
  const std::size_t remaining = document.size() - position;
  if (remaining < 2) return;
  const char next = document[position + 1];
  if (next == 'e') {
    if (tagAt(document, position, eventTag)) index.events.push_back(position);
    return;
  }
  const bool closing = next == '/';
  const std::size_t nameOffset = closing ? 2 : 1;
  if (remaining <= nameOffset) return;
  const char first = document[position + nameOffset];
  for (std::size_t field = 0; field < fieldTags.size(); ++field) {
    const std::string_view tag = closing ? fieldTags[field].close : fieldTags[field].open;
    if (tag[nameOffset] == first && tagAt(document, position, tag)) {
      (closing ? index.closes : index.opens)[field].push_back(position);
      return;
    }
  }
}

TagIndex indexTags(std::string_view document) {
  TagIndex index;
  const char* const base = document.data();
  std::size_t at = 0;
  while (at < document.size()) {
    const void* hit = std::memchr(base + at, '<', document.size() - at);
    if (hit == nullptr) break;
    const auto position = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
    recordTagAt(document, position, index);
    at = position + 1;
  }
  return index;
}

// Events are visited in ascending order, so each list is walked once by a forward cursor.
std::size_t firstAtOrAfter(const std::vector<std::size_t>& positions, std::size_t& cursor,
                           std::size_t start) {
  while (cursor < positions.size() && positions[cursor] < start) ++cursor;
  return cursor < positions.size() ? positions[cursor] : notFound;
}

}  // namespace

std::string_view extractTagText(std::string_view document, std::string_view name,
                                std::size_t from) {
  std::string open = "<";
  open.append(name).push_back('>');
  std::string close = "</";
  close.append(name).push_back('>');
  return textBetween(document, findText(document, open, from), findText(document, close, from),
                     name.size());
}

CalendarEvent parseEvent(std::string_view document, std::size_t position) {
  CalendarEvent event;
  for (const FieldTags& tags : fieldTags) {
    const std::string_view name = tags.open.substr(1, tags.open.size() - 2);
    event.*tags.field = extractTagText(document, name, position);
  }
  setNumbers(event);
  return event;
}

EventDate parseEventDate(std::string_view text) {
  if (text.size() < 10) return {};
  return {decimalValue(text.substr(6, 4)), decimalValue(text.substr(0, 2)),
          decimalValue(text.substr(3, 2))};
}

EventTime parseEventTime(std::string_view text) {
  EventTime time;
  if (text.size() < 4) return time;
  const std::size_t colon = findText(text, ":", 0);
  if (colon == notFound) return time;
  time.hour = decimalValue(text.substr(0, colon));
  time.minute = decimalValue(text.substr(colon + 1, 2));
  if (text.size() >= colon + 5) {
    const std::string_view suffix = text.substr(colon + 3, 2);
    if (textEquals(suffix, "pm") && time.hour < 12) {
      time.hour += 12;
    } else if (textEquals(suffix, "am") && time.hour == 12) {
      time.hour = 0;  // midnight hour: "12:15am" is a quarter past midnight
    }
  }
  return time;
}

void parseCalendar(std::string text, EventList& list) {
  const std::string_view document = list.keepDocument(std::move(text));
  const TagIndex index = indexTags(document);
  std::array<std::size_t, fieldTags.size()> openCursor{};
  std::array<std::size_t, fieldTags.size()> closeCursor{};
  for (const std::size_t start : index.events) {
    CalendarEvent event;
    for (std::size_t field = 0; field < fieldTags.size(); ++field) {
      const std::size_t open = firstAtOrAfter(index.opens[field], openCursor[field], start);
      const std::size_t close = firstAtOrAfter(index.closes[field], closeCursor[field], start);
      event.*fieldTags[field].field =
          textBetween(document, open, close, fieldTags[field].open.size() - 2);
    }
    setNumbers(event);
    list.append(event);
  }
}

}  // namespace quillon
