#pragma once
// The archive of weeks as the long-running relay knows it: the facts of each entry (its week,
// its kind, its events and dates), never its bytes. The bytes are read by readers
// (reader.h): the scan at start and after an import, the answer reader that merges a fetch
// into the weeks it touches. The relay writes only fetched entries, and only what a reader
// checked whole; imported entries are the imports' own, written under the archive's lock.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "calendar/week.h"
#include "relay/reader.h"
#include "relay/state_directory.h"

namespace quillon::relay {

struct ArchiveEntry {
  std::string name;
  calendar::Day sunday = 0;
  bool imported = false;
  std::size_t events = 0;
  calendar::Day first = 0, last = 0;
};

class WeekArchive {
 public:
  explicit WeekArchive(const Directory& state);

  // Reads every entry anew through the scan reader. What an older version of the relay left
  // (entries named by their first event's date) is cut into weekly entries; older imported
  // entries only when `migrateImported` (the relay holds the imports' lock). Nothing, or why
  // the archive could not be read (then what was known stays).
  std::optional<std::string> scan(bool migrateImported);

  // Writes a week part the answer reader checked (a fetched entry); WriteFailed.
  void storeFetched(const ReceivedPart& part);

  const std::map<std::string, ArchiveEntry>& entries() const { return entries_; }
  // Entries that cannot be used, with why: never served.
  const std::map<std::string, std::string>& problems() const { return problems_; }

  std::set<calendar::Day> weeks() const;
  std::set<calendar::Day> fetchedWeeks() const;
  // The entries of a week: its imported events first, the fetched copy last.
  std::vector<std::string> entriesOf(calendar::Day sunday) const;

  const Directory& directory() const { return directory_; }

 private:
  std::optional<ArchiveEntry> entryOf(const JsonValue& facts) const;

  const Directory& state_;
  Directory directory_;
  std::map<std::string, ArchiveEntry> entries_;
  std::map<std::string, std::string> problems_;
};

}  // namespace quillon::relay
