// The CSV files of imports: the scanner's records and lines however the file is cut into
// pieces, the header's columns made from the field table, every row's checks and the event it
// makes, and whole files cut into their weeks as they are read.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "calendar/csv_columns.h"
#include "calendar/csv_import.h"
#include "calendar/csv_reader.h"
#include "calendar/feed_clock.h"
#include "calendar/week.h"
#include "newsfilter/calendar_fields.h"

namespace quillon::calendar {
namespace {

using Kind = CalendarFailureKind;

// What one run over a text leaves behind: the records handed over before the scanner ended or
// failed, and the first failure if there was one. Both can be set at once, since records that
// precede a bad line have already been delivered.
struct Scanned {
  std::vector<CsvRecord> records;
  std::optional<CalendarFailure> failure;
  char separator = 0;
};

// The records of a text given to the scanner in pieces of `piece` bytes (0: whole).
Scanned scanText(std::string_view text, std::size_t piece = 0) {
  Scanned scanned;
  CsvScanner scanner;
  // Copies each record into the result, so the records outlive both the scanner and the call.
  // Returning true asks the scanner to go on.
  const auto keep = [&](const CsvRecord& record) {
    scanned.records.push_back(record);
    return true;
  };
  // With piece 0 the step is longer than the text, so the loop runs once and substr clips its
  // count to the whole text. Otherwise the last piece is simply shorter than the others.
  const std::size_t step = piece == 0 ? text.size() + 1 : piece;
  // Stops at the first failure, so nothing more is fed to a scanner that has refused its input. An
  // empty text never reaches add and is seen by finish alone.
  for (std::size_t at = 0; at < text.size() && !scanned.failure; at += step) {
    scanned.failure = scanner.add(text.substr(at, step), keep);
  }
  // Only finish tells the scanner that no more bytes follow. The last record of "a,b\nc,d" can't
  // be known to be complete before that, nor can an open quote be known to stay open. It is
  // skipped after a failure so that the first failure is the one reported.
  if (!scanned.failure) scanned.failure = scanner.finish(keep);
  scanned.separator = scanner.separator();
  return scanned;
}

using Fields = std::vector<std::string>;

// One text and what it must scan to. The lists records and lines are parallel and must have the
// same length: the test checks only the number of records before it indexes both.
struct ScanCase {
  std::string name;
  std::string text;
  std::vector<Fields> records;
  std::vector<std::pair<std::size_t, std::size_t>> lines;  // each record's first and last
};

// Holds no state of its own. It exists so that each ScanCase becomes a separately named test.
class CsvScannerTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(CsvScannerTest, RecordsAndLinesHoweverTheFileIsCut) {
  const ScanCase& c = GetParam();
  for (const std::size_t piece :
       {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}}) {
    // The case is already in the test's name, so the trace adds only the piece size that failed.
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    const Scanned scanned = scanText(c.text, piece);
    // The text after << is evaluated only when the assertion fails, which here means that a
    // failure is present, so reading its message is valid.
    ASSERT_FALSE(scanned.failure) << scanned.failure->message();
    // Fatal, because the loop below indexes the scanned records by the expected count.
    ASSERT_EQ(scanned.records.size(), c.records.size());
    for (std::size_t at = 0; at < c.records.size(); ++at) {
      EXPECT_EQ(scanned.records[at].fields, c.records[at]) << "record " << at;
      EXPECT_EQ(scanned.records[at].firstLine, c.lines[at].first) << "record " << at;
      EXPECT_EQ(scanned.records[at].lastLine, c.lines[at].second) << "record " << at;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, CsvScannerTest,
    ::testing::Values(
        ScanCase{"lineFeeds", "a,b\nc,d\n", {{"a", "b"}, {"c", "d"}}, {{1, 1}, {2, 2}}},
        ScanCase{"noLastLineEnd", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}, {{1, 1}, {2, 2}}},
        ScanCase{"carriageReturnLineFeeds",
                 "a,b\r\nc,d\r\n",
                 {{"a", "b"}, {"c", "d"}},
                 {{1, 1}, {2, 2}}},
        ScanCase{"carriageReturns", "a\rb\r", {{"a"}, {"b"}}, {{1, 1}, {2, 2}}},
        ScanCase{"blankLinesAreEmptyRecords",
                 "a\n\r\n\nb\n",
                 {{"a"}, {""}, {""}, {"b"}},
                 {{1, 1}, {2, 2}, {3, 3}, {4, 4}}},
        ScanCase{"quotedSeparatorAndQuotes",
                 "\"x, y\",\"say \"\"hi\"\"\",\"\"\n",
                 {{"x, y", "say \"hi\"", ""}},
                 {{1, 1}}},
        ScanCase{"lineBreaksInQuotesAreKeptAndCounted",
                 "\"one\r\ntwo\nthree\",z\nnext\n",
                 {{"one\r\ntwo\nthree", "z"}, {"next"}},
                 {{1, 3}, {4, 4}}},
        ScanCase{
            "quoteInsideAnUnquotedFieldStays", "5\" pipe,a\"b\n", {{"5\" pipe", "a\"b"}}, {{1, 1}}},
        ScanCase{"byteOrderMarkSkipped",
                 "\xef\xbb\xbf"
                 "a,b\n",
                 {{"a", "b"}},
                 {{1, 1}}},
        ScanCase{"otherBytesKept", "\xe9t\xc3\xa9,\x01\n", {{"\xe9t\xc3\xa9", "\x01"}}, {{1, 1}}},
        ScanCase{"semicolonsWhenTheFirstLineHasNoComma",
                 "a;b\nc,d;e\n",
                 {{"a", "b"}, {"c,d", "e"}},
                 {{1, 1}, {2, 2}}},
        ScanCase{"commasWhenTheFirstLineHasBoth", "a;b,c\n", {{"a;b", "c"}}, {{1, 1}}}),
    [](const auto& param) { return param.param.name; });

// Offsets are half-open and leave out the line end. The mark takes bytes 0 to 2, "ab,c" bytes 3 to
// 6 and its line end bytes 7 and 8, so the first record is 3 to 7 and "d" is 9 to 10.
TEST(CsvScanner, OffsetsCountTheFileBytesTheMarkIncluded) {
  const Scanned scanned = scanText(
      "\xef\xbb\xbf"
      "ab,c\r\nd\n");
  ASSERT_EQ(scanned.records.size(), 2u);
  EXPECT_EQ(scanned.records[0].begin, 3u);
  EXPECT_EQ(scanned.records[0].end, 7u);
  EXPECT_EQ(scanned.records[1].begin, 9u);
  EXPECT_EQ(scanned.records[1].end, 10u);
}

TEST(CsvScanner, FailuresNameTheirLine) {
  struct Case {
    std::string text;
    Kind kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"h\nok\n\"open\nstill\n", Kind::csvQuoteNotClosed,
       "line 3: not CSV (the quoted field that begins on this line is not closed before the end "
       "of the file)"},
      {"h\n\"a\nb\"x\n", Kind::csvTextAfterQuote,
       "line 3: not CSV ('x' after a quoted field's closing '\"', where the separator or the "
       "line's end must follow)"},
      {"h\n\"a\" ,b\n", Kind::csvTextAfterQuote,
       "line 2: not CSV (' ' after a quoted field's closing '\"', where the separator or the "
       "line's end must follow)"},
      {"h\n" + std::string(1500, ',') + "\n", Kind::csvRecordTooLarge,
       "line 2: not CSV (a row of more than 1 MiB or 1,024 fields begins here: a quote left "
       "open?)"},
      {"h\n\"" + std::string(maxCsvRecordBytes + 10, 'x'), Kind::csvRecordTooLarge,
       "line 2: not CSV (a row of more than 1 MiB or 1,024 fields begins here: a quote left "
       "open?)"},
  };
  for (const Case& c : cases) {
    for (const std::size_t piece : {std::size_t{0}, std::size_t{1}}) {
      // Fed byte by byte, the case built from maxCsvRecordBytes would take more than a million
      // calls of add, so it is scanned whole only. The row of 1,500 commas is short enough to run
      // both ways.
      if (piece == 1 && c.text.size() > 10000) continue;
      const Scanned scanned = scanText(c.text, piece);
      ASSERT_TRUE(scanned.failure) << c.message;
      EXPECT_EQ(scanned.failure->kind, c.kind);
      EXPECT_EQ(scanned.failure->message(), c.message);
      // Failures of the scanner belong to the import group, whatever their kind.
      EXPECT_EQ(scanned.failure->groupName(), "import");
    }
  }
}

// Stopping at the callback's wish is not an error, and it lasts: later calls of add and finish
// report no failure and deliver nothing more.
TEST(CsvScanner, ARecordCanStopTheReading) {
  CsvScanner scanner;
  int seen = 0;
  // Returns false on its very first call, since seen is then 1. A second call would raise the
  // count, which the last check would notice.
  const auto once = [&](const CsvRecord&) { return ++seen < 1; };
  EXPECT_FALSE(scanner.add("a\nb\nc\n", once));
  EXPECT_FALSE(scanner.add("d\n", once));
  EXPECT_FALSE(scanner.finish(once));
  EXPECT_EQ(seen, 1);
}

// Builds a record as if it stood on a single line, so that the header and row readers can be
// tested without the scanner. The fields are taken as already split and unquoted, and the byte
// offsets are left as CsvRecord sets them.
CsvRecord recordOf(std::vector<std::string> fields, std::size_t line = 1) {
  CsvRecord record;
  record.fields = std::move(fields);
  record.firstLine = record.lastLine = line;
  return record;
}

// The names are given in the table's order, so column n must map to field n. The one field whose
// column has another name is country, which a file calls currency.
TEST(CsvHeader, EveryFieldOfTheTableIsAColumnByItsName) {
  std::vector<std::string> names;
  for (const CalendarTextField& field : calendarTexts) {
    names.emplace_back(field.name == "country" ? "currency" : field.name);
  }
  const CsvHeaderReading reading = readCsvHeader(recordOf(names));
  ASSERT_TRUE(reading.header) << reading.failure->message();
  ASSERT_EQ(reading.header->fieldOfColumn.size(), calendarTexts.size());
  for (std::size_t at = 0; at < calendarTexts.size(); ++at) {
    EXPECT_EQ(reading.header->fieldOfColumn[at], at);
  }
}

// The expected list is in the order of the columns and holds indexes into calendarTexts. Column 3,
// "Currency", must therefore give the index of the country field.
TEST(CsvHeader, NamesAreReadWithoutCaseOrBlanks) {
  const CsvHeaderReading reading =
      readCsvHeader(recordOf({" Title", "DATE ", "Time", "Currency", "impact"}));
  ASSERT_TRUE(reading.header);
  EXPECT_EQ(reading.header->fieldOfColumn,
            (std::vector<std::size_t>{textFieldIndex("title"), dateField, timeField,
                                      textFieldIndex("country"), textFieldIndex("impact")}));
}

// The field's own name "country" is refused as a column, because only "currency" is accepted.
// "Title" after "title" is a repeat, since names are compared without case. Lacking columns are
// listed in the fixed order date, time, currency, impact, title, whatever order the header has.
TEST(CsvHeader, RefusalsNameTheHeadersLine) {
  // The columns the reason lists: the required ones, then every other field of the table.
  std::string columns = "date, time, currency, impact, title";
  // Built from the table, so a field added there shows up in the expected messages without an edit
  // here. The five required names are left out because the string already starts with them, in an
  // order of its own.
  for (const CalendarTextField& field : calendarTexts) {
    if (field.name != "date" && field.name != "time" && field.name != "country" &&
        field.name != "impact" && field.name != "title") {
      columns += ", " + std::string(field.name);
    }
  }
  struct Case {
    std::vector<std::string> names;
    Kind kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"date", "time", "currency", "impact", "title", "when"},
       Kind::csvUnknownColumn,
       "line 4: unknown column 'when' (the columns are " + columns + ")"},
      {{"date", "time", "country", "impact", "title"},
       Kind::csvUnknownColumn,
       "line 4: unknown column 'country' (the columns are " + columns + ")"},
      {{"date", "time", "currency", "impact", "title", "Title"},
       Kind::csvColumnTwice,
       "line 4: column 'title' is named twice"},
      {{"date", "time", "currency", "title"},
       Kind::csvColumnsLacking,
       "line 4: the header lacks impact"},
      {{"title", "forecast"},
       Kind::csvColumnsLacking,
       "line 4: the header lacks date, time, currency, impact"},
  };
  for (const Case& c : cases) {
    const CsvHeaderReading reading = readCsvHeader(recordOf(c.names, 4));
    ASSERT_TRUE(reading.failure) << c.message;
    EXPECT_EQ(reading.failure->kind, c.kind);
    EXPECT_EQ(reading.failure->message(), c.message);
    EXPECT_EQ(reading.failure->line(), 4u);
  }
  // Checks the expected list itself: had the loop above added nothing, the messages would be
  // compared with a list that lacks the optional columns.
  EXPECT_NE(columns.find("forecast, previous"), std::string::npos);
}

// Made once, on the first call, and valid for the rest of the program. Rows given with it must
// have their fields in this order: date, time, currency, impact, title. Reading the header without
// a check relies on those five being exactly the required names.
const CsvHeader& fiveColumns() {
  static const CsvHeader header =
      *readCsvHeader(recordOf({"date", "time", "currency", "impact", "title"})).header;
  return header;
}

// The 24-hour time becomes the 12-hour writing without a leading zero: 00:05 is 12:05am, 12:30
// stays 12 with pm, and 23:45 is 23 - 12, so 11:45pm. An empty or blank time means all day and
// leaves the clock unset. The date turns from year first to month first. The event keeps both
// forms, the texts and the day and clock values.
TEST(CsvRow, TheEventOfARowInTheFeedsWriting) {
  struct Case {
    std::string time;
    std::string written;
    std::optional<ClockTime> clock;
  };
  const std::vector<Case> cases = {
      {"08:30", "8:30am", ClockTime{8, 30}},   {"8:30", "8:30am", ClockTime{8, 30}},
      {"00:05", "12:05am", ClockTime{0, 5}},   {"12:30", "12:30pm", ClockTime{12, 30}},
      {"23:45", "11:45pm", ClockTime{23, 45}}, {"", "All Day", std::nullopt},
      {"  ", "All Day", std::nullopt},
  };
  for (const Case& c : cases) {
    const CsvRowReading row = readCsvRow(
        fiveColumns(), recordOf({" 2027-01-05", c.time, "USD ", "High", " CPI m/m "}, 7));
    ASSERT_TRUE(row.event) << row.failure->message();
    const ImportEvent& event = *row.event;
    EXPECT_EQ(event.texts[dateField], "01-05-2027");
    EXPECT_EQ(event.texts[timeField], c.written);
    EXPECT_EQ(event.texts[textFieldIndex("title")], "CPI m/m");
    EXPECT_EQ(event.texts[textFieldIndex("country")], "USD");
    EXPECT_EQ(event.texts[textFieldIndex("impact")], "High");
    EXPECT_EQ(event.day, *dayFromName("2027-01-05"));
    EXPECT_EQ(event.line, 7u);
    // Fatal, so that the clock is read below only when both sides have one.
    ASSERT_EQ(event.clock.has_value(), c.clock.has_value());
    if (c.clock) {
      EXPECT_EQ(event.clock->hour, c.clock->hour);
      EXPECT_EQ(event.clock->minute, c.clock->minute);
    }
    // The columns the header lacks are written empty.
    for (std::size_t field = 0; field < calendarTexts.size(); ++field) {
      // Takes an index into the field table, not the number of a column in the header.
      if (!isRequiredCsvField(field)) {
        EXPECT_EQ(event.texts[field], "") << calendarTexts[field].name;
      }
    }
  }
}

// The header puts its columns in another order and an optional one first, so values land correctly
// only if they go through fieldOfColumn. The comma in "Jobs, s.a." is plain text here, because the
// record is already split.
TEST(CsvRow, OptionalColumnsAreKept) {
  const CsvHeader header = *readCsvHeader(recordOf({"previous", "date", "time", "currency",
                                                    "impact", "title", "forecast"}))
                                .header;
  const CsvRowReading row = readCsvRow(
      header, recordOf({"-2.2K", "2027-01-05", "12:30", "CAD", "High", "Jobs, s.a.", "15.1K"}));
  ASSERT_TRUE(row.event);
  EXPECT_EQ(row.event->texts[textFieldIndex("forecast")], "15.1K");
  EXPECT_EQ(row.event->texts[textFieldIndex("previous")], "-2.2K");
  EXPECT_EQ(row.event->texts[textFieldIndex("title")], "Jobs, s.a.");
}

// A blank row is a third outcome, neither an event nor a failure. It is recognised before the
// fields are counted: rows of one or two empty fields pass here, although the header names five.
TEST(CsvRow, BlankRowsAreSkipped) {
  for (const std::vector<std::string>& fields :
       {std::vector<std::string>{""}, std::vector<std::string>{" ", "\t", "", "", ""},
        std::vector<std::string>{"", ""}}) {
    const CsvRowReading row = readCsvRow(fiveColumns(), recordOf(fields));
    EXPECT_TRUE(row.blank);
    EXPECT_FALSE(row.event);
    EXPECT_FALSE(row.failure);
  }
}

// Each row is good but for one thing. The field count must match exactly, so a sixth field is
// refused even when it is empty. Dates need their leading zeros and must exist in the calendar,
// which rules out 2027-02-30. "8:30am" is refused although "8:30" is a valid time. A tab is
// trimmed at a field's edge but refused inside it. "USD\x7f" is reported as a control character,
// not as a bad currency code.
TEST(CsvRow, RefusalsNameTheRowsLine) {
  struct Case {
    std::vector<std::string> fields;
    Kind kind;
    std::string message;
  };
  // One byte over the limit of 1,000.
  const std::string longTitle(1001, 'x');
  const std::vector<Case> cases = {
      {{"2027-01-05", "08:30", "USD", "High"},
       Kind::csvFieldCount,
       "line 3: 4 fields, where the header names 5"},
      {{"2027-01-05", "08:30", "USD", "High", "CPI", ""},
       Kind::csvFieldCount,
       "line 3: 6 fields, where the header names 5"},
      {{"2027-02-30", "08:30", "USD", "High", "CPI"},
       Kind::csvNotDate,
       "line 3: date '2027-02-30' is not a date written YYYY-MM-DD"},
      {{"01/05/2027", "08:30", "USD", "High", "CPI"},
       Kind::csvNotDate,
       "line 3: date '01/05/2027' is not a date written YYYY-MM-DD"},
      {{"0000-01-05", "08:30", "USD", "High", "CPI"},
       Kind::csvNotDate,
       "line 3: date '0000-01-05' is not a date written YYYY-MM-DD"},
      {{"10000-01-05", "08:30", "USD", "High", "CPI"},
       Kind::csvNotDate,
       "line 3: date '10000-01-05' is not a date written YYYY-MM-DD"},
      {{"2027-1-5", "08:30", "USD", "High", "CPI"},
       Kind::csvNotDate,
       "line 3: date '2027-1-5' is not a date written YYYY-MM-DD"},
      {{"2027-01-05", "8:30am", "USD", "High", "CPI"},
       Kind::csvNotTime,
       "line 3: time '8:30am' is not a time written HH:MM (24 h), nor empty for all day"},
      {{"2027-01-05", "24:00", "USD", "High", "CPI"},
       Kind::csvNotTime,
       "line 3: time '24:00' is not a time written HH:MM (24 h), nor empty for all day"},
      {{"2027-01-05", "12:60", "USD", "High", "CPI"},
       Kind::csvNotTime,
       "line 3: time '12:60' is not a time written HH:MM (24 h), nor empty for all day"},
      {{"2027-01-05", "123:00", "USD", "High", "CPI"},
       Kind::csvNotTime,
       "line 3: time '123:00' is not a time written HH:MM (24 h), nor empty for all day"},
      {{"2027-01-05", "08:30", "US D", "High", "CPI"},
       Kind::csvNotCurrency,
       "line 3: currency 'US D' is not a currency code such as USD"},
      {{"2027-01-05", "08:30", "U", "High", "CPI"},
       Kind::csvNotCurrency,
       "line 3: currency 'U' is not a currency code such as USD"},
      {{"2027-01-05", "08:30", "USD", "High", " "},
       Kind::csvEmptyTitle,
       "line 3: the title is empty"},
      {{"2027-01-05", "08:30", "USD", "High", "<event>CPI"},
       Kind::csvMarkup,
       "line 3: title holds '<' or ']]>', which a calendar text cannot carry"},
      {{"2027-01-05", "08:30", "USD", "a]]>b", "CPI"},
       Kind::csvMarkup,
       "line 3: impact holds '<' or ']]>', which a calendar text cannot carry"},
      {{"2027-01-05", "08:30", "USD", "High", "CPI\tm/m"},
       Kind::csvControlCharacter,
       "line 3: title holds a control character"},
      {{"2027-01-05", "08:30", "USD\x7f", "High", "CPI"},
       Kind::csvControlCharacter,
       "line 3: currency holds a control character"},
      {{"2027-01-05", "08:30", "USD", "High", longTitle},
       Kind::csvTextTooLong,
       "line 3: title is longer than 1,000 bytes"},
  };
  for (const Case& c : cases) {
    const CsvRowReading row = readCsvRow(fiveColumns(), recordOf(c.fields, 3));
    ASSERT_TRUE(row.failure) << c.message;
    EXPECT_EQ(row.failure->kind, c.kind);
    EXPECT_EQ(row.failure->message(), c.message);
    EXPECT_FALSE(row.event);
  }
}

// Walks through the accepted years and one beyond each end, 0 and 10000. Using the last day of
// each year makes the conversion to a day number and back cross each leap year.
TEST(CsvRow, EveryYearIsADateOrAReason) {
  for (int year = 0; year <= 10000; year += 1) {
    char text[16];
    // Pads to four digits, as the date form demands: year 5 gives "0005-12-31". Year 10000 gives
    // 11 characters, which still fit in the buffer with the closing zero.
    std::snprintf(text, sizeof text, "%04d-12-31", year);
    const CsvRowReading row = readCsvRow(fiveColumns(), recordOf({text, "", "USD", "High", "CPI"}));
    if (year >= 1 && year <= 9999) {
      ASSERT_TRUE(row.event) << text;
      // The round trip: the day must give back the very text it was read from.
      EXPECT_EQ(dayName(row.event->day), text);
    } else {
      ASSERT_TRUE(row.failure) << text;
      EXPECT_EQ(row.failure->kind, Kind::csvNotDate);
    }
  }
}

// A whole file read by an import, in pieces of `piece` bytes.
struct Imported {
  // In the order in which the import handed them over.
  std::vector<WeekPart> weeks;
  std::optional<CalendarFailure> failure;
  std::size_t events = 0;
};

// The day of today is an argument, so the limit on future weeks doesn't depend on when the tests
// run. Unlike in scanText, piece must not be 0, because the loop would then never advance.
Imported importText(std::string_view text, std::string_view today, std::size_t piece = 4096) {
  Imported imported;
  // Each week is given away to the callback, which moves it into the result. Returning true lets
  // the import go on.
  CsvImport import(*dayFromName(today), [&](WeekPart week) {
    imported.weeks.push_back(std::move(week));
    return true;
  });
  for (std::size_t at = 0; at < text.size() && !imported.failure; at += piece) {
    imported.failure = import.add(text.substr(at, piece));
  }
  // The last week can be handed over only here: until the end of the file is known, another row of
  // it might follow.
  if (!imported.failure) imported.failure = import.finish();
  imported.events = import.events();
  return imported;
}

// Reads the titles back out of the written document, so the order they show is the order of the
// events in the document, not in the file. They are copied into strings because the calendar ends
// with this function.
std::vector<std::string> titlesOf(const WeekPart& week) {
  const CheckedCalendar calendar = checkCalendar(week.document);
  std::vector<std::string> titles;
  for (const CalendarEvent& event : calendar.events) titles.emplace_back(event.title);
  return titles;
}

// Within a week the events are sorted by day and then by time: "Wage Index q/q" at 00:05 comes
// before "CPI m/m" at 08:30 of the same day, though it stands later in the file. The blank line
// adds no event, so the count is 4 + 2 = 6. Weeks run from Sunday to Saturday, so 2027-01-09 still
// belongs to the first and 2027-01-10 opens the second.
TEST(CsvImport, AFileIsCutIntoItsWeeksEachInDayOrder) {
  // 2027-01-03 and 2027-01-10 are Sundays; the rows of each week stand together.
  const std::string text =
      "date,time,currency,impact,title,forecast,previous\n"
      "2027-01-05,08:30,USD,High,CPI m/m,0.3%,0.2%\n"
      "2027-01-04,,JPY,Holiday,Bank Holiday,,\n"
      "2027-01-05,00:05,AUD,Medium,Wage Index q/q,0.8%,0.9%\n"
      "\n"
      "2027-01-09,23:45,NZD,Low,\"Visitor Arrivals, m/m\",,1.1%\n"
      "2027-01-11,12:30,CAD,High,Employment Change,15.1K,-2.2K\n"
      "2027-01-10,12:30,CAD,High,Sunday's,,\n";
  for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{4096}}) {
    const Imported imported = importText(text, "2027-01-06", piece);
    ASSERT_FALSE(imported.failure) << imported.failure->message();
    ASSERT_EQ(imported.weeks.size(), 2u);
    EXPECT_EQ(imported.events, 6u);
    const WeekPart& first = imported.weeks[0];
    EXPECT_EQ(dayName(first.sunday), "2027-01-03");
    EXPECT_EQ(first.events, 4u);
    // The first and last days are those of the events, not the bounds of the week: no row falls on
    // Sunday the 3rd.
    EXPECT_EQ(dayName(first.first), "2027-01-04");
    EXPECT_EQ(dayName(first.last), "2027-01-09");
    EXPECT_EQ(titlesOf(first), (std::vector<std::string>{"Bank Holiday", "Wage Index q/q",
                                                         "CPI m/m", "Visitor Arrivals, m/m"}));
    const WeekPart& second = imported.weeks[1];
    EXPECT_EQ(dayName(second.sunday), "2027-01-10");
    EXPECT_EQ(titlesOf(second), (std::vector<std::string>{"Sunday's", "Employment Change"}));
  }
}

// Weeks are handed over in the file's order and need not ascend. What matters is that the rows of
// one week stand together.
TEST(CsvImport, WeeksNewestFirstAreReadToo) {
  const Imported imported =
      importText("date,time,currency,impact,title\n2027-01-11,,USD,Low,B\n2027-01-05,,USD,Low,A\n",
                 "2027-01-06");
  ASSERT_FALSE(imported.failure);
  ASSERT_EQ(imported.weeks.size(), 2u);
  EXPECT_EQ(dayName(imported.weeks[0].sunday), "2027-01-10");
  EXPECT_EQ(dayName(imported.weeks[1].sunday), "2027-01-03");
}

TEST(CsvImport, RefusalsOfWholeFiles) {
  struct Case {
    std::string text;
    std::string today;
    Kind kind;
    std::string message;
  };
  const std::string header = "date,time,currency,impact,title\n";
  const std::vector<Case> cases = {
      {"", "2027-01-06", Kind::csvEmpty, "empty (a CSV file starts with a header of its columns)"},
      {"\xef\xbb\xbf\n\r\n  \n", "2027-01-06", Kind::csvEmpty,
       "empty (a CSV file starts with a header of its columns)"},
      {"\ndate,time,currency,title\n", "2027-01-06", Kind::csvColumnsLacking,
       "line 2: the header lacks impact"},
      {header + "2027-01-05,,USD,Low,A\n2027-01-11,,USD,Low,B\n2027-01-06,,USD,Low,C\n",
       "2027-01-06", Kind::csvWeekApart,
       "line 4: the week of 2027-01-03 came earlier in the file, apart from this row: a week's "
       "rows must stand together (sort the file by date)"},
      // Today is in the week of 2027-01-03: the next week may come, not the one after it.
      {header + "2027-01-16,,USD,Low,A\n2027-01-17,,USD,Low,B\n", "2027-01-06",
       Kind::csvWeekAfterNext,
       "line 3: 2027-01-17 lies in a week more than one week after today (2027-01-06)"},
      // 0001-01-01 is a Monday: its week begins in the year 0.
      {header + "0001-01-01,,USD,Low,A\n", "2027-01-06", Kind::csvWeekOutOfYears,
       "line 2: 0001-01-01 lies in a week that does not begin and end within the years 1 to "
       "9999"},
      // 9999-12-31 is a Friday: its week ends in the year 10000.
      {header + "9999-12-31,,USD,Low,A\n", "9999-12-30", Kind::csvWeekOutOfYears,
       "line 2: 9999-12-31 lies in a week that does not begin and end within the years 1 to "
       "9999"},
      {header + "2027-01-05,,USD,Low,A\n\"2027", "2027-01-06", Kind::csvQuoteNotClosed,
       "line 3: not CSV (the quoted field that begins on this line is not closed before the end "
       "of the file)"},
  };
  for (const Case& c : cases) {
    const Imported imported = importText(c.text, c.today);
    ASSERT_TRUE(imported.failure) << c.message;
    EXPECT_EQ(imported.failure->kind, c.kind);
    EXPECT_EQ(imported.failure->message(), c.message);
  }
}

TEST(CsvImport, TheFirstAndLastNamedWeeksAreKept) {
  // 0001-01-07 is the first Sunday of the years; 9999-12-25 the last Saturday of a whole week.
  const std::string text =
      "date,time,currency,impact,title\n0001-01-07,,USD,Low,A\n9999-12-25,23:59,USD,Low,B\n";
  // Today lies in the same week as the last row, 9999-12-19 to 9999-12-25, so the limit on future
  // weeks plays no part.
  const Imported imported = importText(text, "9999-12-20");
  ASSERT_FALSE(imported.failure) << imported.failure->message();
  ASSERT_EQ(imported.weeks.size(), 2u);
  EXPECT_EQ(dayName(imported.weeks[0].sunday), "0001-01-07");
  EXPECT_EQ(dayName(imported.weeks[1].sunday), "9999-12-19");
  const CheckedCalendar last = checkCalendar(imported.weeks[1].document);
  ASSERT_TRUE(last.keep);
  EXPECT_EQ(last.events.begin()->date, "12-25-9999");
  EXPECT_EQ(last.events.begin()->time, "11:59pm");
}

// A file with a header and no rows is valid, unlike an empty one: it succeeds, and the callback is
// never called.
TEST(CsvImport, AHeaderAloneGivesNoWeek) {
  const Imported imported = importText("date,time,currency,impact,title\n\n", "2027-01-06");
  EXPECT_FALSE(imported.failure);
  EXPECT_TRUE(imported.weeks.empty());
  EXPECT_EQ(imported.events, 0u);
}

// The limit applies to the events as written, not to the bytes of the file. A row takes 927 bytes,
// so the 9,000 rows stay just under 8 MiB (8,388,608 bytes), and the tags around each text take
// the week over it. Each title is within the 1,000 bytes allowed, so only the week as a whole is
// at fault, and none of it is handed over.
TEST(CsvImport, AWeekOverTheLibrarysLimitsIsRefusedAsItIsRead) {
  std::string text = "date,time,currency,impact,title\n";
  const std::string title(900, 'x');
  for (int row = 0; row < 9000; ++row) text += "2027-01-05,08:30,USD,High," + title + "\n";
  const Imported imported = importText(text, "2027-01-06", 1 << 16);
  ASSERT_TRUE(imported.failure);
  EXPECT_EQ(imported.failure->kind, Kind::weekTooLarge);
  EXPECT_EQ(imported.failure->message(),
            "the events of the week of 2027-01-03 take more than 8 MiB");
  EXPECT_TRUE(imported.weeks.empty());
}

// A file of many weeks, given in pieces as it is made, so that the test holds no more of it
// than the import does: every week arrives, whole and within the library's limits.
TEST(CsvImport, ALongFileIsReadAPieceAtATime) {
  const Day firstSunday = *dayFromName("2000-01-02");
  const std::size_t weeks = 400;
  std::size_t given = 0, events = 0;
  // One week before the first, so that the check in the callback holds for the first week too.
  Day lastSunday = firstSunday - daysPerWeek;
  // Today is the Sunday after the last week made, so none of the weeks lies in the future. The
  // callback uses EXPECT because the fatal ASSERT forms return without a value, which a function
  // returning bool does not allow.
  CsvImport import(firstSunday + static_cast<Day>(weeks) * daysPerWeek, [&](WeekPart week) {
    EXPECT_EQ(week.sunday, lastSunday + daysPerWeek);
    lastSunday = week.sunday;
    // Seven days of ten events each.
    EXPECT_EQ(week.events, 70u);
    EXPECT_TRUE(checkCalendar(std::move(week.document)).keep);
    ++given;
    return true;
  });
  ASSERT_FALSE(import.add("date,time,currency,impact,title,forecast,previous\r\n"));
  for (std::size_t week = 0; week < weeks; ++week) {
    std::string piece;
    for (int day = 0; day < 7; ++day) {
      const std::string date = dayName(firstSunday + static_cast<Day>(week) * daysPerWeek + day);
      // The hours run from 8 to 17, so the times are written with one digit as well as two. The
      // title is quoted because it holds a comma.
      for (int hour = 0; hour < 10; ++hour) {
        piece += date + "," + std::to_string(hour + 8) + ":30,EUR,Medium,\"Index, " +
                 std::to_string(hour) + "\",1.5%,1.4%\r\n";
        ++events;
      }
    }
    // Each call carries exactly one week.
    ASSERT_FALSE(import.add(piece));
  }
  // Must come before the counts below, since the last week arrives only with it.
  ASSERT_FALSE(import.finish());
  EXPECT_EQ(given, weeks);
  // 400 weeks of 70 events make 28,000.
  EXPECT_EQ(import.events(), events);
}

}  // namespace
}  // namespace quillon::calendar
