/*
 * Lays out a finished QueryExplanation as text. printQueryReport gives the answer first, then
 * either the matching event or a table of those passed over, and ends with the query, the moment
 * read from it and the counts. Nothing is evaluated again here: verdicts and counts are printed as
 * they were handed over. Text from the calendar or the command line goes through escapeBytes,
 * escapeCell or shownCell on its way out.
 */
#include "tools/quillon_probe/query_report.h"

#include <string>

#include "calendar/civil_time.h"
#include "newsfilter/news_query.h"
#include "tools/quillon_probe/record_text.h"
#include "tools/quillon_probe/shown_text.h"
#include "tools/quillon_probe/text_table.h"

namespace quillon::probe {

namespace {

std::string quotedEscaped(std::string_view text) {
  return "\"" + calendar::escapeBytes(text) + "\"";
}

// Each event is counted once, as matching or under the first test it failed, so the sum is the
// size of the calendar. Counts of 2, 5, 3, 0, 1 print as 11 events, 2 matching, then date 5,
// currency 3, importance 0, window 1.
void printCounts(std::ostream& out, const QueryExplanation& explanation) {
  std::size_t total = 0;
  for (const std::size_t count : explanation.counts) total += count;
  out << "of all " << total
      << " events: " << explanation.counts[static_cast<std::size_t>(FailedTest::none)]
      << " matching; first failed test";
  const char* separator = ": ";
  for (const FailedTest test :
       {FailedTest::date, FailedTest::currency, FailedTest::importance, FailedTest::window}) {
    out << separator << testName(test) << ' ' << explanation.counts[static_cast<std::size_t>(test)];
    separator = ", ";
  }
  out << '\n';
}

// The verdict only points at its event, so the event list must still be alive when the report is
// printed.
void printMatch(std::ostream& out, const EventVerdict& match) {
  const CalendarEvent& event = *match.event;
  out << "match: #" << match.number << "  " << shownCell(event.title) << "  "
      << shownCell(event.country) << "  " << shownCell(event.date) << "  " << shownCell(event.time)
      << "  " << shownCell(event.impact) << "  ("
      << calendar::escapeCell(match.detail, 2 * calendar::maxCellWidth) << ")\n";
}

// The dates whose events count as near the moment in a large calendar.
std::string nearDates(const QueryTime& moment) {
  // A date that does not exist has no neighbours to work out, so it is shown alone, just as it was
  // read.
  if (!isValidDate(moment.year, moment.month, moment.day)) {
    return formatDate(moment.year, moment.month, moment.day);
  }
  // Going through a day number carries over the ends of months and years: 1 March 2024 gives 29
  // February to 2 March.
  const std::int64_t days = calendar::daysFromCivil({moment.year, moment.month, moment.day});
  const calendar::CivilDate before = calendar::civilFromDays(days - 1);
  const calendar::CivilDate after = calendar::civilFromDays(days + 1);
  return formatDate(before.year, before.month, before.day) + " to " +
         formatDate(after.year, after.month, after.day);
}

void printPassedOver(std::ostream& out, const QueryExplanation& explanation) {
  const QueryTime& moment = explanation.moment;
  if (explanation.passedOver.empty()) {
    out << "no event matches, and none is dated " << nearDates(moment) << '\n';
    return;
  }
  out << "no event matches; passed over ("
      << (explanation.nearMeansAdjacentDates ? "the events dated " + nearDates(moment)
                                             : std::string("every event"))
      << "):\n";
  using Align = TextTable::Align;
  // The alignments, the heading row and each event's row list the same seven columns in the same
  // order; a new column has to go into all three.
  TextTable table(
      {Align::right, Align::left, Align::left, Align::left, Align::left, Align::left, Align::left});
  table.addRow({"#", "title", "country", "time", "impact", "failed", "why"});
  for (const EventVerdict& verdict : explanation.passedOver) {
    const CalendarEvent& event = *verdict.event;
    table.addRow({std::to_string(verdict.number), shownCell(event.title), shownCell(event.country),
                  shownCell(event.time), shownCell(event.impact),
                  std::string(testName(verdict.failed)),
                  calendar::escapeCell(verdict.detail, 2 * calendar::maxCellWidth)});
  }
  table.print(out, "  ");
}

}  // namespace

void printQueryReport(std::ostream& out, const QueryArguments& query,
                      const QueryExplanation& explanation) {
  out << "answer: " << (explanation.answer ? 1 : 0) << '\n';
  // Chosen by the match and not by the answer, so if the two ever disagree the report shows both.
  if (explanation.match) {
    printMatch(out, *explanation.match);
  } else {
    printPassedOver(out, explanation);
  }
  const QueryTime& moment = explanation.moment;
  out << "query: --at " << quotedEscaped(query.timeText) << " --currencies "
      << quotedEscaped(query.currencies) << " --importance " << quotedEscaped(query.importance)
      << " --before " << query.minutesBefore << " --after " << query.minutesAfter << '\n';
  out << "moment: " << formatDate(moment.year, moment.month, moment.day) << ' '
      << formatClock(moment.hour, moment.minute) << " (minute "
      << minuteOfDay(moment.hour, moment.minute) << ")\n";
  printCounts(out, explanation);
}

}  // namespace quillon::probe
