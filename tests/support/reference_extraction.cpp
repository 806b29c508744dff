#include "tests/support/reference_extraction.h"

#include "newsfilter/calendar_event.h"
#include "newsfilter/text_rules.h"

namespace quillon::reference {

namespace {

std::string tagText(const std::string& document, const std::string& name, std::size_t from) {
  const std::size_t open = findText(document, "<" + name + ">", from);
  const std::size_t close = findText(document, "</" + name + ">", from);
  if (open == notFound || close == notFound) return {};
  const std::size_t begin = open + name.size() + 2;
  if (close >= begin) return document.substr(begin, close - begin);
  return document.substr(begin);
}

}  // namespace

std::vector<ReferenceEvent> extractEvents(const std::string& text) {
  const std::string document = text.substr(0, text.find('\0'));
  std::vector<ReferenceEvent> events;
  for (std::size_t at = findText(document, "<event>", 0); at != notFound;
       at = findText(document, "<event>", at + 1)) {
    ReferenceEvent event;
    event.title = tagText(document, "title", at);
    event.country = tagText(document, "country", at);
    event.date = tagText(document, "date", at);
    event.time = tagText(document, "time", at);
    event.impact = tagText(document, "impact", at);
    event.forecast = tagText(document, "forecast", at);
    event.previous = tagText(document, "previous", at);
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
