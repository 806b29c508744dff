/*
 * Cuts a kept calendar into one document per week and merges weeks again by copying byte ranges of
 * the text, never by writing events anew. The piece functions return views into the calendar's
 * text, found by the offsets in its shape, so the calendar must outlive them; DocumentBuilder
 * copies them into its own string. Events are chosen by the dates in the checked list and fetched
 * from the shape by the same index, so the two lists must run in parallel. An undated event makes
 * eventDay throw, so firstUndatedEvent should be asked before a split.
 */
#include "calendar/week_documents.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <utility>

namespace quillon::calendar {

namespace {

const DocumentShape& shapeOf(const CheckedCalendar& calendar) {
  if (!calendar.keep || !calendar.shape) throw std::logic_error("only a kept document has pieces");
  return *calendar.shape;
}

// Adds the events of `from` whose dates pass `wanted`, in document order, each after the bytes
// that came before it when it follows its own predecessor.
template <typename Wanted>
void addEventsOf(DocumentBuilder& builder, const CheckedCalendar& from, Wanted wanted) {
  // True only while the event just before was copied too. If events 0, 1 and 3 are wanted, 1 keeps
  // its original bytes before it, but 3 gets eventSeparator, because the bytes before it follow
  // the skipped 2.
  bool afterPredecessor = false;
  for (std::size_t index = 0; index < from.checked.size(); ++index) {
    if (!wanted(eventDay(from.checked[index]))) {
      afterPredecessor = false;
      continue;
    }
    builder.addEvent(afterPredecessor ? separatorBefore(from, index) : eventSeparator,
                     elementOf(from, index));
    afterPredecessor = true;
  }
}

}  // namespace

void DocumentBuilder::addEvent(std::string_view separator, std::string_view element) {
  addEvents(separator, element, 1);
}

void DocumentBuilder::addEvents(std::string_view separator, std::string_view elements,
                                std::size_t count) {
  if (count == 0) return;
  // Counts events instead of testing the text for emptiness, since the text already holds the
  // head.
  if (events_ > 0) text_.append(separator);
  text_.append(elements);
  events_ += count;
}

// Moves the text out, so the builder is spent afterwards; callers must write std::move(builder) to
// call it.
std::string DocumentBuilder::finish(std::string_view tail) && {
  text_.append(tail);
  return std::move(text_);
}

std::string_view headOf(const CheckedCalendar& calendar) {
  // Everything before the first event; the shape must list at least one.
  return std::string_view(calendar.text).substr(0, shapeOf(calendar).events.front().begin);
}

std::string_view tailOf(const CheckedCalendar& calendar) {
  return std::string_view(calendar.text).substr(shapeOf(calendar).events.back().end);
}

std::string_view elementOf(const CheckedCalendar& calendar, std::size_t index) {
  const EventElement& element = shapeOf(calendar).events.at(index);
  return std::string_view(calendar.text).substr(element.begin, element.end - element.begin);
}

std::string_view separatorBefore(const CheckedCalendar& calendar, std::size_t index) {
  if (index == 0) return eventSeparator;
  const DocumentShape& shape = shapeOf(calendar);
  const std::size_t from = shape.events.at(index - 1).end;
  return std::string_view(calendar.text).substr(from, shape.events[index].begin - from);
}

std::string_view eventsOf(const CheckedCalendar& calendar) {
  const DocumentShape& shape = shapeOf(calendar);
  const std::size_t from = shape.events.front().begin;
  return std::string_view(calendar.text).substr(from, shape.events.back().end - from);
}

Day eventDay(const CheckedEvent& event) {
  if (!event.dated) throw std::logic_error("an undated event has no day");
  return dayOf({event.record->year, event.record->month, event.record->day});
}

bool withinWeek(const CheckedCalendar& calendar, Day sunday) {
  for (const CheckedEvent& event : calendar.checked) {
    // The dated test comes first because eventDay throws on an undated event. A calendar with no
    // events passes.
    if (!event.dated || sundayOf(eventDay(event)) != sunday) return false;
  }
  return true;
}

std::optional<CalendarFailure> firstUndatedEvent(const CheckedCalendar& calendar) {
  for (std::size_t index = 0; index < calendar.checked.size(); ++index) {
    const CheckedEvent& event = calendar.checked[index];
    if (event.dated) continue;
    // Positions are reported from 1, so index 0 is named as event 1.
    return failure(
        CalendarFailureKind::undatedEvent,
        FailureDetails().ofEvent(index + 1, event.record->title).withText(event.record->date));
  }
  return std::nullopt;
}

std::vector<WeekPart> splitByWeek(const CheckedCalendar& calendar) {
  // Called only for its check: a calendar that is not kept is refused even when it has no events
  // to loop over.
  shapeOf(calendar);
  std::map<Day, WeekPart> weeks;
  for (const CheckedEvent& event : calendar.checked) {
    const Day day = eventDay(event);
    WeekPart& week = weeks[sundayOf(day)];
    // A count of zero marks an entry the map has just made. Its first and last must start at a
    // real date, or the default day 0 would win every min against later dates.
    if (week.events == 0) {
      week.sunday = sundayOf(day);
      week.first = week.last = day;
    }
    ++week.events;
    week.first = std::min(week.first, day);
    week.last = std::max(week.last, day);
  }
  std::vector<WeekPart> parts;
  for (auto& [sunday, week] : weeks) {
    // Named again for the lambda: clang before 16 captures no structured binding.
    const Day ofWeek = sunday;
    DocumentBuilder builder(headOf(calendar));
    // Walks the whole calendar again for each week, so events of one week that stand apart in the
    // document are still gathered in document order.
    addEventsOf(builder, calendar, [&](Day day) { return sundayOf(day) == ofWeek; });
    week.document = std::move(builder).finish(tailOf(calendar));
    parts.push_back(std::move(week));
  }
  return parts;
}

std::string mergeIntoWeek(const CheckedCalendar* held, const CheckedCalendar& part, Day first,
                          Day last) {
  DocumentBuilder builder(headOf(part));
  // Held events dated from first to last are dropped even on days where the part has none. With
  // held events on the 14th, 16th and 18th, and a part spanning the 15th to the 17th with one
  // event on the 17th, the result holds the 14th, 17th and 18th.
  if (held != nullptr) addEventsOf(builder, *held, [&](Day day) { return day < first; });
  builder.addEvents(builder.events() > 0 ? eventSeparator : std::string_view(), eventsOf(part),
                    part.checked.size());
  if (held != nullptr) addEventsOf(builder, *held, [&](Day day) { return day > last; });
  return std::move(builder).finish(tailOf(part));
}

}  // namespace quillon::calendar
