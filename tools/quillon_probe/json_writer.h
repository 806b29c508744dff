#pragma once
// The probe's output as one JSON object. Calendar texts are bytes without a known character
// set, so each byte from 0x80 on is written as \u00XX (read as Latin-1): the output is ASCII.

#include <ostream>
#include <string>
#include <string_view>

#include "newsfilter/event_list.h"
#include "tools/quillon_probe/query_explanation.h"

namespace quillon::probe {

// The bytes as a quoted JSON string: '"', '\\' and bytes below 0x20 escaped (\b \f \n \r \t or
// \u00XX), bytes from 0x80 on as \u00XX.
std::string jsonString(std::string_view bytes);

// One event as an object keyed by the CalendarEvent field names; `more` (members such as
// `, "key": value`) is written before the closing brace.
void writeEventJson(std::ostream& out, const CalendarEvent& event, std::string_view more = {});

// {"keep": ..., "reason": ..., "events": [...]}: the library's verdict on the calendar
// (library_verdict.h), then one object per event, keyed by the CalendarEvent field names; with
// an explanation also "answer" (0 or 1), "match" (an event or null) and "passedOver".
void writeJson(std::ostream& out, const EventList& events, const QueryExplanation* explanation);

}  // namespace quillon::probe
