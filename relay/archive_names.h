#pragma once
// How the archive names its entries: one document per week and kind, named by the week's Sunday
// (archive/2027-03-14.xml as fetched, archive/2027-03-14.imported.xml for imported events). An
// older version of the relay named an entry by its first event's date, and kept in it whatever
// weeks the answer spanned: such entries are read, cut into weekly ones and removed.

#include <optional>
#include <string>
#include <string_view>

#include "calendar/week.h"

namespace quillon::relay {

inline constexpr std::string_view archiveFolder = "archive";
// The zone the archive's events are written in, once an import or a start gave one.
inline constexpr std::string_view archiveZoneName = "calendar-zone";
// The lock imports take turns with.
inline constexpr std::string_view archiveLockName = ".lock";

std::string fetchedEntryName(calendar::Day sunday);
std::string importedEntryName(calendar::Day sunday);

struct EntryName {
  calendar::Day date = 0;  // the date in the name: the week's Sunday, or an older entry's first
  bool imported = false;
  calendar::Day sunday() const { return calendar::sundayOf(date); }
  // Named by its week's Sunday, as entries are now.
  bool weekly() const { return calendar::sundayOf(date) == date; }
};

// The entry a file's name names; nothing for any other file of the archive.
std::optional<EntryName> readEntryName(std::string_view name);

}  // namespace quillon::relay
