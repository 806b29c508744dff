// The probe's ways of writing calendar bytes: escaped for the table, decoded for a person, and
// as JSON strings.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "newsfilter/calendar_fields.h"
#include "newsfilter/news_query.h"
#include "tools/quillon_probe/json_writer.h"
#include "tools/quillon_probe/library_verdict.h"
#include "tools/quillon_probe/record_text.h"
#include "tools/quillon_probe/shown_text.h"
#include "tools/quillon_probe/text_table.h"

namespace quillon::probe {
namespace {

using namespace std::string_literals;

// Each case holds its bytes in a std::string, because one of them has a NUL in front: with the s
// suffix "\0z" keeps both bytes, where a plain literal would end at the first and test nothing.
struct EscapeCase {
  std::string bytes;
  const char* table;
  const char* json;
};

TEST(ProbeOutputTest, EscapesBytesForTheTableAndForJson) {
  const EscapeCase cases[] = {
      {"", "", "\"\""},
      {"EUR", "EUR", "\"EUR\""},
      {"a\"b", "a\"b", "\"a\\\"b\""},
      {"back\\slash", "back\\\\slash", "\"back\\\\slash\""},
      {"a\tb\nc\rd", "a\\tb\\nc\\rd", "\"a\\tb\\nc\\rd\""},
      {"\b\f", "\\x08\\x0c", "\"\\b\\f\""},
      {"\x01\x1f", "\\x01\\x1f", "\"\\u0001\\u001f\""},
      {"\0z"s, "\\x00z", "\"\\u0000z\""},
      {"\x7f", "\\x7f", "\"\x7f\""},
      {"caf\xe9", "caf\\xe9", "\"caf\\u00e9\""},
      {"\x80\xff", "\\x80\\xff", "\"\\u0080\\u00ff\""},
      {"S&amp;P <![CDATA[x]]>", "S&amp;P <![CDATA[x]]>", "\"S&amp;P <![CDATA[x]]>\""},
  };
  for (const EscapeCase& c : cases) {
    EXPECT_EQ(calendar::escapeBytes(c.bytes), c.table) << c.table;
    EXPECT_EQ(jsonString(c.bytes), c.json) << c.json;
  }
}

struct ShownCase {
  std::string bytes;
  const char* shown;  // the cell a person reads
};

// Decoding comes before escaping and cutting, so a cut cell counts decoded bytes: "&amp;" and 100
// x's are 105 bytes as stored but 101 in the marker. At width 30 that marker takes 19 characters,
// which leaves 11 for the text.
TEST(ProbeOutputTest, ShowsTheFiveEntitiesDecodedAndEveryOtherByteAsStored) {
  const ShownCase cases[] = {
      {"S&amp;P Global", "S&P Global"},
      {"&lt;b&gt; &quot;q&quot; &apos;a&apos;", "<b> \"q\" 'a'"},
      {"&amp;lt;", "&lt;"},  // one pass: what a decoded '&' starts is not decoded again
      {"&amp;amp;&amp;", "&amp;&"},
      {"&amp &amp ;&AMP; &Amp;", "&amp &amp ;&AMP; &Amp;"},  // the exact name and ';' only
      {"&#38; &#x26; &nbsp; &euro;", "&#38; &#x26; &nbsp; &euro;"},
      {"& &; a& &&amp;", "& &; a& &&"},
      {"&amp;\t&lt;\xe9", "&\\t<\\xe9"},  // decoded, then escaped as every cell is
      {"<![CDATA[a&amp;b]]>", "<![CDATA[a&b]]>"},
  };
  for (const ShownCase& c : cases) {
    EXPECT_EQ(shownCell(c.bytes), c.shown) << c.bytes;
  }
  // A long decoded text is cut as any cell is.
  EXPECT_EQ(shownCell("&amp;" + std::string(100, 'x'), 30), "&xxxxxxxxxx...(cut, 101 bytes)");
}

struct CutCase {
  std::string bytes;
  std::size_t width;
  // A null cell means that the text must come back whole, as escapeBytes writes it.
  const char* cell;
};

TEST(ProbeOutputTest, CutsLongTextsInCellsAtWholeEscapes) {
  const CutCase cases[] = {
      {"short", 60, "short"},
      {std::string(60, 'a'), 60, nullptr},  // exactly the width: kept whole
      {std::string(61, 'a'), 30, "aaaaaaaaaaaa...(cut, 61 bytes)"},
      {std::string(100000, 'T'), 30, "TTTTTTTT...(cut, 100000 bytes)"},
      // Twelve characters are left before the marker; the escape of 0xe9 would not fit whole.
      {"abcdefghij\xe9" + std::string(40, 'z'), 30, "abcdefghij...(cut, 51 bytes)"},
      {"abcdefgh\t" + std::string(40, 'z'), 30, "abcdefgh\\tzz...(cut, 49 bytes)"},
  };
  for (const CutCase& c : cases) {
    // The marker counts towards the width and grows with the number in it. For 61 bytes it is 18
    // characters long, leaving 12 of 30 for text; for 100000 bytes it is 22, leaving 8. The number
    // is that of the bytes before escaping.
    const std::string cell = calendar::escapeCell(c.bytes, c.width);
    EXPECT_EQ(cell, c.cell != nullptr ? std::string(c.cell) : calendar::escapeBytes(c.bytes));
    // The escaped length decides whether a text is cut, not the stored one, since a single byte
    // can take four characters in the cell.
    if (calendar::escapeBytes(c.bytes).size() > c.width) {
      EXPECT_LE(cell.size(), c.width) << cell;
    }
  }
}

TEST(ProbeOutputTest, TablePadsColumnsToTheWidestCell) {
  // The header is a row like the others and takes part in the widths: "10" makes the first column
  // 2 wide, "A longer title" the second 14 and "minute" the third 6, with two blanks between
  // columns.
  TextTable table({TextTable::Align::right, TextTable::Align::left, TextTable::Align::right});
  table.addRow({"#", "title", "minute"});
  table.addRow({"1", "A longer title", "780"});
  table.addRow({"10", "", "0"});
  std::ostringstream out;
  table.print(out, "> ");
  EXPECT_EQ(out.str(),
            ">  #  title           minute\n"
            ">  1  A longer title     780\n"
            "> 10                       0\n");
}

// Values out of range are written as they stand, neither clamped nor refused: month and day are
// only padded to two characters, and the year is not padded at all.
TEST(ProbeOutputTest, WritesParsedNumbers) {
  EXPECT_EQ(formatDate(2026, 12, 4), "2026-12-04");
  EXPECT_EQ(formatDate(0, 0, 0), "0-00-00");
  EXPECT_EQ(formatDate(-1, -5, 123), "-1--5-123");
  EXPECT_EQ(formatClock(13, 5), "13:05");
  EXPECT_EQ(formatClock(0, 75), "0:75");
  // The largest 32-bit hour gives 128849018879 minutes, so the product has to be formed in 64
  // bits.
  EXPECT_EQ(minuteOfDay(2147483647, 59), std::int64_t{2147483647} * 60 + 59);
}

// {"title": "T\n", ...}: the event below, every field of the table in its order.
std::string expectedEventJson() {
  // The expected text is built from the same field tables that name the record's fields, texts
  // first and numbers after them, so a field added there is expected here with an empty text or a
  // 0.
  std::string json = "{";
  for (const CalendarTextField& field : calendarTexts) {
    // The backslash and n are two characters here: the JSON form of the line feed that the event's
    // title really holds.
    const std::string text = field.name == "title" ? "T\\n" : field.name == "country" ? "EUR" : "";
    json += "\"" + std::string(field.name) + "\": \"" + text + "\", ";
  }
  for (const CalendarNumberField& field : calendarNumbers) {
    const int number = field.name == "year" ? 2026 : field.name == "minute" ? -3 : 0;
    json += "\"" + std::string(field.name) + "\": " + std::to_string(number) + ", ";
  }
  // Drops the ", " after the last member. At least one field must have been written, since on a
  // bare "{" the subtraction would wrap around.
  json.resize(json.size() - 2);
  return json + "}";
}

TEST(ProbeOutputTest, JsonHasTheVerdictTheRecordFieldsAndTheQuery) {
  EventList events;
  CalendarEvent e;
  e.title = "T\n";
  e.country = "EUR";
  e.year = 2026;
  e.minute = -3;
  events.append(e);
  std::ostringstream plain;
  // Without an explanation the object ends after the events; the members answer, match and
  // passedOver do not appear.
  writeJson(plain, events, nullptr);
  EXPECT_EQ(plain.str(), "{\"keep\": true, \"reason\": \"\",\n\"events\": [\n  " +
                             expectedEventJson() + "\n]}\n");
  QueryExplanation none;
  // The entry holds the address of the event inside `events`, so that list has to outlive the
  // explanation.
  none.passedOver.push_back({1, &*events.begin(), FailedTest::date, "on \"x\""});
  std::ostringstream asked;
  // The list passed here is empty although the explanation names event 1: keep and reason follow
  // the list alone, while passedOver is written from the explanation.
  writeJson(asked, EventList(), &none);
  EXPECT_EQ(asked.str(),
            "{\"keep\": false, \"reason\": \"The calendar held no events.\",\n"
            "\"events\": [],\n"
            "\"answer\": 0,\n"
            "\"match\": null,\n"
            "\"passedOver\": [\n"
            "  {\"number\": 1, \"reason\": \"date\", \"detail\": \"on \\\"x\\\"\"}\n"
            "]}\n");
}

TEST(ProbeOutputTest, SaysWhetherTheLibraryKeepsTheCalendarInOneLine) {
  // Default events are enough, because the verdict depends on how many there are and not on what
  // they hold; one and two also tell "event" from "events".
  EventList none, one, two;
  one.append(CalendarEvent{});
  two.append(CalendarEvent{});
  two.append(CalendarEvent{});
  const struct {
    LibraryVerdict verdict;
    const char* line;
  } cases[] = {
      {verdictOn(none), "rejected: The calendar held no events.\n"},
      {verdictOn(one), "kept: 1 event\n"},
      {verdictOn(two), "kept: 2 events\n"},
      {rejectedFor("Send request failed."), "rejected: Send request failed.\n"},
      {rejectedFor("a\nb"), "rejected: a\\nb\n"},  // still one line
  };
  for (const auto& c : cases) {
    std::ostringstream line;
    printVerdict(line, c.verdict);
    EXPECT_EQ(line.str(), c.line);
    // Only the start is compared, which ties the JSON member to the same verdict as the printed
    // line.
    EXPECT_TRUE(verdictJsonMembers(c.verdict).starts_with(c.verdict.keep ? "\"keep\": true"
                                                                         : "\"keep\": false"));
  }
}

}  // namespace
}  // namespace quillon::probe
