/*
 * Builds the names of the archive's weekly entries and reads them back, telling the two kinds
 * apart by length and suffix and refusing a date whose week is out of range.
 */
#include "relay/archive_names.h"

namespace quillon::relay {

namespace {

constexpr std::string_view fetchedSuffix = ".xml";
constexpr std::string_view importedSuffix = ".imported.xml";

}  // namespace

std::string fetchedEntryName(calendar::Day sunday) {
  return calendar::dayName(sunday) + std::string(fetchedSuffix);
}

std::string importedEntryName(calendar::Day sunday) {
  return calendar::dayName(sunday) + std::string(importedSuffix);
}

std::optional<EntryName> readEntryName(std::string_view name) {
  EntryName entry;
  std::string_view date;
  // The length is checked too, since ".imported.xml" also ends with ".xml": an imported name has
  // 10 + 13 = 23 characters, a fetched one 10 + 4 = 14.
  if (name.size() == 10 + importedSuffix.size() && name.ends_with(importedSuffix)) {
    entry.imported = true;
    date = name.substr(0, 10);
  } else if (name.size() == 10 + fetchedSuffix.size() && name.ends_with(fetchedSuffix)) {
    date = name.substr(0, 10);
  } else {
    return std::nullopt;
  }
  const std::optional<calendar::Day> day = calendar::dayFromName(date);
  if (!day || !calendar::weekWithinYears(calendar::sundayOf(*day))) return std::nullopt;
  entry.date = *day;
  return entry;
}

}  // namespace quillon::relay
