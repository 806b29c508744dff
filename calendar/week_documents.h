#pragma once
// Weekly documents as the archive keeps them: one document per week, holding only the events
// dated in that week, each element copied byte for byte with the bytes between the elements,
// and the head and tail (the declaration, the root's opening and closing) of the document they
// came from. A document cut into its weeks and the weeks joined again give back its bytes.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/checked_document.h"
#include "calendar/week.h"

namespace quillon::calendar {

// Writes a document: a head, events with the bytes before each (not before the first), a tail.
class DocumentBuilder {
 public:
  explicit DocumentBuilder(std::string_view head) : text_(head) {}

  // One event's element; `separator` goes before it unless it is the first.
  void addEvent(std::string_view separator, std::string_view element);
  // Events already joined with the bytes between them (a run of one document's elements);
  // `separator` goes before them unless they are the first.
  void addEvents(std::string_view separator, std::string_view elements, std::size_t count);

  std::size_t events() const { return events_; }
  std::size_t size() const { return text_.size(); }

  std::string finish(std::string_view tail) &&;

 private:
  std::string text_;
  std::size_t events_ = 0;
};

// What goes between two events that did not follow one another in their own document.
inline constexpr std::string_view eventSeparator = "\n";

// The pieces of a kept document.
std::string_view headOf(const CheckedCalendar& calendar);
std::string_view tailOf(const CheckedCalendar& calendar);
std::string_view elementOf(const CheckedCalendar& calendar, std::size_t index);
// The bytes between event `index` and the one before it; eventSeparator for the first.
std::string_view separatorBefore(const CheckedCalendar& calendar, std::size_t index);
// The events from the first "<event>" to the last "</event>", with the bytes between them.
std::string_view eventsOf(const CheckedCalendar& calendar);

// The date of a dated event, as a day.
Day eventDay(const CheckedEvent& event);

// Whether every event of a calendar is dated within the week of `sunday` (what an archive's
// entry of that week must hold).
bool withinWeek(const CheckedCalendar& calendar, Day sunday);

// The first event without a date the library reads, as an undatedEvent failure naming it.
std::optional<CalendarFailure> firstUndatedEvent(const CheckedCalendar& calendar);

struct WeekPart {
  Day sunday = 0;
  std::string document;
  std::size_t events = 0;
  Day first = 0, last = 0;  // its events' earliest and latest dates
};

// A kept document whose events are all dated, cut into its weeks, oldest first: each part holds
// that week's events in document order, with the document's head and tail.
std::vector<WeekPart> splitByWeek(const CheckedCalendar& calendar);

// A week's entry after an answer (or an import) brought `part`, that week's events of it: the
// events `held` already had on dates from `first` to `last` give way to those of `part`, the
// others stay, the earlier before and the later after them. The head and tail are the part's.
// `held` may be null (the week had no entry); both are kept documents of the same week.
std::string mergeIntoWeek(const CheckedCalendar* held, const CheckedCalendar& part, Day first,
                          Day last);

}  // namespace quillon::calendar
