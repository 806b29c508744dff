/*
 * Turns the bytes of a CSV file into records, and records into a header and checked events.
 * CsvScanner holds the first line back until it is whole, picks the separator from it, then runs a
 * state machine over each byte and hands every finished record to a callback. The header record
 * goes to readCsvHeader, whose result readCsvRow needs to know which field each column fills.
 * After the last piece, finish must be called, or a last record without a line break is lost.
 */
#include "calendar/csv_reader.h"

#include <algorithm>
#include <utility>

#include "calendar/csv_columns.h"
#include "calendar/feed_clock.h"
#include "calendar/week.h"

namespace quillon::calendar {

namespace {

using Kind = CalendarFailureKind;

constexpr std::string_view byteOrderMark = "\xef\xbb\xbf";

bool isLineEnd(char byte) { return byte == '\n' || byte == '\r'; }

bool isBlank(char byte) {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r' || byte == '\v' ||
         byte == '\f';
}

bool isDigit(char byte) { return byte >= '0' && byte <= '9'; }

bool isLetter(char byte) { return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z'); }

bool isControl(char byte) {
  // Plain char may be signed, and bytes from 0x80 up would then be negative and count as below
  // 0x20. As unsigned values they pass, so multi-byte characters are not refused.
  const auto value = static_cast<unsigned char>(byte);
  return value < 0x20 || value == 0x7f;
}

// A field without the blanks around it.
std::string_view stripped(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& byte : out) {
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte - 'A' + 'a');
  }
  return out;
}

CalendarFailure onLine(Kind kind, std::size_t line, FailureDetails details = {}) {
  return failure(kind, std::move(details.onLine(line)));
}

// The field of the table whose column is named so; csvColumnCount when none is.
std::size_t fieldOfColumnName(std::string_view name) {
  for (std::size_t field = 0; field < csvColumnCount; ++field) {
    if (csvColumnName(field) == name) return field;
  }
  return csvColumnCount;
}

// "HH:MM" or "H:MM" on a 24-hour clock.
std::optional<ClockTime> readCsvTime(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon != 1 && colon != 2) return std::nullopt;
  // Exactly two digits must follow the colon: "9:05" has its colon at 1 and size 4, while "09:5"
  // has it at 2 and size 4 instead of 5, and is refused.
  if (text.size() != colon + 3) return std::nullopt;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (at != colon && !isDigit(text[at])) return std::nullopt;
  }
  const std::int32_t hour = colon == 1 ? text[0] - '0' : (text[0] - '0') * 10 + (text[1] - '0');
  const std::int32_t minute = (text[colon + 1] - '0') * 10 + (text[colon + 2] - '0');
  if (hour > 23 || minute > 59) return std::nullopt;
  return ClockTime{hour, minute};
}

bool isCurrency(std::string_view text) {
  return text.size() >= 2 && text.size() <= 8 && std::all_of(text.begin(), text.end(), isLetter);
}

}  // namespace

CsvScanner::CsvScanner(char separator) : separator_(separator) {}

std::optional<CalendarFailure> CsvScanner::add(
    std::string_view bytes, const std::function<bool(const CsvRecord&)>& record) {
  // A stop asked for by the callback leaves failure_ empty, so later calls return nothing and
  // ignore their bytes; the caller must remember why it stopped.
  if (stopped_ || failure_) return failure_;
  if (started_) return scan(bytes, record);
  firstLine_.append(bytes);
  // Waiting for a line end also keeps a byte order mark from being split between pieces. The size
  // limit ends the wait when no line end comes, and tooLarge can then refuse the record.
  if (firstLine_.find_first_of("\r\n") == std::string::npos &&
      firstLine_.size() <= maxCsvRecordBytes) {
    return std::nullopt;
  }
  return start(record);
}

std::optional<CalendarFailure> CsvScanner::start(
    const std::function<bool(const CsvRecord&)>& record) {
  started_ = true;
  const std::string buffered = std::move(firstLine_);
  firstLine_.clear();
  std::string_view text = buffered;
  if (text.starts_with(byteOrderMark)) {
    text.remove_prefix(byteOrderMark.size());
    // Offsets count the skipped mark too, so a first record after it begins at byte 3 of the file.
    offset_ = byteOrderMark.size();
  }
  if (separator_ == 0) {
    const std::string_view first = text.substr(0, text.find_first_of("\r\n"));
    const bool semicolons =
        first.find(';') != std::string_view::npos && first.find(',') == std::string_view::npos;
    separator_ = semicolons ? ';' : ',';
  }
  return scan(text, record);
}

std::optional<CalendarFailure> CsvScanner::scan(
    std::string_view bytes, const std::function<bool(const CsvRecord&)>& record) {
  for (const char byte : bytes) {
    if (!take(byte, record)) break;
  }
  return failure_;
}

void CsvScanner::endField() {
  // A moved-from string has no specified content, hence the clear before the next field is
  // gathered.
  current_.fields.push_back(std::move(field_));
  field_.clear();
}

// Gives the record to the callback and resets for the next one, so the reference the callback gets
// is good only during the call. `at` is the offset of the line end, or of the file's end, and is
// left out of the record.
bool CsvScanner::endRecord(std::size_t at, const std::function<bool(const CsvRecord&)>& record) {
  // No byte was read on this line, so it is an empty one. It still goes out as a record with a
  // single empty field, which readCsvRow reports as blank.
  if (!inRecord_) {
    current_.begin = at;
    current_.firstLine = line_;
  }
  endField();
  current_.end = at;
  current_.lastLine = line_;
  const bool goOn = record(current_);
  current_ = CsvRecord();
  inRecord_ = false;
  state_ = State::fieldStart;
  if (!goOn) stopped_ = true;
  return goOn;
}

bool CsvScanner::tooLarge() {
  // Only finished fields are counted, so 1,024 fields with 1,023 separators pass and the 1,024th
  // separator is refused. Checking after each byte bounds what current_ and field_ can hold.
  if (current_.fields.size() < maxCsvRecordFields &&
      offset_ - current_.begin <= maxCsvRecordBytes) {
    return false;
  }
  failure_ = onLine(Kind::csvRecordTooLarge, current_.firstLine);
  return true;
}

// Quotes matter only at a field's first byte; later ones in an unquoted field are kept as text. In
// a quoted field, a quote may close it or be the first of a pair, and the next byte decides:
// "a""b" goes from quoted to quoteInQuoted and back, and yields a"b.
bool CsvScanner::take(char byte, const std::function<bool(const CsvRecord&)>& record) {
  const std::size_t at = offset_++;
  // The second byte of a "\r\n": the line (and any record) ended at its '\r' already.
  const bool lineEndTail = byte == '\n' && afterCarriageReturn_;
  afterCarriageReturn_ = byte == '\r';
  bool goOn = true;
  switch (state_) {
    case State::quoted:
      if (byte == '"') {
        state_ = State::quoteInQuoted;
      } else {
        field_.push_back(byte);
      }
      break;
    case State::quoteInQuoted:
      if (byte == '"') {
        field_.push_back('"');
        state_ = State::quoted;
      } else if (byte == separator_) {
        endField();
        state_ = State::fieldStart;
      } else if (isLineEnd(byte)) {
        goOn = endRecord(at, record);
      } else {
        failure_ = onLine(Kind::csvTextAfterQuote, line_,
                          FailureDetails().withText(std::string_view(&byte, 1)));
        return false;
      }
      break;
    case State::fieldStart:
    case State::unquoted:
      if (isLineEnd(byte)) {
        // After "\r\n" the '\r' has already ended the record, so its '\n' must not make an empty
        // one. A '\n' on its own line still does.
        if (!(lineEndTail && !inRecord_)) goOn = endRecord(at, record);
        break;
      }
      if (!inRecord_) {
        inRecord_ = true;
        current_.begin = at;
        current_.firstLine = line_;
      }
      if (state_ == State::fieldStart && byte == '"') {
        state_ = State::quoted;
        // Kept for finish: a quote left open is reported where it began, not at the end of the
        // file.
        quoteLine_ = line_;
      } else if (byte == separator_) {
        endField();
        state_ = State::fieldStart;
      } else {
        field_.push_back(byte);
        state_ = State::unquoted;
      }
      break;
  }
  // Counted after the switch, so that a record's lastLine is the line its end stands on. Line
  // breaks inside quotes count as well, which keeps later line numbers right.
  if (byte == '\r' || (byte == '\n' && !lineEndTail)) ++line_;
  if (!goOn) return false;
  return !(inRecord_ && tooLarge());
}

std::optional<CalendarFailure> CsvScanner::finish(
    const std::function<bool(const CsvRecord&)>& record) {
  if (stopped_ || failure_) return failure_;
  // The whole file was a single line, or empty, so nothing has been scanned yet.
  if (!started_) {
    if (std::optional<CalendarFailure> problem = start(record)) return problem;
    if (stopped_) return std::nullopt;
  }
  if (state_ == State::quoted) {
    failure_ = onLine(Kind::csvQuoteNotClosed, quoteLine_);
    return failure_;
  }
  // A file that ends in a line break has no record open here, so no extra empty one is given. The
  // callback's answer no longer matters, as nothing is left to read.
  if (inRecord_) endRecord(offset_, record);
  return std::nullopt;
}

CsvHeaderReading readCsvHeader(const CsvRecord& record) {
  CsvHeaderReading reading;
  CsvHeader header;
  header.line = record.firstLine;
  std::vector<bool> named(csvColumnCount, false);
  for (const std::string& field : record.fields) {
    const std::string name = lowered(stripped(field));
    const std::size_t column = fieldOfColumnName(name);
    if (column == csvColumnCount) {
      reading.failure =
          onLine(Kind::csvUnknownColumn, header.line, FailureDetails().withText(name));
      return reading;
    }
    // A second column of the same name would overwrite the first one's text in readCsvRow.
    if (named[column]) {
      reading.failure = onLine(Kind::csvColumnTwice, header.line, FailureDetails().withText(name));
      return reading;
    }
    named[column] = true;
    // Columns are pushed in the file's order, so position N here belongs to field N of every row.
    header.fieldOfColumn.push_back(column);
  }
  std::string lacking;
  for (const std::size_t field : csvRequiredFields) {
    // All the missing names are gathered, so one failure tells everything the header lacks.
    if (named[field]) continue;
    if (!lacking.empty()) lacking += ", ";
    lacking += csvColumnName(field);
  }
  if (!lacking.empty()) {
    reading.failure =
        onLine(Kind::csvColumnsLacking, header.line, FailureDetails().withText(lacking));
    return reading;
  }
  reading.header = std::move(header);
  return reading;
}

CsvRowReading readCsvRow(const CsvHeader& header, const CsvRecord& record) {
  CsvRowReading reading;
  const std::size_t line = record.firstLine;
  // Each check returns at once, so a row with several faults reports the first one met: the texts
  // from left to right, then date, title, currency and time.
  const auto refuse = [&](Kind kind, FailureDetails details = {}) {
    reading.failure = onLine(kind, line, std::move(details));
    return reading;
  };
  // Must come before the count of fields: an empty line arrives as one empty field and would
  // otherwise be refused. A row of separators alone, such as ",,,", is blank too.
  if (std::all_of(record.fields.begin(), record.fields.end(),
                  [](const std::string& field) { return stripped(field).empty(); })) {
    reading.blank = true;
    return reading;
  }
  if (record.fields.size() != header.fieldOfColumn.size()) {
    return refuse(Kind::csvFieldCount, FailureDetails()
                                           .counting(record.fields.size())
                                           .withText(std::to_string(header.fieldOfColumn.size())));
  }
  ImportEvent event;
  event.line = line;
  for (std::size_t column = 0; column < record.fields.size(); ++column) {
    const std::size_t field = header.fieldOfColumn[column];
    const std::string_view text = stripped(record.fields[column]);
    const FailureDetails named = FailureDetails().withText(csvColumnName(field));
    if (text.size() > maxCsvTextBytes) return refuse(Kind::csvTextTooLong, named);
    if (std::any_of(text.begin(), text.end(), isControl)) {
      return refuse(Kind::csvControlCharacter, named);
    }
    // readDocumentShape finds event tags by their bytes, even inside a CDATA section, so a tag
    // within a text would be taken for one of the document's own.
    if (text.find('<') != std::string_view::npos || text.find("]]>") != std::string_view::npos) {
      return refuse(Kind::csvMarkup, named);
    }
    event.texts[field] = std::string(text);
  }
  // A reference into event.texts: the text as given is needed for the failure below, and is
  // replaced by the feed's form once the row has passed.
  std::string& date = event.texts[dateField];
  const std::optional<Day> day = dayFromName(date);
  if (!day) return refuse(Kind::csvNotDate, FailureDetails().withText(date));
  if (event.texts[textFieldIndex("title")].empty()) return refuse(Kind::csvEmptyTitle);
  const std::string& currency = event.texts[textFieldIndex("country")];
  if (!isCurrency(currency))
    return refuse(Kind::csvNotCurrency, FailureDetails().withText(currency));
  std::string& time = event.texts[timeField];
  if (!time.empty()) {
    event.clock = readCsvTime(time);
    if (!event.clock) return refuse(Kind::csvNotTime, FailureDetails().withText(time));
    time = feedClockTimeText(*event.clock);
  } else {
    // event.clock stays unset here, while the text field gets the all-day wording.
    time = std::string(allDayTime);
  }
  event.day = *day;
  date = feedDayText(*day);
  reading.event = std::move(event);
  return reading;
}

}  // namespace quillon::calendar
