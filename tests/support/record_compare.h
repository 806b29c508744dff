#pragma once
// Records compared field by field, as the field table lists them, for the tests, the fuzzers
// and the benchmarks: a new field is compared everywhere without being named here.
#include <string>
#include <string_view>

#include "newsfilter/calendar_event.h"
#include "tests/support/reference_extraction.h"

namespace quillon::compare {

// The name of the first field in which the two differ, or empty when they are the same.
std::string_view firstDifference(const CalendarEvent& got,
                                 const reference::ReferenceEvent& expected);
std::string_view firstDifference(const CalendarEvent& got, const CalendarEvent& expected);

// "name=value" for every field of a record, texts cut at 160 bytes with bytes outside printable
// ASCII as \xNN, for failure messages.
std::string describe(const CalendarEvent& event);
std::string describe(const reference::ReferenceEvent& event);

}  // namespace quillon::compare
