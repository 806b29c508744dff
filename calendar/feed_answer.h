#pragma once
// A feed's answer judged as a copy of the week that contains today, whatever the feed believes
// that week is. The answer must be a calendar to keep (checked_document.h), with every event's
// fields its own (event_fields.h), every event on a date the library reads and, when its times
// are moved between clocks, every time of day one the conversion reads; and every event must
// lie from the Saturday before the current week to the Sunday after next week (week.h), in a
// week that begins and ends within the years 1 to 9999, so that its entry can be named. An
// accepted answer comes cut into its weeks, each to be merged into the archive's entry of that
// week for the dates from the answer's first event to its last.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "calendar/calendar_failure.h"
#include "calendar/conversion.h"
#include "calendar/week.h"
#include "calendar/week_documents.h"

namespace quillon::calendar {

struct AcceptedAnswer {
  std::size_t events = 0;
  Day first = 0, last = 0;      // the dates of its earliest and latest events
  std::vector<WeekPart> weeks;  // oldest first
};

struct AnswerJudgement {
  std::optional<AcceptedAnswer> accepted;
  std::optional<CalendarFailure> failure;  // exactly when not accepted
  // The dates of the answer's earliest and latest dated events, whenever it is a calendar to
  // keep (accepted or not): for the status of a refusal.
  std::optional<Day> first, last;
};

// Judges an answer's body (at most the library's download limit) on the day `today` of the
// calendar's clock; `zones` are the clocks its times are moved between, when they are.
AnswerJudgement judgeAnswer(std::string body, Day today,
                            const std::optional<ConversionZones>& zones);

}  // namespace quillon::calendar
