#pragma once
// Past weeks as CSV files, for backtests. A file begins with a header naming its columns: date
// (YYYY-MM-DD), time (HH:MM on a 24-hour clock; empty for an all-day event), currency, impact,
// title, and optionally forecast, previous and any other text field of the field table (by the
// field's name; the field "country" is the column "currency"). Fields are separated by commas,
// or by semicolons when the header holds semicolons and no comma; a field in double quotes may
// hold the separator, line breaks and doubled quotes. A UTF-8 byte order mark at the start is
// skipped; every other byte is kept as it is. Blank rows are skipped.
//
// The file is read as it comes, in pieces of any size, so a file of any length is read in the
// memory of one record: the scanner gives each record with the place it was read from, and the
// rows are made events (and checked) one at a time. Every failure is one line that begins with
// "line N: " (N counts the file's lines from 1), or names the header.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/calendar_failure.h"
#include "calendar/import_event.h"

namespace quillon::calendar {

// One record of the file: its fields as read (quotes taken away), and where it was.
struct CsvRecord {
  std::vector<std::string> fields;
  std::size_t firstLine = 0, lastLine = 0;  // counted from 1
  std::size_t begin = 0, end = 0;           // bytes of the file, end excluded
};

// A record larger than this is refused (rows of calendar texts are far smaller), so that a quote
// left open cannot make the scanner hold the rest of the file.
inline constexpr std::size_t maxCsvRecordBytes = std::size_t{1} << 20;
inline constexpr std::size_t maxCsvRecordFields = 1024;
// The longest text a row may give a field.
inline constexpr std::size_t maxCsvTextBytes = 1000;

class CsvScanner {
 public:
  // `separator` is ',' or ';'; 0 to choose it from the first line as said above.
  explicit CsvScanner(char separator = 0);

  // Reads the next piece of the file; each whole record goes to `record` (which may stop the
  // reading by returning false). A failure ("line 3: not CSV (...)") ends the reading.
  std::optional<CalendarFailure> add(std::string_view bytes,
                                     const std::function<bool(const CsvRecord&)>& record);
  // The end of the file: the last record, or the failure of a quote left open.
  std::optional<CalendarFailure> finish(const std::function<bool(const CsvRecord&)>& record);

  char separator() const { return separator_; }

 private:
  enum class State { fieldStart, unquoted, quoted, quoteInQuoted };

  // Reads the first line (and the byte order mark before it) once it is whole, choosing the
  // separator from it, then scans on.
  std::optional<CalendarFailure> start(const std::function<bool(const CsvRecord&)>& record);
  std::optional<CalendarFailure> scan(std::string_view bytes,
                                      const std::function<bool(const CsvRecord&)>& record);
  // One byte of the file; false when the reading ends (a failure, or `record` said so).
  bool take(char byte, const std::function<bool(const CsvRecord&)>& record);
  void endField();
  bool endRecord(std::size_t at, const std::function<bool(const CsvRecord&)>& record);
  bool tooLarge();

  char separator_;
  State state_ = State::fieldStart;
  std::string field_;
  CsvRecord current_;
  bool inRecord_ = false;             // a byte of the current record was read
  bool afterCarriageReturn_ = false;  // a line ended at '\r': a '\n' next ends no other line
  std::size_t line_ = 1, offset_ = 0;
  std::size_t quoteLine_ = 0;  // where the quoted field being read began
  bool started_ = false;
  std::string firstLine_;  // the file's first bytes, until its first line is whole
  bool stopped_ = false;
  std::optional<CalendarFailure> failure_;
};

// The columns the header names, each a field of the field table (or the date's and time's
// columns); failures name the header: "line 1: unknown column 'when' (the columns are date,
// time, currency, impact, title, forecast, previous)", "line 1: column 'title' is named twice",
// "line 1: the header lacks impact", and "empty (a CSV file starts with a header of its
// columns)" for a file without one.
struct CsvHeader {
  std::vector<std::size_t> fieldOfColumn;  // the index in calendarTexts of each column
  std::size_t line = 1;                    // the header's line
};
struct CsvHeaderReading {
  std::optional<CsvHeader> header;
  std::optional<CalendarFailure> failure;
};
CsvHeaderReading readCsvHeader(const CsvRecord& record);

// The event of a row, checked: its count of fields is the header's, each text at most 1,000
// characters with no control character, no '<' and no "]]>", the date a real YYYY-MM-DD, the
// time HH:MM (00:00 to 23:59) or empty, the currency two to eight letters, the title not empty.
// Nothing for a blank row. A failure ("line 2: date '2027-02-30' is not a date written
// YYYY-MM-DD") otherwise.
struct CsvRowReading {
  std::optional<ImportEvent> event;
  std::optional<CalendarFailure> failure;
  bool blank = false;
};
CsvRowReading readCsvRow(const CsvHeader& header, const CsvRecord& record);

}  // namespace quillon::calendar
