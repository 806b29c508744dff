#include "calendar/checked_document.h"

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "newsfilter/calendar_text.h"

namespace quillon::calendar {

namespace {

// The library's records view its own copy of the document. The copy is made with room for the
// padding the library adds, so the library keeps these very bytes; where each text lies then
// follows from its address. Should the library ever keep the text elsewhere, the probe says so
// rather than rewrite the wrong bytes.
class LocatedParse {
 public:
  explicit LocatedParse(std::string_view text) {
    CalendarText copy;
    if (!copy.reserve(text.size() + documentPadding) || !copy.append(text.data(), text.size())) {
      throw std::bad_alloc();
    }
    base_ = reinterpret_cast<std::uintptr_t>(copy.data());
    size_ = text.size();
    if (!parseCalendar(std::move(copy), events_)) throw std::bad_alloc();
  }

  EventList& events() { return events_; }

  std::optional<TextPlace> placeOf(std::string_view text) const {
    if (text.empty()) return std::nullopt;
    const auto begin = reinterpret_cast<std::uintptr_t>(text.data());
    if (begin < base_ || begin - base_ > size_ || text.size() > size_ - (begin - base_)) {
      throw std::logic_error("the library's records do not view the document the probe gave it");
    }
    return TextPlace{begin - base_, begin - base_ + text.size()};
  }

 private:
  EventList events_;
  std::uintptr_t base_ = 0;
  std::size_t size_ = 0;
};

// The first reason, in the order the relay reports them, not to keep the document.
std::optional<CalendarFailure> reasonNotToKeep(const CheckedCalendar& calendar,
                                               std::optional<CalendarFailure> shapeFailure) {
  // A body that is no calendar at all (a gzip stream, an error page) says so first.
  if (!calendar.shape && calendar.text.find("<event>") == std::string::npos) return shapeFailure;
  const std::size_t zero = calendar.text.find('\0');
  if (zero != std::string::npos)
    return failure(CalendarFailureKind::zeroByte, FailureDetails().atByte(zero));
  if (!calendar.shape) return shapeFailure;
  if (calendar.shape->events.size() > maxCalendarEvents) {
    return failure(CalendarFailureKind::tooManyEvents,
                   FailureDetails().counting(calendar.shape->events.size()));
  }
  if (calendar.dated == 0) return failure(CalendarFailureKind::noDatedEvent);
  return std::nullopt;
}

}  // namespace

CheckedCalendar checkCalendar(std::string text) {
  CheckedCalendar calendar;
  calendar.text = std::move(text);
  const std::string_view document = calendar.text;
  std::optional<CalendarFailure> shapeFailure;
  calendar.shape = readDocumentShape(document, shapeFailure);
  // The library reads the document up to its first zero byte.
  LocatedParse parse(document.substr(0, document.find('\0')));
  calendar.events = std::move(parse.events());
  std::size_t index = 0;
  for (const CalendarEvent& record : calendar.events) {
    CheckedEvent event;
    event.record = &record;
    if (calendar.shape && index < calendar.shape->events.size()) {
      event.element = calendar.shape->events[index];
    }
    event.date = parse.placeOf(record.date);
    event.time = parse.placeOf(record.time);
    event.dated = isCalendarDate(record.year, record.month, record.day);
    if (event.dated) {
      const CivilDate date{record.year, record.month, record.day};
      if (calendar.dated == 0 || daysFromCivil(date) < daysFromCivil(*calendar.firstDate)) {
        calendar.firstDate = date;
      }
      if (calendar.dated == 0 || daysFromCivil(date) > daysFromCivil(*calendar.lastDate)) {
        calendar.lastDate = date;
      }
      ++calendar.dated;
      event.clockTime = readFeedClockTime(record.time);
    }
    calendar.checked.push_back(event);
    ++index;
  }
  calendar.failure = reasonNotToKeep(calendar, std::move(shapeFailure));
  calendar.keep = !calendar.failure;
  return calendar;
}

CheckedCalendar tooLargeCalendar() {
  CheckedCalendar calendar;
  calendar.failure = failure(CalendarFailureKind::documentTooLarge);
  return calendar;
}

}  // namespace quillon::calendar
