#include "newsfilter/calendar_event.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "newsfilter/event_list.h"
#include "newsfilter/growable_array.h"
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

bool isColonAt(std::string_view document, std::size_t at) { return document[at] == ':'; }
bool isNotWhiteSpaceAt(std::string_view document, std::size_t at) {
  return !isWhiteSpace(document[at]);
}

constexpr std::string_view cdataOpen = "<![CDATA[";
constexpr std::string_view cdataClose = "]]>";

bool isCdataCloseAt(std::string_view document, std::size_t at) {
  return document.compare(at, cdataClose.size(), cdataClose) == 0;
}

// The first position at or after `start` where what is wanted stands, for starts that
// never decrease: the last answer is remembered, so the scans of one document
// add up to a single pass over it, however much the texts searched overlap.
template <bool (*wanted)(std::string_view, std::size_t)>
class ForwardScan {
 public:
  explicit ForwardScan(std::string_view document) : document_(document) {}

  std::size_t from(std::size_t start) {
    if (answered_ && (answer_ == notFound || answer_ >= start)) return answer_;
    answer_ = notFound;
    for (std::size_t at = start; at < document_.size(); ++at) {
      if (wanted(document_, at)) {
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
                           ForwardScan<isColonAt>& colons,
                           ForwardScan<isNotWhiteSpaceAt>& nonSpaces) {
  if (text.size() < 4) return {};
  const auto begin = static_cast<std::size_t>(text.data() - document.data());
  const std::size_t colonAt = colons.from(begin);
  if (colonAt == notFound || colonAt >= begin + text.size()) return {};
  const std::size_t digitsAt = nonSpaces.from(begin);
  const std::int32_t hour =
      digitsAt >= colonAt ? 0 : decimalValue(document.substr(digitsAt, colonAt - digitsAt));
  return clockTime(text, colonAt - begin, hour);
}

// Blanks, tabs and line breaks: what may stand around a CDATA section.
bool isBlank(char byte) { return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r'; }

// The content of a text that is one CDATA section with blanks around it, given where the
// section's content begins and the first "]]>" at or after that: another "]]>" before the
// last one means more than one section, or markup after the first.
std::string_view cdataContent(std::string_view trimmed, std::size_t firstClose,
                              std::size_t contentBegin) {
  if (trimmed.size() < cdataOpen.size() + cdataClose.size() || !trimmed.starts_with(cdataOpen) ||
      !trimmed.ends_with(cdataClose)) {
    return {};
  }
  const std::size_t length = trimmed.size() - cdataOpen.size() - cdataClose.size();
  if (firstClose != contentBegin + length) return {};
  return trimmed.substr(cdataOpen.size(), length);
}

// unwrapCdata for one field of the events in document order. Its texts begin in
// non-decreasing order, and texts that run to the document's end share their last bytes, so
// what one text's unwrapping learnt serves the next: the blanks after a beginning met before,
// the blanks at the very end, and the next "]]>". However the texts overlap, the unwrapping of
// a whole document costs a pass over it per field.
class CdataUnwrapper {
 public:
  explicit CdataUnwrapper(std::string_view document) : document_(document), closes_(document) {
    std::size_t end = document.size();
    while (end > 0 && isBlank(document[end - 1])) --end;
    blanksAtEnd_ = document.size() - end;
  }

  std::string_view unwrap(std::string_view text) {
    if (text.empty()) return text;
    const auto begin = static_cast<std::size_t>(text.data() - document_.data());
    const std::size_t leading = std::min(blanksFrom(begin), text.size());
    const std::size_t trailing = std::min(blanksBefore(begin + text.size()), text.size());
    if (leading + trailing >= text.size()) return text;
    const std::string_view trimmed = text.substr(leading, text.size() - leading - trailing);
    if (!trimmed.starts_with(cdataOpen)) return text;
    const std::size_t contentBegin = begin + leading + cdataOpen.size();
    const std::string_view content =
        cdataContent(trimmed, closes_.from(contentBegin), contentBegin);
    return content.data() != nullptr ? content : text;
  }

 private:
  // Texts that begin at different places have different runs of blanks after their
  // beginnings, since a tag's '>' stands before each; the same holds for the runs before
  // their ends, since a closing tag's '<' stands at each.
  std::size_t blanksFrom(std::size_t begin) {
    if (begin != lastBegin_) {
      lastBegin_ = begin;
      blanksAfterBegin_ = 0;
      while (begin + blanksAfterBegin_ < document_.size() &&
             isBlank(document_[begin + blanksAfterBegin_])) {
        ++blanksAfterBegin_;
      }
    }
    return blanksAfterBegin_;
  }

  std::size_t blanksBefore(std::size_t end) {
    if (end == document_.size()) return blanksAtEnd_;
    if (end != lastEnd_) {
      lastEnd_ = end;
      blanksBeforeEnd_ = 0;
      while (blanksBeforeEnd_ < end && isBlank(document_[end - 1 - blanksBeforeEnd_])) {
        ++blanksBeforeEnd_;
      }
    }
    return blanksBeforeEnd_;
  }

  std::string_view document_;
  ForwardScan<isCdataCloseAt> closes_;
  std::size_t blanksAtEnd_ = 0;
  std::size_t lastBegin_ = notFound;
  std::size_t blanksAfterBegin_ = 0;
  std::size_t lastEnd_ = notFound;
  std::size_t blanksBeforeEnd_ = 0;
};

// One unwrapper per field.
template <std::size_t... field>
std::array<CdataUnwrapper, sizeof...(field)> unwrappersFor(std::string_view document,
                                                           std::index_sequence<field...>) {
  return {((void)field, CdataUnwrapper(document))...};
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
  GrowableArray<std::size_t> events;
  std::array<GrowableArray<std::size_t>, fieldTags.size()> opens;
  std::array<GrowableArray<std::size_t>, fieldTags.size()> closes;
  bool complete = true;  // false once a position could not be stored for want of memory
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
  auto open = [&](Field field) { index.complete &= index.opens[field].push(position); };
  auto close = [&](Field field) { index.complete &= index.closes[field].push(position); };
  switch (at[1]) {
    case 'e':
      // Events past the cap make no records, so their places are not needed.
      if (tagAt(at, remaining, "<event>") && index.events.size() < maxCalendarEvents) {
        index.complete &= index.events.push(position);
      }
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
  index.complete &=
      index.events.reserve(expected < maxCalendarEvents ? expected : maxCalendarEvents);
  for (std::size_t field = 0; field < fieldTags.size(); ++field) {
    index.complete &= index.opens[field].reserve(expected);
    index.complete &= index.closes[field].reserve(expected);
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
std::size_t firstAtOrAfter(const GrowableArray<std::size_t>& positions, std::size_t& cursor,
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

std::string_view unwrapCdata(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  const std::string_view trimmed = text.substr(begin, end - begin);
  if (!trimmed.starts_with(cdataOpen)) return text;
  const std::size_t firstClose = trimmed.find(cdataClose, cdataOpen.size());
  const std::string_view content = cdataContent(trimmed, firstClose, cdataOpen.size());
  return content.data() != nullptr ? content : text;
}

CalendarEvent parseEvent(std::string_view document, std::size_t position) {
  CalendarEvent event;
  for (const FieldTags& tags : fieldTags) {
    const std::string_view name = tags.open.substr(1, tags.open.size() - 2);
    event.*tags.field = unwrapCdata(extractTagText(document, name, position));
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

bool parseCalendar(CalendarText text, EventList& list) noexcept {
  const std::optional<std::string_view> kept = list.keepDocument(std::move(text));
  if (!kept) return false;
  const std::string_view document = *kept;
  const TagIndex index = indexTags(document);
  // Room for every record first, so that once records are appended nothing can fail.
  if (!index.complete || !list.reserveMore(index.events.size())) {
    list.forgetLastDocument();
    return false;
  }
  std::array<std::size_t, fieldTags.size()> openCursor{};
  std::array<std::size_t, fieldTags.size()> closeCursor{};
  // Time texts start in document order, so their searches can share forward scans.
  ForwardScan<isColonAt> colons(document);
  ForwardScan<isNotWhiteSpaceAt> nonSpaces(document);
  std::array<CdataUnwrapper, fieldTags.size()> unwrappers =
      unwrappersFor(document, std::make_index_sequence<fieldTags.size()>());
  for (const std::size_t start : index.events) {
    CalendarEvent event;
    for (std::size_t field = 0; field < fieldTags.size(); ++field) {
      const std::size_t open = firstAtOrAfter(index.opens[field], openCursor[field], start);
      const std::size_t close = firstAtOrAfter(index.closes[field], closeCursor[field], start);
      event.*fieldTags[field].field = unwrappers[field].unwrap(
          textBetween(document, open, close, fieldTags[field].open.size() - 2));
    }
    setNumbers(event, scannedEventTime(document, event.time, colons, nonSpaces));
    list.append(event);
  }
  return true;
}

bool parseCalendar(std::string_view text, EventList& list) noexcept {
  CalendarText copy;
  if (!copy.append(text.data(), text.substr(0, text.find('\0')).size())) return false;
  return parseCalendar(std::move(copy), list);
}

}  // namespace quillon
