#pragma once
// The document the terminals get: the weeks before the current one that --history asks for,
// oldest first, then the current week, then next week once it is known, each week's entries in
// the order given (the imported events before the fetched copy), their times moved to the
// terminal's clock when zones are given. It stays within the library's limits: next week and
// then the history, newest first, are taken while they fit, and the older weeks are left out.
// A week other than the current one that cannot be moved is left out and named; when the
// current week cannot be, or alone does not fit, nothing is served.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "calendar/calendar_failure.h"
#include "calendar/checked_document.h"
#include "calendar/conversion.h"
#include "calendar/week.h"

namespace quillon::calendar {

enum class WeekRole { history, current, next };

struct ServedWeekPlan {
  Day sunday = 0;
  WeekRole role = WeekRole::history;
};

// A week's entries, each a kept document whose events are all dated within the week. Joined
// to the weeks around it, an event lacking a field would read the next week's, so an entry is
// served with such fields written empty (event_fields.h); a week with an entry that cannot be
// made so, or with an event without a date the library reads, is refused like one whose times
// cannot be moved.
using WeekEntries = std::vector<CheckedCalendar>;

// Gives the entries of a planned week when the document reaches it, so that only the weeks
// served are held; an entry that could not be read is the loader's to report (it gives the
// others).
using WeekLoader = std::function<WeekEntries(const ServedWeekPlan&)>;

struct ServedWeek {
  Day sunday = 0;
  WeekRole role = WeekRole::history;
  std::size_t events = 0;
  bool included = false;
  std::optional<CalendarFailure> refused;  // could not be served (see WeekEntries) or moved
};

struct ServedDocument {
  std::string bytes;
  std::size_t events = 0;
  std::optional<Day> first, last;           // the earliest and latest event dates served
  std::vector<ServedWeek> weeks;            // as planned, oldest first
  std::optional<ConvertedExample> example;  // the first event moved in the current week
};

struct ServedOutcome {
  std::optional<ServedDocument> served;
  std::optional<CalendarFailure> failure;  // the current week's
};

// `plan` lists the weeks oldest first and holds exactly one current week.
ServedOutcome serveWeeks(const std::vector<ServedWeekPlan>& plan, const WeekLoader& load,
                         const std::optional<ConversionZones>& zones);

}  // namespace quillon::calendar
