/*
 * Extracts calendar events by plain repeated searching. Each event tag found starts one record,
 * whose seven texts are searched for from that tag onwards and stripped of a CDATA wrapper. The
 * date and time numbers are then parsed from the finished texts.
 */
#include "tests/support/reference_extraction.h"

#include "newsfilter/calendar_event.h"
#include "newsfilter/text_rules.h"

namespace quillon::reference {

namespace {

// Both tags are searched for from the same position, so the closing tag may turn up before the
// opening one. In that case the text runs to the end of the document.
std::string tagText(const std::string& document, const std::string& name, std::size_t from) {
  const std::size_t open = findText(document, "<" + name + ">", from);
  const std::size_t close = findText(document, "</" + name + ">", from);
  if (open == notFound || close == notFound) return {};
  // The 2 stands for the angle brackets: an opening title tag found at 10 has its text begin at 10
  // + 5 + 2 = 17.
  const std::size_t begin = open + name.size() + 2;
  if (close >= begin) return document.substr(begin, close - begin);
  return document.substr(begin);
}

// A text that is one CDATA section, with only blanks, tabs and line breaks around it, stands for
// the section's content.
std::string unwrapped(const std::string& text) {
  const std::string blanks = " \t\r\n";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return text;
  const std::string inner = text.substr(first, text.find_last_not_of(blanks) - first + 1);
  const std::string open = "<![CDATA[";
  const std::string close = "]]>";
  if (inner.compare(0, open.size(), open) != 0) return text;
  // The first terminator must also end the trimmed text: a section followed by more characters is
  // returned unchanged, wrapper and outer blanks included.
  const std::size_t end = inner.find(close, open.size());
  if (end == std::string::npos || end + close.size() != inner.size()) return text;
  return inner.substr(open.size(), end - open.size());
}

std::string fieldText(const std::string& document, const std::string& name, std::size_t from) {
  return unwrapped(tagText(document, name, from));
}

}  // namespace

std::vector<ReferenceEvent> extractEvents(const std::string& text) {
  const std::string document = text.substr(0, text.find('\0'));
  std::vector<ReferenceEvent> events;
  for (std::size_t at = findText(document, "<event>", 0);
       at != notFound && events.size() < maxCalendarEvents;
       at = findText(document, "<event>", at + 1)) {
    // The searches are not bounded by the end of this event, so a tag missing here takes its text
    // from a later event that has it.
    ReferenceEvent event;
    event.title = fieldText(document, "title", at);
    event.country = fieldText(document, "country", at);
    event.date = fieldText(document, "date", at);
    event.time = fieldText(document, "time", at);
    event.impact = fieldText(document, "impact", at);
    event.forecast = fieldText(document, "forecast", at);
    event.previous = fieldText(document, "previous", at);
    const EventDate date = parseEventDate(event.date);
    event.year = date.year;
    event.month = date.month;
    event.day = date.day;
    const EventTime time = parseEventTime(event.time);
    event.hour = time.hour;
    event.minute = time.minute;
    events.push_back(event);
  }
  return events;
}

}  // namespace quillon::reference
