#pragma once
// A weekly document given to `import` (the feed's format, plain or CDATA), judged for the
// archive: a calendar to keep whose events' fields are their own, its events without a date the
// library reads left out (and counted), every week it touches one that can be named (the years
// 1 to 9999) and none more than one week after today; cut into its weeks as a feed's answer is.
// Unlike an answer, it may hold any past week: the span of an answer is for the feed alone.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/calendar_failure.h"
#include "calendar/week.h"
#include "calendar/week_documents.h"

namespace quillon::calendar {

struct ImportedDocument {
  std::vector<WeekPart> weeks;  // oldest first
  std::size_t events = 0;       // the dated events kept
  std::size_t undated = 0;      // left out: no date the library reads
};

struct ImportJudgement {
  std::optional<ImportedDocument> imported;
  std::optional<CalendarFailure> failure;
};

// `today` is the day of the archive's clock; the document at most the library's download limit.
ImportJudgement judgeImportedDocument(std::string text, Day today);

// Whether weeks of events may be imported on `today`: the first event (in the given order) whose
// week cannot be named or lies more than one week after today's, as a failure; nothing when
// every week may be. `title` and `number` name the event in the failure.
std::optional<CalendarFailure> importedWeekProblem(Day day, Day today, std::size_t number,
                                                   std::string_view title);

}  // namespace quillon::calendar
