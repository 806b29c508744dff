#include "calendar/conversion.h"

#include <stdexcept>
#include <string_view>

#include "calendar/civil_time.h"

namespace quillon::calendar {

namespace {

FailureDetails aboutEvent(std::size_t index, const CheckedEvent& event) {
  return FailureDetails().ofEvent(index + 1, event.record->title);
}

bool inside(const TextPlace& place, const EventElement& element) {
  return place.begin >= element.begin && place.end <= element.end;
}

// The bytes the library reads a date from: the first ten of its text. Only they are rewritten,
// so that a date text running on past them (over the element's closing tag, say) keeps the
// rest, and the document keeps its shape.
TextPlace readDatePlace(const CheckedEvent& event) {
  return {event.date->begin, event.date->begin + dateTextLength};
}

// Whether the ten bytes hold a byte of the markup the library finds its way by ('<' and '>' of
// the tags, '[' and ']' of CDATA sections). A year of fewer than four digits ends a date text
// early ("01-08-1<time>..." is the 8th of January of the year 1), and rewriting the ten bytes
// would then break the tag that follows, so that the event reads another time, or none.
bool holdsMarkup(std::string_view document, const TextPlace& place) {
  return document.substr(place.begin, place.end - place.begin).find_first_of("<>[]") !=
         std::string_view::npos;
}

struct MovedTime {
  CivilDate date;
  ClockTime time;
};

// A wall time of the calendar's clock as the terminal's clock shows that moment; nothing, with
// what went wrong written into `details`, when a clock's readings there are not known or the
// moment leaves the years a date can be written in.
std::optional<MovedTime> moveTime(const CivilDate& date, const ClockTime& time,
                                  const ConversionZones& zones, CalendarFailureKind& why,
                                  FailureDetails& details) {
  const std::int64_t wall =
      daysFromCivil(date) * secondsPerDay + time.hour * 3600 + time.minute * 60;
  const std::int64_t instant = zones.calendar.instantOfWallTime(wall);
  for (const TimeZone* zone : {&zones.calendar, &zones.terminal}) {
    if (zone->listedUntil() && instant >= *zone->listedUntil()) {
      why = CalendarFailureKind::pastZoneList;
      details.until = isoDate(civilFromDays(floorDiv(*zone->listedUntil(), secondsPerDay)));
      details.text = zone->name();
      return std::nullopt;
    }
  }
  const std::int64_t moved = floorDiv(instant + zones.terminal.at(instant).utcOffset, 60);
  const WallMinute minute = wallMinuteOf(moved);
  const CivilDate movedDate = civilFromDays(minute.days);
  if (movedDate.year < 1 || movedDate.year > 9999) {
    why = CalendarFailureKind::movedOutOfYears;
    return std::nullopt;
  }
  return MovedTime{movedDate, {minute.minute / 60, minute.minute % 60}};
}

// The element's bytes with its date and time texts replaced.
std::string rewrittenElement(std::string_view document, const CheckedEvent& event,
                             const MovedTime& moved) {
  const EventElement& element = *event.element;
  struct Replacement {
    TextPlace place;
    std::string text;
  };
  Replacement first{readDatePlace(event), feedDateText(moved.date)};
  Replacement second{*event.time, feedClockTimeText(moved.time)};
  if (second.place.begin < first.place.begin) std::swap(first, second);
  std::string bytes;
  bytes.reserve(element.end - element.begin + 8);
  bytes.append(document.substr(element.begin, first.place.begin - element.begin));
  bytes.append(first.text);
  bytes.append(document.substr(first.place.end, second.place.begin - first.place.end));
  bytes.append(second.text);
  bytes.append(document.substr(second.place.end, element.end - second.place.end));
  return bytes;
}

}  // namespace

std::optional<ConvertedEvents> convertEvents(const CheckedCalendar& calendar,
                                             const std::optional<ConversionZones>& zones,
                                             std::optional<CalendarFailure>& failure) {
  if (!calendar.keep || !calendar.shape) {
    throw std::logic_error("only a kept calendar is converted");
  }
  const std::string_view document = calendar.text;
  const DocumentShape& shape = *calendar.shape;
  ConvertedEvents converted;
  converted.events = shape.events.size();
  std::size_t copiedTo = shape.events.front().begin;
  for (std::size_t index = 0; zones && index < calendar.checked.size(); ++index) {
    const CheckedEvent& event = calendar.checked[index];
    if (!event.dated) continue;
    if (!event.clockTime) {
      if (!readsAsTimeOfDay(event.record->time)) continue;  // "All Day", "Tentative", ...
      FailureDetails details = aboutEvent(index, event);
      details.text = std::string(event.record->time);
      failure = calendar::failure(CalendarFailureKind::timeNotFeedFormat, std::move(details));
      return std::nullopt;
    }
    if (event.record->hour != event.clockTime->hour ||
        event.record->minute != event.clockTime->minute) {
      throw std::logic_error("the probe reads a clock time otherwise than the library");
    }
    const EventElement& element = *event.element;
    const TextPlace datePlace = readDatePlace(event);
    const bool apart = datePlace.end <= event.time->begin || event.time->end <= datePlace.begin;
    if (!inside(datePlace, element) || !inside(*event.time, element) || !apart ||
        holdsMarkup(document, datePlace)) {
      failure =
          calendar::failure(CalendarFailureKind::placeOutsideElement, aboutEvent(index, event));
      return std::nullopt;
    }
    const CivilDate date{event.record->year, event.record->month, event.record->day};
    CalendarFailureKind why{};
    FailureDetails details = aboutEvent(index, event);
    details.date = isoDate(date);
    const std::optional<MovedTime> moved = moveTime(date, *event.clockTime, *zones, why, details);
    if (!moved) {
      failure = calendar::failure(why, std::move(details));
      return std::nullopt;
    }
    converted.bytes.append(document.substr(copiedTo, element.begin - copiedTo));
    converted.bytes.append(rewrittenElement(document, event, *moved));
    copiedTo = element.end;
    if (!converted.example) {
      converted.example = ConvertedExample{isoMinuteText(date, *event.clockTime),
                                           isoMinuteText(moved->date, moved->time),
                                           std::string(event.record->title)};
    }
  }
  converted.bytes.append(document.substr(copiedTo, shape.events.back().end - copiedTo));
  return converted;
}

}  // namespace quillon::calendar
