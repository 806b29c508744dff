/*
 * Makes the keep-or-reject verdict from the extracted events, or from a reason the caller already
 * has, and writes it as a line or as JSON members.
 */
#include "tools/quillon_probe/library_verdict.h"

#include <utility>

#include "newsfilter/download_failure.h"
#include "tools/quillon_probe/json_writer.h"
#include "tools/quillon_probe/text_table.h"

namespace quillon::probe {

LibraryVerdict verdictOn(const EventList& events) {
  if (events.empty()) return rejectedFor(failureMessage(DownloadFailure::noEvents, 0).text);
  return {true, events.size(), {}};
}

LibraryVerdict rejectedFor(std::string reason) { return {false, 0, std::move(reason)}; }

// The reason is escaped here, at output; the verdict itself holds it raw.
void printVerdict(std::ostream& out, const LibraryVerdict& verdict) {
  if (!verdict.keep) {
    out << "rejected: " << calendar::escapeBytes(verdict.reason) << '\n';
    return;
  }
  out << "kept: " << verdict.events << (verdict.events == 1 ? " event\n" : " events\n");
}

// Leaves out the braces, so the caller can put further members in the same object.
std::string verdictJsonMembers(const LibraryVerdict& verdict) {
  return std::string("\"keep\": ") + (verdict.keep ? "true" : "false") +
         ", \"reason\": " + jsonString(verdict.reason);
}

}  // namespace quillon::probe
