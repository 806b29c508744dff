/*
 * Keeps an in-memory index of the archive's entries by name, beside a map of the names that have a
 * problem, and changes the files behind it. A scan runs a reader child, turns its facts into
 * entries and replaces both maps together, while storing a fetched week updates a single name. In
 * both, a file is written before its entry is recorded. The week queries walk the index alone and
 * read no file.
 */
#include "relay/week_archive.h"

#include <utility>

#include "relay/archive_names.h"

namespace quillon::relay {

// Only a reference to the state directory is kept, so it must outlive this object.
WeekArchive::WeekArchive(const Directory& state)
    : state_(state), directory_(state.subdirectory(archiveFolder, 0700)) {}

std::optional<ArchiveEntry> WeekArchive::entryOf(const JsonValue& facts) const {
  const std::optional<calendar::Day> sunday = calendar::dayFromName(facts.text("sunday"));
  const std::optional<calendar::Day> first = calendar::dayFromName(facts.text("first"));
  const std::optional<calendar::Day> last = calendar::dayFromName(facts.text("last"));
  const std::optional<std::int64_t> events = facts.integerAt("events");
  // The sign is checked before the cast below, where -1 would turn into a huge unsigned count.
  if (!sunday || !first || !last || !events || *events < 0) return std::nullopt;
  ArchiveEntry entry;
  entry.name = facts.text("name");
  entry.sunday = *sunday;
  entry.imported = facts.flag("imported");
  entry.events = static_cast<std::size_t>(*events);
  entry.first = *first;
  entry.last = *last;
  return entry;
}

std::optional<std::string> WeekArchive::scan(bool migrateImported) {
  ReaderRun run;
  run.arguments = {"scan", "--state", state_.path()};
  if (migrateImported) run.arguments.emplace_back("--migrate-imported");
  run.input = std::string_view();
  ReaderOutcome outcome = runReaderChild(run);
  // Both failure returns come before either member map is touched, so the earlier index survives a
  // failed reader.
  if (!outcome.problem.empty())
    return "the archive could not be read: " + readerProblemText(outcome.problem);
  if (outcome.failure) return "the archive could not be read: " + outcome.failure->text("message");
  // Filled aside and moved into the members at the end, so names that are gone from the archive
  // drop out.
  std::map<std::string, ArchiveEntry> entries;
  std::map<std::string, std::string> problems;
  for (const JsonValue& facts : outcome.facts) {
    const std::string name = facts.text("name");
    if (!readEntryName(name)) continue;
    if (const std::string problem = facts.text("problem"); !problem.empty()) {
      problems[name] = problem;
      continue;
    }
    // Facts lacking a date or a count leave the name in neither map.
    if (std::optional<ArchiveEntry> entry = entryOf(facts)) entries[name] = std::move(*entry);
  }
  // The older entries cut into weeks: the weekly ones written first, then the older removed,
  // so an interruption leaves both, and the next scan does it again.
  try {
    for (const ReceivedPart& part : outcome.parts) {
      const std::string name = part.about.text("name");
      const std::optional<EntryName> named = readEntryName(name);
      if (!named || !named->weekly()) continue;
      directory_.write(name, part.document);
      if (std::optional<ArchiveEntry> entry = entryOf(part.about)) entries[name] = *entry;
    }
    for (const std::string& name : outcome.removed) {
      if (!readEntryName(name)) continue;
      directory_.remove(name);
      entries.erase(name);
    }
  } catch (const Failure& failure) {
    // Each map change follows its file operation, so after a failure halfway the index holds the
    // weeks already written and the older entries not yet removed.
    entries_ = std::move(entries);
    problems_ = std::move(problems);
    return std::string("the archive's older entries could not be cut into weeks: ") +
           failure.what();
  }
  entries_ = std::move(entries);
  problems_ = std::move(problems);
  return std::nullopt;
}

void WeekArchive::storeFetched(const ReceivedPart& part) {
  const std::string name = part.about.text("name");
  const std::optional<EntryName> named = readEntryName(name);
  std::optional<ArchiveEntry> entry = entryOf(part.about);
  // Checked before the write, so a refused part changes neither the disk nor the index.
  if (!named || named->imported || !named->weekly() || !entry) {
    throw Failure("the answer reader named no fetched week: '" + name + "'");
  }
  directory_.write(name, part.document);
  entry->imported = false;
  entries_[name] = *entry;
  // A name the last scan found unusable has just been overwritten with a good document.
  problems_.erase(name);
}

std::set<calendar::Day> WeekArchive::weeks() const {
  std::set<calendar::Day> sundays;
  for (const auto& [name, entry] : entries_) sundays.insert(entry.sunday);
  return sundays;
}

std::set<calendar::Day> WeekArchive::fetchedWeeks() const {
  std::set<calendar::Day> sundays;
  for (const auto& [name, entry] : entries_) {
    if (!entry.imported) sundays.insert(entry.sunday);
  }
  return sundays;
}

std::vector<std::string> WeekArchive::entriesOf(calendar::Day sunday) const {
  // Two lists, because the map runs in name order, which need not put imported entries first; a
  // week without entries gives an empty list.
  std::vector<std::string> imported, fetched;
  for (const auto& [name, entry] : entries_) {
    if (entry.sunday != sunday) continue;
    (entry.imported ? imported : fetched).push_back(name);
  }
  imported.insert(imported.end(), fetched.begin(), fetched.end());
  return imported;
}

}  // namespace quillon::relay
