#pragma once
// A CSV file given to `import` (csv_reader.h), read as it comes and cut into its weeks (Sunday
// to Saturday, named by their Sunday), each written as a weekly document (document_writer.h)
// the moment its last row is read. So only one week's rows are held at a time, whatever the
// file's length: a week's rows must stand together in the file (a file sorted by date, either
// way, is), and a week whose rows come back after another week's is refused. Within a week the
// events are written in the order of their days, all-day events before a day's timed ones, and
// otherwise as the file gives them. A week may not lie more than one week after today, nor
// reach out of the years 1 to 9999.

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "calendar/calendar_failure.h"
#include "calendar/csv_reader.h"
#include "calendar/import_event.h"
#include "calendar/week.h"
#include "calendar/week_documents.h"

namespace quillon::calendar {

class CsvImport {
 public:
  // `week` gets each week as soon as it is whole; returning false stops the reading.
  CsvImport(Day today, std::function<bool(WeekPart)> week);

  // The next piece of the file. The first failure ends the reading and is returned again by
  // every later call.
  std::optional<CalendarFailure> add(std::string_view bytes);
  // The end of the file: the last week, or the reason the file is refused.
  std::optional<CalendarFailure> finish();

  // The events read so far (those of the weeks given and of the week being read).
  std::size_t events() const { return events_; }

 private:
  bool takeRecord(const CsvRecord& record);
  bool takeEvent(ImportEvent event);
  bool giveWeek();

  Day today_;
  std::function<bool(WeekPart)> week_;
  CsvScanner scanner_;
  std::optional<CsvHeader> header_;
  std::vector<ImportEvent> current_;  // the week being read, in the file's order
  std::size_t currentBytes_ = 0;      // of its document, as written
  std::set<Day> given_;               // the Sundays of the weeks given
  std::size_t events_ = 0;
  bool stopped_ = false;
  std::optional<CalendarFailure> failure_;
};

}  // namespace quillon::calendar
