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

// The first event without a date the library reads.
std::optional<CalendarFailure> firstUndated(const CheckedCalendar& calendar) {
  for (std::size_t index = 0; index < calendar.checked.size(); ++index) {
    const CheckedEvent& event = calendar.checked[index];
    if (event.dated) continue;
    return failure(
        CalendarFailureKind::undatedEvent,
        FailureDetails().ofEvent(index + 1, event.record->title).withText(event.record->date));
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
  if (std::optional<CalendarFailure> undated = firstUndated(calendar)) {
    return refused(std::move(*undated));
  }
  AnswerJudgement judgement;
  judgement.first = dayOf(*calendar.firstDate);
  judgement.last = dayOf(*calendar.lastDate);
  const DaySpan span = answerSpan(sundayOf(today));
  if (!span.holds(*judgement.first) || !span.holds(*judgement.last)) {
    judgement.failure = failure(
        CalendarFailureKind::otherWeek,
        FailureDetails().onDate(feedDayText(*judgement.first)).upTo(feedDayText(*judgement.last)));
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
