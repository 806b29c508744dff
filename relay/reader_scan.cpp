// The archive's reader: the facts of every entry, and the entries a relay of an older version
// left (named by their first event's date, holding whatever weeks an answer spanned) cut into
// weekly entries. An entry of this version is newer than any such one, so where both hold a
// date, its events stay.
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "calendar/event_fields.h"
#include "calendar/limits.h"
#include "calendar/week_documents.h"
#include "relay/archive_names.h"
#include "relay/reader_modes.h"
#include "relay/reader_output.h"

namespace quillon::relay {

namespace {

using calendar::CheckedCalendar;
using calendar::Day;

JsonValue factsOf(const std::string& name, const EntryName& entry, const CheckedCalendar* kept,
                  const std::string& problem) {
  JsonValue facts = kept != nullptr ? entryFacts(*kept) : JsonValue::object();
  facts.set("name", name);
  facts.set("sunday", calendar::dayName(entry.sunday()));
  facts.set("imported", entry.imported);
  if (!problem.empty()) facts.set("problem", problem);
  return facts;
}

// The weekly entries of one kind as the older entries are cut into them.
class Migration {
 public:
  // An older entry's weeks, in the order the entries were written.
  void add(const CheckedCalendar& older) {
    const Day first = calendar::dayOf(*older.firstDate), last = calendar::dayOf(*older.lastDate);
    for (calendar::WeekPart& part : calendar::splitByWeek(older)) {
      const CheckedCalendar partChecked = calendar::checkCalendar(std::move(part.document));
      const auto held = weeks_.find(part.sunday);
      std::string merged = calendar::mergeIntoWeek(held == weeks_.end() ? nullptr : &held->second,
                                                   partChecked, first, last);
      weeks_[part.sunday] = calendar::checkCalendar(std::move(merged));
    }
  }

  // The week's entry with the current entry of that week (newer) over it.
  std::optional<CheckedCalendar> take(Day sunday, const CheckedCalendar* current) {
    const auto older = weeks_.find(sunday);
    if (older == weeks_.end()) return std::nullopt;
    CheckedCalendar result = std::move(older->second);
    weeks_.erase(older);
    if (current != nullptr) {
      result = calendar::checkCalendar(
          calendar::mergeIntoWeek(&result, *current, calendar::dayOf(*current->firstDate),
                                  calendar::dayOf(*current->lastDate)));
    }
    return result;
  }

  std::vector<Day> weeks() const {
    std::vector<Day> sundays;
    for (const auto& [sunday, entry] : weeks_) sundays.push_back(sunday);
    return sundays;
  }

 private:
  std::map<Day, CheckedCalendar> weeks_;
};

}  // namespace

int scanArchive(const std::vector<std::string>& arguments) {
  const std::optional<std::string> statePath = readerArgument(arguments, "--state");
  if (!statePath) throw Failure("the archive's reader needs --state");
  const bool migrateImported =
      std::find(arguments.begin(), arguments.end(), "--migrate-imported") != arguments.end();
  StateOptions options;
  options.create = false;
  const Directory state = openState(*statePath, options);
  if (!state.entry(archiveFolder)) {
    writeFrame(frame(FrameKind::end, {}));
    return exitDone;
  }
  const Directory archive = state.subdirectory(archiveFolder, 0700);
  std::vector<std::string> names = archive.names();
  std::sort(names.begin(), names.end());

  Migration migrations[2];                         // fetched, imported
  std::map<std::string, CheckedCalendar> current;  // the weekly entries, kept
  std::vector<std::string> older[2];
  for (const std::string& name : names) {
    const std::optional<EntryName> entry = readEntryName(name);
    if (!entry) continue;
    std::optional<LoadedEntry> loaded = loadEntry(archive, name);
    if (!loaded) continue;
    const bool kept = loaded->calendar.keep;
    if (kept && entry->weekly() && calendar::withinWeek(loaded->calendar, entry->sunday())) {
      current.emplace(name, std::move(loaded->calendar));
      continue;
    }
    const bool migrated = kept && (!entry->imported || migrateImported);
    if (migrated) {
      migrations[entry->imported ? 1 : 0].add(loaded->calendar);
      older[entry->imported ? 1 : 0].push_back(name);
      continue;
    }
    // Kept as it is: an older imported entry while an import holds the archive, served as that
    // version served it; or one that cannot be used at all, never served.
    std::string problem = kept ? std::string() : loaded->problem;
    JsonValue facts = factsOf(name, *entry, kept ? &loaded->calendar : nullptr, problem);
    if (kept) facts.set("older", true);
    writeFrame(frame(FrameKind::entryFacts, facts.dump()));
  }

  for (int kind = 0; kind < 2; ++kind) {
    for (const Day sunday : migrations[kind].weeks()) {
      const std::string name = kind == 1 ? importedEntryName(sunday) : fetchedEntryName(sunday);
      const auto held = current.find(name);
      std::optional<CheckedCalendar> entry =
          migrations[kind].take(sunday, held == current.end() ? nullptr : &held->second);
      if (!entry || !entry->keep || entry->text.size() > calendar::maxCalendarBytes) continue;
      JsonValue about = entryFacts(*entry);
      about.set("name", name);
      about.set("sunday", calendar::dayName(sunday));
      about.set("imported", kind == 1);
      writeFrame(describedFrame(FrameKind::weekPart, about, entry->text));
      if (held != current.end()) current.erase(held);
    }
    for (const std::string& name : older[kind]) writeFrame(frame(FrameKind::removed, name));
  }
  for (const auto& [name, entry] : current) {
    const std::optional<EntryName> named = readEntryName(name);
    writeFrame(frame(FrameKind::entryFacts, factsOf(name, *named, &entry, {}).dump()));
  }
  writeFrame(frame(FrameKind::end, {}));
  return exitDone;
}

}  // namespace quillon::relay
