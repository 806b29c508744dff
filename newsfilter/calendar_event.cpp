#include "newsfilter/calendar_event.h"

#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "newsfilter/event_list.h"
#include "newsfilter/text_rules.h"

namespace quillon {

namespace {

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

// The clock time of a time text whose first colon is at `colon`, given the
// value of the hour text before it.
EventTime clockTime(std::string_view text, std::size_t colon, std::int32_t hour) {
  EventTime time{hour, decimalValue(text.substr(colon + 1, 2))};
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

bool isColon(char byte) { return byte == ':'; }
bool isNotWhiteSpace(char byte) { return !isWhiteSpace(byte); }

// The first position at or after `start` whose byte is wanted, for starts that
// never decrease: the last answer is remembered, so the scans of one document
// add up to a single pass over it, however much the texts searched overlap.
template <bool (*wanted)(char)>
class ForwardScan {
 public:
  explicit ForwardScan(std::string_view document) : document_(document) {}

  std::size_t from(std::size_t start) {
    if (answered_ && (answer_ == notFound || answer_ >= start)) return answer_;
    answer_ = notFound;
    for (std::size_t at = start; at < document_.size(); ++at) {
      if (wanted(document_[at])) {
        answer_ = at;
        break;
      }
    }
    answered_ = true;
    return answer_;
  }

 private:
  std::string_view document_;
  bool answered_ = false;
  std::size_t answer_ = notFound;
};

// parseEventTime for a time text inside `document`, with the colon and the
// start of the hour digits found by forward scans. A time text may run to the
// end of the document (a closing tag before its opening tag), and a fresh
// search of each such text would make the extraction quadratic.
EventTime scannedEventTime(std::string_view document, std::string_view text,
                           ForwardScan<isColon>& colons, ForwardScan<isNotWhiteSpace>& nonSpaces) {
  if (text.size() < 4) return {};
  const auto begin = static_cast<std::size_t>(text.data() - document.data());
  const std::size_t colonAt = colons.from(begin);
  if (colonAt == notFound || colonAt >= begin + text.size()) return {};
  const std::size_t digitsAt = nonSpaces.from(begin);
  const std::int32_t hour =
      digitsAt >= colonAt ? 0 : decimalValue(document.substr(digitsAt, colonAt - digitsAt));
  return clockTime(text, colonAt - begin, hour);
}

void setNumbers(CalendarEvent& event, EventTime time) {
  const EventDate date = parseEventDate(event.date);
  event.year = date.year;
  event.month = date.month;
  event.day = date.day;
  event.hour = time.hour;
  event.minute = time.minute;
}

// Where every tag that matters occurs, each list ascending. No two tags share a position,
// because each begins with the only '<' it contains.
struct TagIndex {
  std::vector<std::size_t> events;
  std::array<std::vector<std::size_t>, fieldTags.size()> opens;
  std::array<std::vector<std::size_t>, fieldTags.size()> closes;
};

// Field numbers in record order, as in fieldTags.
enum Field : std::size_t {
  titleField,
  countryField,
  dateField,
  timeField,
  impactField,
  forecastField,
  previousField
};

// Whether `tag` stands at `at`. The length is a constant, so the loop unrolls into a few
// byte compares, cheaper than a library call for tags this short.
template <std::size_t N>
bool tagAt(const char* at, std::size_t remaining, const char (&tag)[N]) {
  if (remaining < N - 1) return false;
  for (std::size_t i = 0; i < N - 1; ++i) {
    if (at[i] != tag[i]) return false;
  }
  return true;
}

// Records the tag, if any, that begins at the '<' at `position`. The byte after "<" or "</"
// leaves at most two names to compare.
void recordTagAt(std::string_view document, std::size_t position, TagIndex& index) {
  const char* at = document.data() + position;
  const std::size_t remaining = document.size() - position;
  if (remaining < 3) return;
  auto open = [&](Field field) { index.opens[field].push_back(position); };
  auto close = [&](Field field) { index.closes[field].push_back(position); };
  switch (at[1]) {
    case 'e':
      if (tagAt(at, remaining, "<event>")) index.events.push_back(position);
      return;
    case 't':
      if (tagAt(at, remaining, "<title>")) open(titleField);
      if (tagAt(at, remaining, "<time>")) open(timeField);
      return;
    case 'c':
      if (tagAt(at, remaining, "<country>")) open(countryField);
      return;
    case 'd':
      if (tagAt(at, remaining, "<date>")) open(dateField);
      return;
    case 'i':
      if (tagAt(at, remaining, "<impact>")) open(impactField);
      return;
    case 'f':
      if (tagAt(at, remaining, "<forecast>")) open(forecastField);
      return;
    case 'p':
      if (tagAt(at, remaining, "<previous>")) open(previousField);
      return;
    case '/':
      break;
    default:
      return;
  }
  switch (at[2]) {
    case 't':
      if (tagAt(at, remaining, "</title>")) close(titleField);
      if (tagAt(at, remaining, "</time>")) close(timeField);
      return;
    case 'c':
      if (tagAt(at, remaining, "</country>")) close(countryField);
      return;
    case 'd':
      if (tagAt(at, remaining, "</date>")) close(dateField);
      return;
    case 'i':
      if (tagAt(at, remaining, "</impact>")) close(impactField);
      return;
    case 'f':
      if (tagAt(at, remaining, "</forecast>")) close(forecastField);
      return;
    case 'p':
      if (tagAt(at, remaining, "</previous>")) close(previousField);
      return;
    default:
      return;
  }
}

// One pass over the document for '<'. Where SSE2 is there, sixteen bytes are compared at a
// time and the bits of the matches walked, which beats a library call per tag in markup as
// dense as a calendar's.
TagIndex indexTags(std::string_view document) {
  TagIndex index;
  // A calendar holds an event per 200 bytes or so; room for that many spares most of the
  // lists' regrowth at a cost well below the document's own size.
  const std::size_t expected = document.size() / 256;
  index.events.reserve(expected);
  for (std::size_t field = 0; field < fieldTags.size(); ++field) {
    index.opens[field].reserve(expected);
    index.closes[field].reserve(expected);
  }
  const char* const base = document.data();
  const std::size_t size = document.size();
  std::size_t at = 0;
#if defined(__SSE2__)
  const __m128i bracket = _mm_set1_epi8('<');
  for (; at + 16 <= size; at += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at));
    auto matches = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, bracket)));
    while (matches != 0) {
      recordTagAt(document, at + static_cast<std::size_t>(__builtin_ctz(matches)), index);
      matches &= matches - 1;
    }
  }
#endif
  while (at < size) {
    const void* hit = std::memchr(base + at, '<', size - at);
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
  setNumbers(event, parseEventTime(event.time));
  return event;
}

EventDate parseEventDate(std::string_view text) {
  if (text.size() < 10) return {};
  return {decimalValue(text.substr(6, 4)), decimalValue(text.substr(0, 2)),
          decimalValue(text.substr(3, 2))};
}

EventTime parseEventTime(std::string_view text) {
  if (text.size() < 4) return {};
  const std::size_t colon = findText(text, ":", 0);
  if (colon == notFound) return {};
  return clockTime(text, colon, decimalValue(text.substr(0, colon)));
}

void parseCalendar(std::string text, EventList& list) {
  const std::string_view document = list.keepDocument(std::move(text));
  const TagIndex index = indexTags(document);
  std::array<std::size_t, fieldTags.size()> openCursor{};
  std::array<std::size_t, fieldTags.size()> closeCursor{};
  // Time texts start in document order, so their searches can share forward scans.
  ForwardScan<isColon> colons(document);
  ForwardScan<isNotWhiteSpace> nonSpaces(document);
  for (const std::size_t start : index.events) {
    CalendarEvent event;
    for (std::size_t field = 0; field < fieldTags.size(); ++field) {
      const std::size_t open = firstAtOrAfter(index.opens[field], openCursor[field], start);
      const std::size_t close = firstAtOrAfter(index.closes[field], closeCursor[field], start);
      event.*fieldTags[field].field =
          textBetween(document, open, close, fieldTags[field].open.size() - 2);
    }
    setNumbers(event, scannedEventTime(document, event.time, colons, nonSpaces));
    list.append(event);
  }
}

}  // namespace quillon
