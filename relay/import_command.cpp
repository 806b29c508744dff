/*
 * Adds the events of past files to the archive as one transaction. Each file goes through a child
 * reader, whose weeks are written under a staged name; a journal listing them is written once
 * every file has succeeded, and recoverImport() then renames them into place. That function both
 * commits and cleans up: with a journal it finishes the work, without one it drops it. All changes
 * to the archive happen under its lock, and a running relay is told at the end.
 */
#include "relay/import_command.h"

#include <chrono>
#include <iostream>
#include <string>

#include "calendar/time_zone.h"
#include "calendar/week.h"
#include "relay/archive_names.h"
#include "relay/reader.h"
#include "relay/relay_errors.h"
#include "relay/relay_options.h"
#include "relay/relay_peer.h"
#include "relay/relay_service.h"

namespace quillon::relay {

namespace {

constexpr std::string_view stagedPrefix = ".staged-";
constexpr std::string_view journalName = ".import-journal";

}  // namespace

// Settles the zone from two sources: the archive's own record comes first, the settings only when
// there is none. Without a given zone nothing is written; with one, the result is the given zone
// or a Refusal.
std::string takeArchiveZone(const Directory& state, const Directory& archive,
                            const std::optional<std::string>& given) {
  std::string held;
  if (std::optional<std::string> zone = archive.read(archiveZoneName, 4096)) {
    while (!zone->empty() && (zone->back() == '\n' || zone->back() == ' ')) zone->pop_back();
    held = std::move(*zone);
  } else {
    // An archive that a relay of an older version kept names its zone in the settings; settings
    // that cannot be read (a link in their place, which a start replaces) name none.
    try {
      if (std::optional<std::string> text = state.read(settingsName, std::size_t{1} << 20)) {
        if (std::optional<JsonValue> settings = parseJson(*text)) {
          held = settings->text("calendarZone");
        }
      }
    } catch (const StateError&) {
    }
  }
  if (!given) return held;
  if (!held.empty() && *given != held) {
    throw Refusal("--calendar-zone " + *given + " differs from the archive's zone (" + held +
                  "): the archive keeps its events in one zone");
  }
  // Also writes when the zone is known from the settings alone, so that from then on the archive
  // names it itself.
  if (held.empty() || !archive.entry(archiveZoneName))
    archive.write(archiveZoneName, *given + "\n");
  return *given;
}

// Can be run again after being killed at any step. The journal is removed only after every rename,
// and the sweep for staged names comes after that; sweeping first would delete weeks the journal
// still promises.
void recoverImport(const Directory& archive) {
  if (std::optional<std::string> journal = archive.read(journalName, std::size_t{1} << 20)) {
    std::size_t from = 0;
    while (from < journal->size()) {
      std::size_t end = journal->find('\n', from);
      // A last line without its newline is still taken; from then lands past the end and the loop
      // stops.
      if (end == std::string::npos) end = journal->size();
      const std::string name = journal->substr(from, end - from);
      from = end + 1;
      // Blank lines and anything that is no entry name are passed over, so a journal can only put
      // entries in place.
      if (!readEntryName(name)) continue;
      const std::string staged = std::string(stagedPrefix) + name;
      // A staged week that is missing was already renamed by an earlier run that was cut off, so
      // it is skipped.
      if (archive.entry(staged)) archive.rename(staged, name);
    }
    archive.remove(journalName);
  }
  for (const std::string& name : archive.names()) {
    if (name.starts_with(stagedPrefix)) archive.remove(name);
  }
  // What a write killed on its way left: the temporaries of entries and staged weeks.
  archive.removeStaleTemporaries();
}

// Returns exitDone only when every file was read; a file that fails throws a Refusal before the
// journal exists, so none of the staged weeks enters the archive. `files` holds the open handles
// of line.files in the same order.
int importCommand(const CommandLine& line, const std::vector<NativeHandle>& files) {
  StateOptions options;
  options.create = true;
  const Directory state =
      openState(checkStatePath(line.state.value_or(defaultStatePath())), options);
  const Directory archive = state.subdirectory(archiveFolder, 0700);
  FileLock lock(archive, archiveLockName);
  lock.waitExclusive();
  // What an earlier import left must be settled before new weeks are staged, or its journal could
  // be mixed with them.
  recoverImport(archive);

  const std::string zone = takeArchiveZone(
      state, archive,
      line.calendarZone
          ? std::optional<std::string>(checkZone(*line.calendarZone, "--calendar-zone"))
          : std::nullopt);

  std::string error;
  const std::optional<calendar::TimeZone> clock =
      calendar::TimeZone::load(zone.empty() ? "UTC" : zone, error);
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  // Without a usable zone the day is counted in UTC: whole days of 86400 seconds since 1970-01-01,
  // so 172800 gives day 2.
  const calendar::Day today = clock ? calendar::todayOn(*clock, now) : now / 86400;

  std::vector<std::string> lines, weekLines, staged;
  std::size_t added = 0;
  for (std::size_t index = 0; index < files.size(); ++index) {
    const std::string& path = line.files[index];
    ReaderRun run;
    run.arguments = {"import", "--state", state.path(), "--today", calendar::dayName(today)};
    if (!zone.empty()) run.arguments.insert(run.arguments.end(), {"--calendar-zone", zone});
    run.inputFile = files[index];
    // A file of years of history takes its time: the import waits for it, the relay does not.
    run.deadline = std::chrono::hours(1);
    std::string stageProblem;
    // Takes each week as the reader delivers it. Returning false reports that the part was not
    // accepted, and stageProblem keeps the reason for the message below.
    run.streamPart = [&](ReceivedPart part) {
      const std::string name = part.about.text("name");
      const std::optional<EntryName> named = readEntryName(name);
      // The name comes from the child and becomes a file name in the archive, so only a
      // well-formed name of an imported week is let through.
      if (!named || !named->imported || !named->weekly()) {
        stageProblem = "the import reader named no imported week: '" + name + "'";
        return false;
      }
      try {
        // Under the prefix the week is no entry yet; it takes its real name only through the
        // journal.
        archive.write(std::string(stagedPrefix) + name, part.document);
      } catch (const Failure& failure) {
        stageProblem = failure.what();
        return false;
      }
      staged.push_back(name);
      const std::int64_t count = part.about.integerAt("added").value_or(0);
      added += static_cast<std::size_t>(count);
      weekLines.push_back("week of " + part.about.text("sunday") + ": " + std::to_string(count) +
                          " events added");
      return true;
    };
    const ReaderOutcome outcome = runReaderChild(run);
    // The first cause that applies is reported, with the failure to stage a week ahead of what the
    // reader's outcome says. An empty text means that the file was read whole and a summary
    // exists.
    std::string why = !stageProblem.empty()      ? stageProblem
                      : !outcome.problem.empty() ? readerProblemText(outcome.problem)
                      : outcome.failure          ? outcome.failure->text("message")
                      : !outcome.summary         ? std::string("the import reader gave no summary")
                                                 : std::string();
    if (!why.empty()) {
      recoverImport(archive);  // no journal yet: the staged weeks are dropped
      throw Refusal(path + ": " + why);
    }
    const JsonValue& summary = *outcome.summary;
    const std::int64_t undated = summary.integerAt("undated").value_or(0);
    lines.push_back(path + ": " + std::to_string(summary.integerAt("events").value_or(0)) +
                    " events, " + std::to_string(summary.integerAt("added").value_or(0)) +
                    " added, " + std::to_string(summary.integerAt("again").value_or(0)) +
                    " already kept" +
                    (undated ? ", " + std::to_string(undated) + " without a valid date left out"
                             : std::string()));
  }
  std::string journal;
  for (const std::string& name : staged) journal += name + "\n";
  // Writing the journal is the turning point: killed before it, the next recoverImport() drops the
  // staged weeks; killed after it, the next one puts them in place. With nothing staged there is
  // no journal to write.
  if (!staged.empty()) {
    archive.write(journalName, journal);
    recoverImport(archive);
  }
  lines.insert(lines.end(), weekLines.begin(), weekLines.end());
  // `added` sums the weeks of all files, so this line appears only when none of them brought
  // anything new.
  if (added == 0) lines.push_back("nothing new: every event is already kept");
  for (const std::string& text : lines) std::cout << text << "\n";
  std::cout.flush();

  // The running relay reads the archive anew and serves what was added.
  if (std::optional<std::string> text = state.read(pidName, 4096)) {
    if (std::optional<JsonValue> record = parseJson(*text)) {
      // Process ids of 1 and below cannot name a relay, so they are ignored.
      if (std::optional<std::int64_t> pid = record->integerAt("pid"); pid && *pid > 1) {
        FileLock relayLock(state, lockName);
        // A pid file may outlive its relay and the number may then belong to another process; only
        // a lock held elsewhere shows that a relay is running.
        if (relayLock.heldElsewhere()) askRelayToRescan(state, *pid);
      }
    }
  }
  return exitDone;
}

}  // namespace quillon::relay
