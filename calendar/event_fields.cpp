#include "calendar/event_fields.h"

#include <string_view>
#include <utility>

#include "calendar/limits.h"

#include "newsfilter/calendar_fields.h"

namespace quillon::calendar {

namespace {

enum class FieldPlace { inside, lacking, outside };

// Where the library reads one field of the event whose element is `element`, telling only
// from the element's own bytes: both tags in order inside it, neither of them, or otherwise.
FieldPlace placeOfField(std::string_view element, std::string_view open, std::string_view close) {
  const std::size_t o = element.find(open);
  const std::size_t c = element.find(close);
  if (o == std::string_view::npos && c == std::string_view::npos) return FieldPlace::lacking;
  if (o != std::string_view::npos && c != std::string_view::npos && c >= o + open.size()) {
    return FieldPlace::inside;
  }
  return FieldPlace::outside;
}

}  // namespace

SelfContainedFields selfContainedFields(const CheckedCalendar& calendar) {
  SelfContainedFields result;
  const std::string_view text = calendar.text;
  constexpr std::string_view eventClose = "</event>";
  std::string rewritten;
  std::size_t copiedTo = 0;
  for (std::size_t index = 0; index < calendar.checked.size(); ++index) {
    const CheckedEvent& event = calendar.checked[index];
    const EventElement& element = *event.element;
    const std::string_view bytes = text.substr(element.begin, element.end - element.begin);
    std::string lacking;
    for (const CalendarTextField& field : calendarTexts) {
      const TagText open = tagFor(field.name, false);
      const TagText close = tagFor(field.name, true);
      switch (placeOfField(bytes, open.view(), close.view())) {
        case FieldPlace::inside:
          break;
        case FieldPlace::lacking:
          lacking.append(open.view()).append(close.view());
          break;
        case FieldPlace::outside:
          result.failure = failure(CalendarFailureKind::fieldOutsideElement,
                                   FailureDetails()
                                       .ofEvent(index + 1, event.record->title)
                                       .withText(field.name)
                                       .atByte(element.begin));
          return result;
      }
    }
    if (lacking.empty()) continue;
    const std::size_t closeAt = element.end - eventClose.size();
    rewritten.append(text.substr(copiedTo, closeAt - copiedTo));
    rewritten.append(lacking);
    copiedTo = closeAt;
  }
  if (copiedTo > 0) {
    rewritten.append(text.substr(copiedTo));
    result.rewritten = std::move(rewritten);
  }
  return result;
}

CheckedCalendar withOwnFields(CheckedCalendar calendar) {
  if (!calendar.keep) return calendar;
  SelfContainedFields fields = selfContainedFields(calendar);
  if (fields.failure) {
    calendar.keep = false;
    calendar.failure = std::move(fields.failure);
    return calendar;
  }
  if (!fields.rewritten) return calendar;
  if (fields.rewritten->size() > maxCalendarBytes) return tooLargeCalendar();
  return checkCalendar(std::move(*fields.rewritten));
}

}  // namespace quillon::calendar
