#include "tools/quillon_probe/event_table.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "newsfilter/calendar_fields.h"

#include "newsfilter/news_query.h"
#include "tools/quillon_probe/record_text.h"
#include "tools/quillon_probe/text_table.h"

namespace quillon::probe {

namespace {

// The table leaves out the texts the query never reads and the numbers as they are: the
// numbers come as a date, a clock time and the minute of the day.
constexpr std::array<std::string_view, 2> textsLeftOut = {"forecast", "previous"};

constexpr bool inTable(std::string_view name) {
  for (const std::string_view left : textsLeftOut) {
    if (left == name) return false;
  }
  return true;
}

static_assert(textFieldIndex(textsLeftOut[0]) < calendarTexts.size() &&
                  textFieldIndex(textsLeftOut[1]) < calendarTexts.size(),
              "the texts left out are fields");

}  // namespace

void printEventTable(std::ostream& out, const EventList& events) {
  using Align = TextTable::Align;
  std::vector<Align> columns = {Align::right};
  std::vector<std::string> heading = {"#"};
  for (const CalendarTextField& field : calendarTexts) {
    if (!inTable(field.name)) continue;
    columns.push_back(Align::left);
    heading.emplace_back(field.name);
  }
  columns.insert(columns.end(), {Align::left, Align::left, Align::right});
  heading.insert(heading.end(), {"y-m-d", "h:m", "minute"});
  TextTable table(std::move(columns));
  table.addRow(std::move(heading));
  std::size_t number = 0;
  for (const CalendarEvent& event : events) {
    std::vector<std::string> row = {std::to_string(++number)};
    for (const CalendarTextField& field : calendarTexts) {
      if (inTable(field.name)) row.push_back(escapeCell(event.*field.member));
    }
    row.insert(row.end(), {formatDate(event.year, event.month, event.day),
                           formatClock(event.hour, event.minute),
                           std::to_string(minuteOfDay(event.hour, event.minute))});
    table.addRow(std::move(row));
  }
  out << events.size() << (events.size() == 1 ? " event\n" : " events\n");
  if (!events.empty()) table.print(out);
}

}  // namespace quillon::probe
