#pragma once
// A week's imported entry after an import: the events an import brought for that week added to
// those the entry held, each event kept once. Events with the same date, time, currency and
// title are one event (the time as a time of day when it is written as the feed writes one,
// else its text without case or blanks around it), whether held in the week's imported entry,
// in its fetched entry or earlier in the import itself.

#include <cstddef>
#include <optional>
#include <string>

#include "calendar/calendar_failure.h"
#include "calendar/checked_document.h"
#include "calendar/week.h"

namespace quillon::calendar {

struct ImportedWeek {
  std::optional<std::string> document;  // nothing when no event was added
  std::size_t added = 0, alreadyKept = 0;
  std::optional<CalendarFailure> failure;  // tooManyWeekEvents or weekTooLarge
};

// `part` holds the import's events of the week of `sunday`; the held entries, either of which
// may be null, are kept documents of that week whose events are all dated. The entry holds the
// held imported events and the added ones in the order of their days, a day's events without
// a time of day first, and otherwise as they were; each element byte for byte, with the head
// and tail of the held entry (of `part` when none is held).
ImportedWeek mergeImportedWeek(const CheckedCalendar* heldImported,
                               const CheckedCalendar* heldFetched, const CheckedCalendar& part,
                               Day sunday);

}  // namespace quillon::calendar
