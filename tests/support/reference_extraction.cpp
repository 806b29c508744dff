#include "tests/support/reference_extraction.h"

#include "newsfilter/calendar_event.h"
#include "tests/support/plain_rules.h"

#include <utility>

namespace quillon::reference {

namespace {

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
  const std::size_t end = inner.find(close, open.size());
  if (end == std::string::npos || end + close.size() != inner.size()) return text;
  return inner.substr(open.size(), end - open.size());
}

}  // namespace

// Month from bytes 0-1, day from 3-4, year from 6-9, all zero below 10 bytes. Hour before the
// first colon, at most two minute bytes after it, plus 12 for "pm" right after the minutes
// when the hour is below 12, hour 0 for "am" there when the hour is 12 (the midnight hour);
// zero below 4 bytes or without a colon.
std::array<std::int32_t, calendarNumbers.size()> numbersFor(std::string_view date,
                                                            std::string_view time) {
  std::int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
  if (date.size() >= 10) {
    year = plain::plainDecimal(plain::plainSlice(date, 6, 4));
    month = plain::plainDecimal(plain::plainSlice(date, 0, 2));
    day = plain::plainDecimal(plain::plainSlice(date, 3, 2));
  }
  const std::size_t colon = time.find(':');
  if (time.size() >= 4 && colon != std::string_view::npos) {
    hour = plain::plainDecimal(plain::plainSlice(time, 0, colon));
    minute = plain::plainDecimal(plain::plainSlice(time, colon + 1, 2));
    const std::string_view suffix = time.size() >= colon + 5 ? time.substr(colon + 3, 2) : "";
    if (suffix == "pm" && hour < 12) {
      hour += 12;
    } else if (suffix == "am" && hour == 12) {
      hour = 0;
    }
  }
  const std::pair<std::string_view, std::int32_t> computed[] = {
      {"year", year}, {"month", month}, {"day", day}, {"hour", hour}, {"minute", minute}};
  std::array<std::int32_t, calendarNumbers.size()> numbers{};
  for (std::size_t index = 0; index < calendarNumbers.size(); ++index) {
    for (const auto& [name, value] : computed) {
      if (name == calendarNumbers[index].name) numbers[index] = value;
    }
  }
  return numbers;
}

const std::string& ReferenceEvent::text(std::string_view name) const {
  return texts[textFieldIndex(name)];
}

std::int32_t ReferenceEvent::number(std::string_view name) const {
  for (std::size_t index = 0; index < calendarNumbers.size(); ++index) {
    if (calendarNumbers[index].name == name) return numbers[index];
  }
  return 0;
}

std::string extractTagText(const std::string& document, const std::string& name, std::size_t from) {
  const std::size_t open = document.find("<" + name + ">", from);
  const std::size_t close = document.find("</" + name + ">", from);
  if (open == std::string::npos || close == std::string::npos) return {};
  const std::size_t begin = open + name.size() + 2;
  if (close >= begin) return document.substr(begin, close - begin);
  return document.substr(begin);
}

ReferenceEvent referenceEvent(const std::string& document, std::size_t position) {
  ReferenceEvent event;
  for (std::size_t index = 0; index < calendarTexts.size(); ++index) {
    event.texts[index] =
        unwrapped(extractTagText(document, std::string(calendarTexts[index].name), position));
  }
  event.numbers = numbersFor(event.text("date"), event.text("time"));
  return event;
}

std::vector<ReferenceEvent> extractEvents(const std::string& text) {
  const std::string document = text.substr(0, text.find('\0'));
  std::vector<ReferenceEvent> events;
  for (std::size_t at = document.find("<event>");
       at != std::string::npos && events.size() < maxCalendarEvents;
       at = document.find("<event>", at + 1)) {
    events.push_back(referenceEvent(document, at));
  }
  return events;
}

}  // namespace quillon::reference
