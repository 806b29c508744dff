#include "tools/quillon_probe/usage.h"

#include "tools/quillon_probe/calendar_source.h"
#include "tools/quillon_probe/text_table.h"

namespace quillon::probe {

void printUsage(std::ostream& out) {
  out << R"(Usage: quillon-probe [--json] [QUERY] FILE
       quillon-probe [--json] [QUERY] --fetch
       quillon-probe week [--json] WEEK FILE|-|--fetch
QUERY: --at TIME --currencies TEXT --importance LEVEL --before N --after M
WEEK:  --currencies TEXT --importance LEVEL --before N --after M [--at TIME]
       [--calendar-zone ZONE] [--terminal-zone ZONE] [--svg PICTURE]

Shows what the Quillon news filter reads from a calendar, with the library's own
extraction (parseCalendar), and, given a QUERY, what its query (isNearEvent) answers.

Input, exactly one:
  FILE                read the calendar from FILE; - reads standard input
  --fetch             download it from )"
      << calendarUrl() << R"(
                      with the library's own download code and rules: only a 2xx
                      answer with at least one event, whole, within the size limit
                      and two minutes, counts; standard error gets one line with
                      the HTTP status, and the library's message when it failed

Query, all five together:
  --at TIME           the moment, as the host writes it: "yyyy.mm.dd hh:mm", read by
                      byte position (fewer than 16 bytes read as all zeros)
  --currencies TEXT   currency codes of interest, e.g. EURUSD; an event's country
                      must occur in it
  --importance LEVEL  the least impact: Low, Medium or High (any other text lets no
                      event pass)
  --before N          the moment may lie up to N minutes before an event (N included)
  --after M           the moment may lie fewer than M minutes after an event
A value may also be joined to its option with '=', e.g. --before=15.

Output:
  (default)           the number of events, then one row per event: #, title,
                      country, date, time, impact (the texts as stored), y-m-d and
                      h:m (the numbers parsed from them) and minute of the day
                      (hour*60+minute). Backslashes, control bytes, line breaks and
                      bytes from 0x80 on are written escaped: \\ \t \n \r \xNN.
                      With a QUERY then: the moment as read, the answer (0 or 1) and
                      the first matching event, or, when none matches, the first test
                      each event near the moment failed, in the query's order: date,
                      currency, importance, window. Near: every event when the
                      calendar holds at most 20, else the events dated within a
                      day of the moment (only its own date when that is no date).
  --json              the same as one JSON object: "events", objects with the keys
                      title, country, date, time, impact, forecast, previous, year,
                      month, day, hour, minute; with a QUERY also "answer" (0 or 1),
                      "match" (the first matching event, or null) and "passedOver"
                      (objects with "number", the event's # counted from 1, "reason"
                      and "detail"). Each byte from 0x80 on is written as \u00XX
                      (read as Latin-1), so the output is ASCII.
  -h, --help          this text

The week command: when IsNearEvent answers 1, in the terminal's clock.
The library compares the moment the script passes with the calendar's times
as they stand, so a script in another zone must pass the calendar's clock.
  --calendar-zone ZONE  the zone the calendar's times are written in, an IANA
                      name such as America/New_York (default UTC)
  --terminal-zone ZONE  the zone of the terminal's (the broker's) clock, such
                      as Europe/Athens (default UTC)
  --at TIME           a moment of the terminal's clock, "yyyy.mm.dd hh:mm":
                      prints the text the script must pass for it and the answer
  --svg PICTURE       also writes the week as an SVG picture to PICTURE
Zones come from the system's database (/usr/share/zoneinfo, or $TZDIR); an
unknown name is an error. The week: whole days of the terminal's clock from
the first day holding a dated event or a blocked minute to the last, at least
seven (days are added at the end); the 31 calendar days holding the most
events when they spread further; the current week, Monday to Sunday, for a
calendar without dated events. Per day it prints the difference of the two
clocks, then each blocked window (the minutes at which IsNearEvent answers 1,
first to last, merged where windows overlap or touch), the texts the script
passes at its ends and the events behind it. A warning line names every
change of either zone's offset inside the week. --json gives the same as data:
"days" (with "offsets" and "windows"), "clockChanges" and "at".

Input: a FILE or standard input larger than the library's download limit is
refused. Table cells cut texts longer than )"
      << maxCellWidth << R"( characters and say so; --json
keeps them whole.

Exit status: 0 done; 1 the download failed (its message is on standard error)
or the output could not be written; 2 bad arguments or unreadable input; 3 the
explanation disagrees with the answer of isNearEvent (a fault in the probe).
)";
}

}  // namespace quillon::probe
