#pragma once
// Whether the library would keep a calendar as its week, judged as a refresh judges a
// download: the whole body, within the library's limits, holding at least one event. The
// calendar view and the week say it first, in the words `check` uses: "kept: N events" or
// "rejected: MESSAGE", MESSAGE being the one the library shows.

#include <cstddef>
#include <ostream>
#include <string>

#include "newsfilter/event_list.h"

namespace quillon::probe {

struct LibraryVerdict {
  bool keep = false;
  std::size_t events = 0;  // when kept
  std::string reason;      // when not: the library's message, and what caused it
};

// Kept when the library's reading of the body holds an event; else its "no events" message.
LibraryVerdict verdictOn(const EventList& events);

// Not kept, for a reason found before the body was read (a failed download, a file over the
// download limit).
LibraryVerdict rejectedFor(std::string reason);

// "kept: 150 events", "kept: 1 event" or "rejected: The calendar held no events.", one line.
void printVerdict(std::ostream& out, const LibraryVerdict& verdict);

// The verdict's members for a JSON object: "keep": true|false, "reason": "..." (empty when kept).
std::string verdictJsonMembers(const LibraryVerdict& verdict);

}  // namespace quillon::probe
