/*
 * Judges a whole document for import and stops at the first thing that refuses it. The size limit
 * is tested before the text is checked, then the fields are made each event's own, then undated
 * events are dropped and the rest checked anew, and then each event's week is compared with
 * today's. What passes is cut into weeks.
 */
#include "calendar/import_document.h"

#include <utility>

#include "calendar/event_fields.h"
#include "calendar/limits.h"

namespace quillon::calendar {

namespace {

// The document with its undated events left out, checked anew; the document itself when every
// event is dated.
CheckedCalendar onlyDated(CheckedCalendar calendar) {
  if (calendar.dated == calendar.checked.size()) return calendar;
  DocumentBuilder builder(headOf(calendar));
  // True while the event just before was kept: the original bytes between two events are carried
  // over where both neighbours stay, and an event that follows a dropped one gets eventSeparator
  // instead.
  bool afterPredecessor = false;
  for (std::size_t index = 0; index < calendar.checked.size(); ++index) {
    if (!calendar.checked[index].dated) {
      afterPredecessor = false;
      continue;
    }
    builder.addEvent(afterPredecessor ? separatorBefore(calendar, index) : eventSeparator,
                     elementOf(calendar, index));
    afterPredecessor = true;
  }
  return checkCalendar(std::move(builder).finish(tailOf(calendar)));
}

}  // namespace

std::optional<CalendarFailure> importedWeekProblem(Day day, Day today, std::size_t number,
                                                   std::string_view title) {
  const Day sunday = sundayOf(day);
  FailureDetails details = FailureDetails().ofEvent(number, title).onDate(dayName(day));
  if (!weekWithinYears(sunday)) return failure(CalendarFailureKind::weekOutOfYears, details);
  // Weeks are compared by their Sundays, so the weekday of `today` does not matter: the Saturday
  // that ends next week passes, the Sunday after it is refused.
  const Day nextWeek = sundayOf(today) + daysPerWeek;
  if (sunday > nextWeek) {
    return failure(CalendarFailureKind::weekAfterNext, std::move(details.upTo(dayName(today))));
  }
  return std::nullopt;
}

ImportJudgement judgeImportedDocument(std::string text, Day today) {
  ImportJudgement judgement;
  CheckedCalendar calendar = text.size() > maxCalendarBytes
                                 ? tooLargeCalendar()
                                 : withOwnFields(checkCalendar(std::move(text)));
  if (!calendar.keep) {
    judgement.failure = std::move(calendar.failure);
    return judgement;
  }
  // Counted before onlyDated, whose result no longer holds the undated events.
  const std::size_t undated = calendar.checked.size() - calendar.dated;
  calendar = onlyDated(std::move(calendar));
  if (!calendar.keep) {
    judgement.failure = std::move(calendar.failure);
    return judgement;
  }
  for (std::size_t index = 0; index < calendar.checked.size(); ++index) {
    const CheckedEvent& event = calendar.checked[index];
    if (std::optional<CalendarFailure> problem =
            importedWeekProblem(eventDay(event), today, index + 1, event.record->title)) {
      judgement.failure = std::move(problem);
      return judgement;
    }
  }
  ImportedDocument& imported = judgement.imported.emplace();
  imported.events = calendar.checked.size();
  imported.undated = undated;
  imported.weeks = splitByWeek(calendar);
  return judgement;
}

}  // namespace quillon::calendar
