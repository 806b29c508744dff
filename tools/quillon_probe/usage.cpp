/*
 * Writes the probe's whole help text to a stream in one chained expression. Most of it is fixed
 * prose in raw string literals, laid out by hand. The calendar's address, the event limit, the
 * cell width and the field names are inserted from the constants, function and tables that define
 * them, so those parts of the help change along with the code. namesOf joins the field names of a
 * table, and its result goes into the descriptions that entry breaks into lines; the options whose
 * text depends on such a table are therefore wrapped at run time instead of by hand.
 */
#include "tools/quillon_probe/usage.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "newsfilter/calendar_event.h"
#include "newsfilter/calendar_fields.h"
#include "tools/quillon_probe/calendar_source.h"
#include "tools/quillon_probe/text_table.h"

namespace quillon::probe {

namespace {

// "title, country, date, ...": the names of a table of fields, in its order.
template <typename Fields>
std::string namesOf(const Fields& fields) {
  // Works for any range whose elements have a name that can be appended to a string, which lets
  // the text table and the number table share it. An empty table gives an empty string.
  std::string names;
  for (const auto& field : fields) {
    // The separator goes in front of each name after the first, so the list neither starts nor
    // ends with a comma and the caller can continue the sentence directly behind it.
    if (!names.empty()) names += ", ";
    names += field.name;
  }
  return names;
}

// One option of the help: its label, then `text` in the right column, in lines of at most 80
// characters broken at blanks.
std::string entry(std::string_view label, std::string_view text) {
  // The raw literals in printUsage indent their option texts by hand to this same column. Changing
  // it here alone would put the wrapped entries out of line with the options around them.
  constexpr std::size_t column = 22;
  // Counts the whole line including the left column, which leaves 80 - 22 = 58 characters of text
  // per line.
  constexpr std::size_t width = 80;
  std::string out(label);
  // Pads the label to the text column: "  --events" has 10 characters and gets 12 blanks. resize
  // would also cut a label longer than 22 characters, and one of exactly 22 would touch its text,
  // so labels have to stay shorter.
  out.resize(column, ' ');
  // Holds the words of the current line until it is known to be full. Throughout the loop, out
  // ends exactly at the text column, ready to receive this line.
  std::string line;
  std::size_t at = 0;
  while (at < text.size()) {
    // After the last blank, find returns npos; min turns that into the text's end, so the last
    // word is taken like the others and blank - at stays its true length.
    const std::size_t blank = std::min(text.find(' ', at), text.size());
    const std::string_view word = text.substr(at, blank - at);
    // The 1 is the blank that would join the word to the line. With 50 characters in the line, a
    // word of 7 gives 22 + 50 + 1 + 7 = 80 and still fits, while a word of 8 gives 81 and moves to
    // the next line. The test for an empty line lets a word of more than 58 characters stand alone
    // and run over the width, rather than first writing out a line with nothing in it.
    if (!line.empty() && column + line.size() + 1 + word.size() > width) {
      // The joining blank has not been added yet, so a finished line ends without one. The new
      // line is indented at once, which restores the position out must have before the next line
      // is appended.
      out += line + "\n" + std::string(column, ' ');
      line.clear();
    }
    // Added only between words of the same line, so a line that has just been started begins
    // exactly at the text column.
    if (!line.empty()) line += ' ';
    line += word;
    // Steps over the blank. After the last word this is one past the text's size, which ends the
    // loop.
    at = blank + 1;
  }
  // The last line is still waiting in line and is written here, whether or not it is full. An
  // empty text skips the loop and leaves just the padded label and the line break.
  return out + line + "\n";
}

}  // namespace

// Two kinds of string are mixed here, with different rules for editing. In the raw literals, line
// breaks, blanks and backslashes are printed exactly as typed, and a closing parenthesis directly
// followed by a double quote would end the literal early. The arguments of entry are ordinary
// literals: quotes and backslashes need escaping, so four backslashes in the source print as two,
// and adjacent pieces are joined without a blank, so each piece must carry the blank that
// separates it from the next.
void printUsage(std::ostream& out) {
  // Where a value is inserted, the literals on both sides supply the spacing. The one after
  // calendarUrl() opens with a line break because the address ends its line, whereas the numbers
  // stand in the middle of hand-broken lines, whose length therefore varies with the number of
  // digits. The literal after the last entry starts straight with its option, since entry has
  // already ended the line. Nothing is returned and the stream's state is not examined, so a
  // caller that needs to know whether the text was written must test out afterwards.
  out << R"(Usage: quillon-probe [--json] [QUERY [--events]] FILE
       quillon-probe [--json] [QUERY [--events]] --fetch
       quillon-probe week [--json] WEEK FILE|-|--fetch
       quillon-probe check [--json] FILE|-
       quillon-probe publish [--calendar-zone ZONE --terminal-zone ZONE] FILE...
       quillon-probe --version
QUERY: --at TIME --currencies TEXT --importance LEVEL --before N --after M
WEEK:  --currencies TEXT --importance LEVEL --before N --after M [--at TIME]
       [--calendar-zone ZONE] [--terminal-zone ZONE] [--svg PICTURE]
ZONE:  an IANA name (America/New_York) or UTC, optionally shifted by a fixed
       +HH:MM or -HH:MM: America/New_York+07:00 is New York's clock plus seven
       hours (its midnight is 17:00 in New York), UTC+02:00 a fixed offset

Shows what the Quillon news filter reads from a calendar, with the library's own
extraction (parseCalendar), and, given a QUERY, what its query (isNearEvent) answers.

Input, exactly one:
  FILE                read the calendar from FILE; - reads standard input
  --fetch             download it from )"
      << calendarUrl() << R"(
                      with the library's own download code and rules: only a
                      200 answer, whole, within the size limit and two minutes,
                      counts; standard error gets one line with the HTTP status
                      and, when the body came whole, its size

The first line says whether the library would keep the calendar as its week, as
a refresh judges a download: "kept: N events", or "rejected: MESSAGE" with the
message the library shows: "The calendar held no events." for a body without an
<event>, "Read file failed." for a FILE over the download limit, the download's
own message for --fetch. A rejected calendar gives nothing more, and exit status
1: the library would go on with the week it knew before.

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
)"
      << entry("  (default)",
               "after the verdict, one row per event: #, the texts " + namesOf(calendarTexts) +
                   " as a person reads them (the five XML entities such as &amp; decoded), then "
                   "y-m-d and h:m (the numbers parsed from the date and time) and minute (of the "
                   "day, hour*60+minute). Backslashes, control bytes, line breaks and bytes from "
                   "0x80 on are written escaped: \\\\ \\t \\n \\r \\xNN. With a QUERY, instead: "
                   "the answer (0 or 1), with the first matching event or, when none matches, the "
                   "first test each event near the moment failed, in the query's order: date, "
                   "currency, importance, window; then the query, the moment as read and the "
                   "counts. Near: every event when the calendar holds at most 20, else the events "
                   "dated within a day of the moment (only its own date when that is no date).")
      << entry("  --events", "with a QUERY, the rows of the events after the answer too")
      << entry("  --json",
               "the same as one JSON object: \"keep\" and \"reason\" (the verdict: a "
               "rejection has nothing more), \"events\", objects with the keys " +
                   namesOf(calendarTexts) + ", " + namesOf(calendarNumbers) +
                   " (the texts as the library stored them, bytes and all); with a QUERY also "
                   "\"answer\" (0 or 1), \"match\" (the first matching event, or null) and "
                   "\"passedOver\" (objects with \"number\", the event's # counted from 1, "
                   "\"reason\" and \"detail\"). Each byte from 0x80 on is written as \\u00XX "
                   "(read as Latin-1), so the output is ASCII.")
      << R"(  -h, --help          this text

The week command: when IsNearEvent answers 1, in the terminal's clock.
The library compares the moment the script passes with the calendar's times
as they stand, so a script in another zone must pass the calendar's clock.
  --calendar-zone ZONE  the clock the calendar's times are written in, such as
                      America/New_York (default UTC)
  --terminal-zone ZONE  the terminal's (the broker's) clock, such as
                      Europe/Athens or America/New_York+07:00 (default UTC)
  --at TIME           a moment of the terminal's clock, "yyyy.mm.dd hh:mm":
                      prints the text the script must pass for it and the answer
  --svg PICTURE       also writes the week as an SVG picture to PICTURE: a
                      regular file is replaced whole (written beside it, then
                      renamed over it), never through a symbolic link; a
                      device or a pipe (or a link to one, /dev/stdout) is
                      written as a stream; - writes the picture alone to
                      standard output
Zones come from the system's zone database (/usr/share/zoneinfo), read by the
date library; an unknown name or a bad shift is an error, and so is a week past
the last change the database lists for a zone that keeps changing (2037).
The week, after the verdict line: whole days of the terminal's clock from the
first day holding a dated event or a blocked minute to the last, both included,
at least seven (days are added at the end): a calendar's Monday to Sunday
usually spreads over eight days of a terminal hours away. The 31 calendar days
holding the most events when they spread further; the current week, Monday to
Sunday, for a calendar without dated events. Per day it prints the difference
of the two clocks, then each blocked window (the minutes at which IsNearEvent
answers 1, first to last, merged where windows overlap or touch), the texts the
script passes at its ends and the events behind it, their texts as a person
reads them. A warning line names every change of either zone's offset inside
the week. --json gives the same as data: "keep" and "reason", "days" (with
"offsets" and "windows"), "clockChanges" and "at".

The check command: whether a calendar document may be kept, as the calendar
relay judges every document before it keeps or serves it. It is kept when it
is at most the library's download limit, holds no zero byte, is whole (an
element opened before the first <event> is closed after the last </event>,
and every <event> has its </event> before the next <event>: a body cut short
anywhere never passes; odd text inside a field is no reason to refuse), holds
at most the )"
      << maxCalendarEvents << R"( events the library keeps, and at least one event
whose date, as the library reads it, is a real date. Prints "kept: N events (D
dated) from YYYY-MM-DD to YYYY-MM-DD" or "rejected: REASON". --json gives one
object: "keep", "reason" (empty when kept), "events", "datedEvents",
"firstDate", "lastDate" (the earliest and latest real event dates, or null)
and "eventList" (each event as the calendar view's JSON writes it, with
"clockTime": whether its time is written as the feed writes one, h:mmam or
h:mmpm, on a real date).

The publish command: the document the relay serves, on standard output, from
weekly documents given oldest first, the last being the current week. Each
must pass check. The document is the last FILE's bytes before its first
<event>, the events of every FILE in the order given (each FILE's bytes from
its first <event> to its last </event>), then the last FILE's bytes after its
last </event>: one FILE without zones comes back byte for byte. The oldest
FILEs are left out, whole, until the document holds at most the library's
limits; when the current week alone does not fit, nothing is written.
  --calendar-zone ZONE --terminal-zone ZONE  (both or neither) move each event
                      with a clock time (h:mmam or h:mmpm on a real date) from
                      the calendar's clock to the terminal's: the ten bytes
                      of its date text that the library reads are rewritten
                      MM-DD-YYYY and its time text h:mmam or h:mmpm, in place
                      (inside its CDATA section when it has one);
                      every other byte stays. "All Day", "Tentative" and empty
                      times keep their texts. A time the calendar's clock skips
                      or repeats is read with the offset in force before the
                      change: a skipped 2:30am is read as 3:30am, a repeated
                      1:30am as its first occurrence (as Python's zoneinfo with
                      fold=0). An event the library reads at a time of day that
                      cannot be moved (a time not written h:mmam or h:mmpm, a
                      date or time read from outside its own element, a moment
                      past the zone database's last listed change) fails the
                      command, so no event is ever served in the wrong clock.
Standard error then gets one line of JSON: "events", "bytes", "files" (each
with "file", "events" and "included") and "example" (the first event moved
in the current week: "calendarZone", "terminalZone", "calendar" and
"terminal" as YYYY-MM-DD HH:MM, "title"; null without zones or such an event).

Input: a FILE or standard input larger than the library's download limit is
rejected (check rejects it too). Table cells cut texts longer than )"
      << calendar::maxCellWidth << R"( characters and
say so; --json keeps them whole.

Exit status: 0 done (check: kept); 1 the library would reject the calendar (the
line says why; for --fetch the download's status is on standard error), check
rejected the document, publish could not use a FILE (one line names it and
why), the week lies past the zone database's list, or the output could not be
written; 2 bad arguments (an --svg PICTURE that is a link to a file, say) or
unreadable input; 3 the explanation disagrees with the answer of isNearEvent (a
fault in the probe).
)";
}

}  // namespace quillon::probe
