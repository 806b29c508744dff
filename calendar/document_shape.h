#pragma once
// Whether a calendar document is whole: the test that tells a body cut short (anywhere, by a
// chunked or a close-delimited answer that broke off) from one that ended where its writer
// ended it. A byte scan in one pass, not an XML check: any text inside a field passes.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/calendar_failure.h"

namespace quillon::calendar {

// One event element: from its "<event>" to just after its "</event>".
struct EventElement {
  std::size_t begin = 0, end = 0;
};

struct DocumentShape {
  std::string root;                  // the name of the element that holds the events
  std::vector<EventElement> events;  // every "<event>" of the document, in order
};

// The shape of a whole document: an element (the root) is opened before the first "<event>"
// and closed after the last "</event>", and every "<event>" has its "</event>" before the next
// "<event>". Nothing, with `failure` set, for a document that is not whole or holds no
// "<event>" at all.
std::optional<DocumentShape> readDocumentShape(std::string_view document,
                                               std::optional<CalendarFailure>& failure);

}  // namespace quillon::calendar
