/*
 * Lays the events out as a text table, one row each. Heading, alignments and cells all follow
 * calendarTexts in its own order, between a leading number and three trailing columns, so a field
 * added there gets its column here without further change.
 */
#include "tools/quillon_probe/event_table.h"

#include <string>
#include <utility>
#include <vector>

#include "newsfilter/calendar_fields.h"
#include "newsfilter/news_query.h"
#include "tools/quillon_probe/record_text.h"
#include "tools/quillon_probe/shown_text.h"
#include "tools/quillon_probe/text_table.h"

namespace quillon::probe {

std::vector<std::string> eventTableHeading() {
  std::vector<std::string> heading = {"#"};
  for (const CalendarTextField& field : calendarTexts) heading.emplace_back(field.name);
  heading.insert(heading.end(), {"y-m-d", "h:m", "minute"});
  return heading;
}

void printEventTable(std::ostream& out, const EventList& events) {
  using Align = TextTable::Align;
  // Number, texts, then date, clock and minute: the count and order must match the heading and the
  // rows added below.
  std::vector<Align> columns(1 + calendarTexts.size(), Align::left);
  columns.front() = Align::right;
  columns.insert(columns.end(), {Align::left, Align::left, Align::right});
  TextTable table(std::move(columns));
  table.addRow(eventTableHeading());
  std::size_t number = 0;
  for (const CalendarEvent& event : events) {
    std::vector<std::string> row = {std::to_string(++number)};
    for (const CalendarTextField& field : calendarTexts) {
      row.push_back(shownCell(event.*field.member));
    }
    row.insert(row.end(), {formatDate(event.year, event.month, event.day),
                           formatClock(event.hour, event.minute),
                           std::to_string(minuteOfDay(event.hour, event.minute))});
    table.addRow(std::move(row));
  }
  // The heading row is already in the table, so an empty list must be tested for here to print
  // nothing.
  if (!events.empty()) table.print(out);
}

}  // namespace quillon::probe
