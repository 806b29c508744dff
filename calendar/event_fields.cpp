/*
 * Makes every event element of a checked calendar hold all the fields of the table within its own
 * bytes. placesOfFields sorts the fields of one element into three cases, selfContainedFields adds
 * empty elements for the missing ones or fails, and withOwnFields applies the outcome. A changed
 * text goes through checkCalendar again, because the old event positions no longer fit it.
 */
#include "calendar/event_fields.h"

#include <array>
#include <string_view>
#include <utility>

#include "calendar/limits.h"

#include "newsfilter/calendar_fields.h"

namespace quillon::calendar {

namespace {

// The place decides what happens: inside is left alone, lacking gets an empty element, and outside
// fails the whole calendar.
enum class FieldPlace { inside, lacking, outside };

constexpr std::size_t fieldCount = calendarTexts.size();

// Where the library reads each field of the event whose element is `element`, telling only
// from the element's own bytes: both tags in order inside it, neither of them, or otherwise.
// One pass over the element's tags finds the first opening and the first closing tag of every
// field, as a search for each tag would.
std::array<FieldPlace, fieldCount> placesOfFields(std::string_view element) {
  constexpr std::size_t none = std::string_view::npos;
  std::array<std::size_t, fieldCount> opened, closed;
  opened.fill(none);
  closed.fill(none);
  // Every '<' is tried, also one within a text or a CDATA section, since only bytes are compared.
  for (std::size_t at = element.find('<'); at != none; at = element.find('<', at + 1)) {
    const bool closing = at + 1 < element.size() && element[at + 1] == '/';
    const std::size_t nameAt = at + (closing ? 2 : 1);
    for (std::size_t field = 0; field < fieldCount; ++field) {
      const std::string_view name = calendarTexts[field].name;
      // nameAt is at most element.size(), so the subtraction cannot wrap, and the length test must
      // come first to keep the index in range. Requiring '>' right after the name stops "title"
      // from matching a longer name that begins with it.
      if (element.size() - nameAt <= name.size() || element[nameAt + name.size()] != '>' ||
          element.compare(nameAt, name.size(), name) != 0) {
        continue;
      }
      std::size_t& first = closing ? closed[field] : opened[field];
      if (first == none) first = at;
      break;
    }
  }
  std::array<FieldPlace, fieldCount> places;
  for (std::size_t field = 0; field < fieldCount; ++field) {
    const std::size_t o = opened[field], c = closed[field];
    // The two extra bytes are the angle brackets. For "title" this is 7, so with the opening tag
    // at 10 the closing one must begin at 17 or later.
    const std::size_t openSize = calendarTexts[field].name.size() + 2;
    if (o == none && c == none) {
      places[field] = FieldPlace::lacking;
    } else if (o != none && c != none && c >= o + openSize) {
      places[field] = FieldPlace::inside;
    } else {
      places[field] = FieldPlace::outside;
    }
  }
  return places;
}

}  // namespace

// Leaves both results unset when nothing has to change. The views point into calendar.text, which
// must stay as it is during the call.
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
    const std::array<FieldPlace, fieldCount> places = placesOfFields(bytes);
    for (std::size_t field = 0; field < fieldCount; ++field) {
      const std::string_view name = calendarTexts[field].name;
      switch (places[field]) {
        case FieldPlace::inside:
          break;
        case FieldPlace::lacking:
          lacking.append(tagFor(name, false).view()).append(tagFor(name, true).view());
          break;
        case FieldPlace::outside:
          result.failure = failure(CalendarFailureKind::fieldOutsideElement,
                                   FailureDetails()
                                       .ofEvent(index + 1, event.record->title)
                                       .withText(name)
                                       .atByte(element.begin));
          return result;
      }
    }
    if (lacking.empty()) continue;
    const std::size_t closeAt = element.end - eventClose.size();
    // Copies up to the closing tag, so the added fields land inside the element. With an element
    // from 100 to 300 and an 8-byte closing tag, closeAt is 292, and the next copy starts there
    // with the tag itself. This needs the events in document order, or the length would wrap.
    rewritten.append(text.substr(copiedTo, closeAt - copiedTo));
    rewritten.append(lacking);
    copiedTo = closeAt;
  }
  // Zero means nothing was added: closeAt comes after an opening tag and so is never zero.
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
  // The added fields can push a calendar that was within the limit over it, so the size is tested
  // before the text is checked again.
  if (fields.rewritten->size() > maxCalendarBytes) return tooLargeCalendar();
  return checkCalendar(std::move(*fields.rewritten));
}

}  // namespace quillon::calendar
