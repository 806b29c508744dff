#include "tools/quillon_probe/event_table.h"

#include <string>

#include "newsfilter/news_query.h"
#include "tools/quillon_probe/record_text.h"
#include "tools/quillon_probe/text_table.h"

namespace quillon::probe {

void printEventTable(std::ostream& out, const EventList& events) {
  using Align = TextTable::Align;
  TextTable table({Align::right, Align::left, Align::left, Align::left, Align::left, Align::left,
                   Align::left, Align::left, Align::right});
  table.addRow({"#", "title", "country", "date", "time", "impact", "y-m-d", "h:m", "minute"});
  std::size_t number = 0;
  for (const CalendarEvent& event : events) {
    table.addRow({std::to_string(++number), escapeCell(event.title), escapeCell(event.country),
                  escapeCell(event.date), escapeCell(event.time), escapeCell(event.impact),
                  formatDate(event.year, event.month, event.day),
                  formatClock(event.hour, event.minute),
                  std::to_string(minuteOfDay(event.hour, event.minute))});
  }
  out << events.size() << (events.size() == 1 ? " event\n" : " events\n");
  if (!events.empty()) table.print(out);
}

}  // namespace quillon::probe
