// The import reader: a file given to `import`, on standard input, read as it comes. A weekly
// document (its first byte past a byte order mark and blanks is '<') is judged whole
// (calendar/import_document.h); anything else is a CSV file, read a piece at a time and cut
// into its weeks as they end (calendar/csv_import.h), so that a file of any length takes the
// memory of one week. Each week goes out as a 'W' frame the moment it is whole, then 'S' with
// the counts, or 'F' with the first reason the file is refused: the relay keeps the weeks only
// once the file was read to its end.
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "calendar/csv_import.h"
#include "calendar/import_document.h"
#include "calendar/imported_week.h"
#include "calendar/limits.h"
#include "calendar/week.h"
#include "relay/archive_names.h"
#include "relay/reader_modes.h"
#include "relay/reader_output.h"
#include "relay/relay_errors.h"

namespace quillon::relay {

namespace {

using calendar::Day;

constexpr std::size_t pieceBytes = std::size_t{64} << 10;

// The next piece of standard input; empty at its end.
std::string_view readPiece(std::string& buffer) {
  buffer.resize(pieceBytes);
  for (;;) {
    const auto got = ::read(0, buffer.data(), static_cast<unsigned>(pieceBytes));
    if (got >= 0) return std::string_view(buffer.data(), static_cast<std::size_t>(got));
    if (errno != EINTR) {
      throw Failure(std::string("the import reader cannot read its input: ") +
                    std::strerror(errno));
    }
  }
}

// What may stand before a document's first '<': a byte order mark's bytes and blanks.
constexpr std::string_view beforeDocument = "\xef\xbb\xbf \t\r\n";

void refuse(const calendar::CalendarFailure& failure) {
  writeFrame(frame(FrameKind::failure, failureJson(failure).dump()));
  writeFrame(frame(FrameKind::end, {}));
}

// The archive the import adds to, and the counts of what it added and already held.
struct ArchiveHeld {
  std::optional<Directory> archive;
  std::size_t added = 0, alreadyKept = 0;
};
ArchiveHeld held;

// A held entry of the archive, checked; nothing when there is none that can be used. An import
// before this one in the same command left its weeks staged beside their entries.
std::optional<calendar::CheckedCalendar> heldEntry(const std::string& name, bool staged) {
  if (!held.archive) return std::nullopt;
  std::optional<LoadedEntry> entry;
  if (staged) entry = loadEntry(*held.archive, ".staged-" + name);
  if (!entry) entry = loadEntry(*held.archive, name);
  if (!entry || !entry->problem.empty()) return std::nullopt;
  return std::move(entry->calendar);
}

// A week of the file merged into the archive's entry of that week: out as a 'W' frame when it
// adds an event; false, with the failure written, when the week cannot take them.
bool writeWeek(const calendar::WeekPart& week) {
  const std::optional<calendar::CheckedCalendar> imported =
      heldEntry(importedEntryName(week.sunday), true);
  const std::optional<calendar::CheckedCalendar> fetched =
      heldEntry(fetchedEntryName(week.sunday), false);
  const calendar::CheckedCalendar part = calendar::checkCalendar(week.document);
  calendar::ImportedWeek merged = calendar::mergeImportedWeek(
      imported ? &*imported : nullptr, fetched ? &*fetched : nullptr, part, week.sunday);
  if (merged.failure) {
    refuse(*merged.failure);
    return false;
  }
  held.added += merged.added;
  held.alreadyKept += merged.alreadyKept;
  if (!merged.document) return true;
  const calendar::CheckedCalendar entry = calendar::checkCalendar(*merged.document);
  if (!entry.keep)
    throw Failure("the week of " + calendar::dayName(week.sunday) +
                  " merged with the archive's fails its check: " + entry.reason());
  JsonValue about = entryFacts(entry);
  about.set("name", importedEntryName(week.sunday));
  about.set("sunday", calendar::dayName(week.sunday));
  about.set("added", merged.added);
  about.set("again", merged.alreadyKept);
  writeFrame(describedFrame(FrameKind::weekPart, about, entry.text));
  return true;
}

void writeSummary(std::size_t events, std::size_t undated) {
  writeFrame(frame(FrameKind::summary, JsonValue::object({{"events", events},
                                                          {"undated", undated},
                                                          {"added", held.added},
                                                          {"again", held.alreadyKept}})
                                           .dump()));
  writeFrame(frame(FrameKind::end, {}));
}

int readDocument(std::string text, std::string& buffer, Day today) {
  // One byte past the library's limit is enough to tell a document too large.
  while (text.size() <= calendar::maxCalendarBytes) {
    const std::string_view piece = readPiece(buffer);
    if (piece.empty()) break;
    text.append(piece);
  }
  const calendar::ImportJudgement judgement =
      calendar::judgeImportedDocument(std::move(text), today);
  if (!judgement.imported) {
    refuse(*judgement.failure);
    return exitDone;
  }
  for (const calendar::WeekPart& week : judgement.imported->weeks) {
    if (!writeWeek(week)) return exitDone;
  }
  writeSummary(judgement.imported->events, judgement.imported->undated);
  return exitDone;
}

int readCsv(std::string_view head, std::string& buffer, Day today) {
  bool refused = false;
  calendar::CsvImport import(today, [&refused](calendar::WeekPart week) {
    refused = !writeWeek(week);
    return !refused;
  });
  std::optional<calendar::CalendarFailure> failure = import.add(head);
  while (!failure && !refused) {
    const std::string_view piece = readPiece(buffer);
    if (piece.empty()) break;
    failure = import.add(piece);
  }
  if (!failure && !refused) failure = import.finish();
  if (refused) return exitDone;
  if (failure) {
    refuse(*failure);
    return exitDone;
  }
  writeSummary(import.events(), 0);
  return exitDone;
}

}  // namespace

int readImport(const std::vector<std::string>& arguments) {
  const std::optional<Day> today =
      calendar::dayFromName(readerArgument(arguments, "--today").value_or(""));
  if (!today) throw Failure("the import reader needs --today YYYY-MM-DD");
  if (const std::optional<std::string> state = readerArgument(arguments, "--state")) {
    StateOptions options;
    options.create = false;
    const Directory directory = openState(*state, options);
    if (directory.entry(archiveFolder)) held.archive.emplace(directory.subdirectory(archiveFolder));
  }

  // The first bytes tell a document from a CSV file; they are kept for whichever it is.
  std::string head, buffer;
  bool told = false;
  while (!told) {
    const std::string_view piece = readPiece(buffer);
    if (piece.empty()) break;
    head.append(piece);
    told = head.find_first_not_of(beforeDocument) != std::string::npos;
  }
  const std::size_t first = head.find_first_not_of(beforeDocument);
  if (first != std::string::npos && head[first] == '<') {
    return readDocument(std::move(head), buffer, *today);
  }
  return readCsv(head, buffer, *today);
}

}  // namespace quillon::relay
