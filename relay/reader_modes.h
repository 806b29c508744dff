#pragma once
// The readers' passes (reader.h), one file each. Each writes its frames to standard output and
// returns the reader's exit status.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "calendar/checked_document.h"
#include "calendar/week.h"
#include "relay/json_value.h"
#include "relay/state_directory.h"

namespace quillon::relay {

int readAnswer(const std::vector<std::string>& arguments);
int publishServed(const std::vector<std::string>& arguments);
int scanArchive(const std::vector<std::string>& arguments);
int readImport(const std::vector<std::string>& arguments);

// Writes the served document of a plan (its 'D' frame, and its picture's 'P') from the
// archive's entries; `fresh` holds fetched entries of this pass that take the place of those
// on disk (the answer reader's, which serves in the same pass), each taken once. The current week's
// failure (the JSON of an 'F' frame) when nothing can be served.
std::optional<JsonValue> writeServedDocument(
    const JsonValue& request, const Directory& archive,
    std::map<calendar::Day, calendar::CheckedCalendar>* fresh);

// Reads standard input to its end, or to one byte past `limit`.
std::string readStandardInput(std::size_t limit);

}  // namespace quillon::relay
