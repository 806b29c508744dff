/*
 * Turns a CSV file, fed in pieces, into one calendar document per week. The scanner hands each
 * record to takeRecord, which reads the header first and then makes events of the rows; takeEvent
 * gathers those of one week, and giveWeek sorts, writes and hands them to the callback once a row
 * of another week arrives. The last week is given only by finish(), so it must follow the last
 * add(). The first failure, or a callback returning false, ends the import for good, but weeks
 * already handed over are not taken back.
 */
#include "calendar/csv_import.h"

#include <algorithm>
#include <utility>

#include "calendar/document_writer.h"
#include "calendar/import_document.h"
#include "calendar/limits.h"

namespace quillon::calendar {

namespace {

using Kind = CalendarFailureKind;

// The engine's judgement of an event's week, told by the line of its row.
std::optional<CalendarFailure> weekProblem(const ImportEvent& event, Day today) {
  std::optional<CalendarFailure> problem =
      importedWeekProblem(event.day, today, event.line, event.texts[textFieldIndex("title")]);
  if (!problem) return std::nullopt;
  FailureDetails details = FailureDetails().onLine(event.line).onDate(dayName(event.day));
  if (problem->kind == Kind::weekOutOfYears) return failure(Kind::csvWeekOutOfYears, details);
  // The library's latest allowed day is carried over for {until}.
  return failure(Kind::csvWeekAfterNext, std::move(details.upTo(problem->details.until)));
}

// All-day events first in a day: they have no time to be sorted by.
std::int64_t minuteOf(const ImportEvent& event) {
  // The -1 sorts before midnight, which is minute 0.
  return event.clock ? event.clock->hour * 60 + event.clock->minute : -1;
}

}  // namespace

CsvImport::CsvImport(Day today, std::function<bool(WeekPart)> week)
    : today_(today), week_(std::move(week)) {}

std::optional<CalendarFailure> CsvImport::add(std::string_view bytes) {
  // After the callback has stopped the import this returns no failure, so a stop is not told as an
  // error.
  if (failure_ || stopped_) return failure_;
  std::optional<CalendarFailure> problem =
      scanner_.add(bytes, [this](const CsvRecord& record) { return takeRecord(record); });
  // A failure set by takeRecord or below it is kept over whatever the scanner reports.
  if (problem && !failure_) failure_ = std::move(problem);
  return failure_;
}

std::optional<CalendarFailure> CsvImport::finish() {
  if (failure_ || stopped_) return failure_;
  std::optional<CalendarFailure> problem =
      scanner_.finish([this](const CsvRecord& record) { return takeRecord(record); });
  if (problem && !failure_) failure_ = std::move(problem);
  if (failure_ || stopped_) return failure_;
  // Tested only after the scanner has finished, since that may still hand over a record, perhaps
  // the header. A file of blank lines alone ends here too.
  if (!header_) {
    failure_ = failure(Kind::csvEmpty);
    return failure_;
  }
  giveWeek();
  return failure_;
}

bool CsvImport::takeRecord(const CsvRecord& record) {
  if (!header_) {
    // Blank lines before the header are skipped as any blank row is.
    const bool blank =
        std::all_of(record.fields.begin(), record.fields.end(), [](const std::string& field) {
          return field.find_first_not_of(" \t\r\n\v\f") == std::string::npos;
        });
    if (blank) return true;
    CsvHeaderReading reading = readCsvHeader(record);
    if (reading.failure) {
      failure_ = std::move(reading.failure);
      return false;
    }
    header_ = std::move(reading.header);
    return true;
  }
  CsvRowReading row = readCsvRow(*header_, record);
  if (row.failure) {
    failure_ = std::move(row.failure);
    return false;
  }
  if (row.blank) return true;
  return takeEvent(std::move(*row.event));
}

bool CsvImport::takeEvent(ImportEvent event) {
  if (std::optional<CalendarFailure> problem = weekProblem(event, today_)) {
    failure_ = std::move(problem);
    return false;
  }
  const Day sunday = sundayOf(event.day);
  // The finished week must be given before the lookup below, as giving it is what enters it in
  // given_. With rows of weeks A, B, A, the third row gives B and then finds A already there.
  if (!current_.empty() && sundayOf(current_.front().day) != sunday && !giveWeek()) return false;
  if (given_.count(sunday) != 0) {
    failure_ =
        failure(Kind::csvWeekApart, FailureDetails().onLine(event.line).onDate(dayName(sunday)));
    return false;
  }
  // The week's limits are told as its rows come, so that no more than a week's document of
  // rows is ever held.
  const FailureDetails week = FailureDetails().onDate(dayName(sunday)).onLine(event.line);
  if (current_.size() == maxCalendarEvents) {
    failure_ = failure(Kind::tooManyWeekEvents, week);
    return false;
  }
  // The extra 1 counts the byte between two elements.
  currentBytes_ += eventElement(event).size() + (current_.empty() ? 0 : 1);
  if (currentBytes_ + writtenHead.size() + writtenTail.size() > maxCalendarBytes) {
    failure_ = failure(Kind::weekTooLarge, week);
    return false;
  }
  current_.push_back(std::move(event));
  ++events_;
  return true;
}

bool CsvImport::giveWeek() {
  if (current_.empty()) return true;
  // Stable, so that events of the same day and minute keep the file's order.
  std::stable_sort(current_.begin(), current_.end(),
                   [](const ImportEvent& a, const ImportEvent& b) {
                     return a.day != b.day ? a.day < b.day : minuteOf(a) < minuteOf(b);
                   });
  WeekPart part;
  part.sunday = sundayOf(current_.front().day);
  part.events = current_.size();
  part.first = current_.front().day;
  part.last = current_.back().day;
  WrittenDocument written = writeWeekDocument(current_);
  current_.clear();
  current_.shrink_to_fit();
  currentBytes_ = 0;
  if (written.failure) {
    failure_ = std::move(written.failure);
    return false;
  }
  part.document = std::move(*written.document);
  // Entered before the callback, because the part is moved away in that call.
  given_.insert(part.sunday);
  if (!week_(std::move(part))) {
    stopped_ = true;
    return false;
  }
  return true;
}

}  // namespace quillon::calendar
