#include "calendar/feed_answer.h"

#include <utility>

#include "calendar/limits.h"

#include "calendar/event_fields.h"

namespace quillon::calendar {

namespace {

AnswerJudgement refused(CalendarFailure why) {
  AnswerJudgement judgement;
  judgement.failure = std::move(why);
  return judgement;
}

// The first event whose week cannot be named, the years 1 to 9999 holding only part of it (the
// answer span reaches past them at their ends): its entry could not be kept and read back.
std::optional<CalendarFailure> firstOutOfYears(const CheckedCalendar& calendar) {
  for (std::size_t index = 0; index < calendar.checked.size(); ++index) {
    const CheckedEvent& event = calendar.checked[index];
    const Day day = eventDay(event);
    if (weekWithinYears(sundayOf(day))) continue;
    return failure(CalendarFailureKind::weekOutOfYears,
                   FailureDetails().ofEvent(index + 1, event.record->title).onDate(dayName(day)));
  }
  return std::nullopt;
}

}  // namespace

AnswerJudgement judgeAnswer(std::string body, Day today,
                            const std::optional<ConversionZones>& zones) {
  CheckedCalendar calendar = body.size() > maxCalendarBytes
                                 ? tooLargeCalendar()
                                 : withOwnFields(checkCalendar(std::move(body)));
  if (!calendar.keep) return refused(std::move(*calendar.failure));
  // A kept calendar has a dated event: its dates go with any refusal, for the status.
  AnswerJudgement judgement;
  judgement.first = dayOf(*calendar.firstDate);
  judgement.last = dayOf(*calendar.lastDate);
  if (std::optional<CalendarFailure> undated = firstUndatedEvent(calendar)) {
    judgement.failure = std::move(undated);
    return judgement;
  }
  const DaySpan span = answerSpan(sundayOf(today));
  if (!span.holds(*judgement.first) || !span.holds(*judgement.last)) {
    judgement.failure = failure(
        CalendarFailureKind::otherWeek,
        FailureDetails().onDate(feedDayText(*judgement.first)).upTo(feedDayText(*judgement.last)));
    return judgement;
  }
  if (std::optional<CalendarFailure> unnamed = firstOutOfYears(calendar)) {
    judgement.failure = std::move(unnamed);
    return judgement;
  }
  if (zones) {
    std::optional<CalendarFailure> unmovable;
    if (!convertEvents(calendar, zones, unmovable)) {
      judgement.failure = std::move(unmovable);
      return judgement;
    }
  }
  AcceptedAnswer& accepted = judgement.accepted.emplace();
  accepted.events = calendar.checked.size();
  accepted.first = *judgement.first;
  accepted.last = *judgement.last;
  accepted.weeks = splitByWeek(calendar);
  return judgement;
}

}  // namespace quillon::calendar
