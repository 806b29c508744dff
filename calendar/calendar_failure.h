#pragma once
// Every reason the engine gives for not keeping, moving, accepting or importing a calendar, one
// row each:
//   X(name, group, message)
// The message is one line; marks in braces are filled from the failure's details:
//   {byte} {other}  places in the document (bytes counted from 0)
//   {event}         the event it names: event 12 ("CPI m/m")
//   {text}          a text of the calendar or the input, escaped to one line
//   {date} {until}  dates, written YYYY-MM-DD or as the feed writes them
//   {count}         a number
//   {line}          a line of an imported file, counted from 1
// The enum and the messages come from these rows; a caller tells failures apart by their kind,
// never by their words. The groups keep the rules of a document apart from those of a feed's
// answer (the week it must hold) and of an import.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "calendar/csv_failures.h"

#define QUILLON_CALENDAR_FAILURES(X)                                                               \
  X(documentTooLarge, document, "larger than 8388608 bytes (8 MiB), the library's download limit") \
  X(noEventTag, document, "no <event> in the document")                                            \
  X(noRootElement, document, "no element is opened before the first <event> (at byte {byte})")     \
  X(cutInsideEvent, document,                                                                      \
    "the document ends inside the <event> at byte {byte}: it is cut short")                        \
  X(eventNotClosed, document,                                                                      \
    "the <event> at byte {byte} has no </event> before the next <event> (at byte {other})")        \
  X(rootNotClosed, document,                                                                       \
    "the root element <{text}> is not closed after the last </event>: the document is cut short")  \
  X(zeroByte, document, "a zero byte at byte {byte}, where the library stops reading")             \
  X(tooManyEvents, document, "more than 65,536 events, the most the library keeps ({count})")      \
  X(noDatedEvent, document,                                                                        \
    "no event has a real date (month 1-12, a day of that month, year 1-9999)")                     \
  X(currentWeekTooLarge, document,                                                                 \
    "the week of {date} alone would be over the library's limits (8388608 bytes, 65,536 "          \
    "events)")                                                                                     \
  X(noEntryOfWeek, document, "the archive holds no readable entry of the week of {date}")          \
  X(fieldOutsideElement, document,                                                                 \
    "{event} reads its {text} from outside its own element, so it cannot be served")               \
  X(timeNotFeedFormat, conversion,                                                                 \
    "{event} has the time '{text}', which the library reads as a time of day but which is not "    \
    "written as the feed writes one (h:mmam or h:mmpm), so it cannot be moved to the terminal's "  \
    "clock")                                                                                       \
  X(placeOutsideElement, conversion,                                                               \
    "{event} reads its date or time from outside its own element, so it cannot be moved to the "   \
    "terminal's clock")                                                                            \
  X(pastZoneList, conversion,                                                                      \
    "{event} on {date} lies after {until}, the last change the system's zone database lists "      \
    "for {text}")                                                                                  \
  X(movedOutOfYears, conversion, "{event} on {date} moves out of the years 1 to 9999")             \
  X(undatedEvent, answer,                                                                          \
    "{event} has the date '{text}', which the library does not read as a date (MM-DD-YYYY, a "     \
    "real day of the years 1 to 9999)")                                                            \
  X(otherWeek, answer, "the feed answered {date} to {until}, not this week")                       \
  X(weekOutOfYears, import,                                                                        \
    "{event} on {date} lies in a week that does not begin and end within the years 1 to 9999")     \
  X(weekAfterNext, import,                                                                         \
    "{event} on {date} lies in a week more than one week after today ({until})")                   \
  X(tooManyWeekEvents, import, "more than 65,536 events in the week of {date}")                    \
  X(weekTooLarge, import, "the events of the week of {date} take more than 8 MiB")                 \
  X(textNotWritable, import,                                                                       \
    "{event}: its {text} cannot be written so that the library reads it back unchanged")           \
  QUILLON_CSV_FAILURES(X)

namespace quillon::calendar {

enum class CalendarFailureKind {
#define QUILLON_CALENDAR_FAILURE_ENUMERATOR(name, group, message) name,
  QUILLON_CALENDAR_FAILURES(QUILLON_CALENDAR_FAILURE_ENUMERATOR)
#undef QUILLON_CALENDAR_FAILURE_ENUMERATOR
};

// What a rule judges: a document (any calendar text), the move of its times between clocks, a
// feed's answer (the week it must hold), or an import.
enum class FailureGroup { document, conversion, answer, import };

// What fills a message's marks; each setter gives the details back, so they chain.
struct FailureDetails {
  std::optional<std::size_t> byte, other;
  std::optional<std::size_t> event;  // counted from 1
  std::string eventTitle;            // as the library read it
  std::string text;                  // raw bytes: escaped when written in
  std::string date, until;
  std::optional<std::size_t> count;
  std::optional<std::size_t> line;  // of an imported file, counted from 1

  FailureDetails& atByte(std::size_t value) { return byte = value, *this; }
  FailureDetails& andByte(std::size_t value) { return other = value, *this; }
  FailureDetails& ofEvent(std::size_t number, std::string_view title) {
    event = number;
    eventTitle = std::string(title);
    return *this;
  }
  FailureDetails& withText(std::string_view value) { return text = std::string(value), *this; }
  FailureDetails& onDate(std::string value) { return date = std::move(value), *this; }
  FailureDetails& upTo(std::string value) { return until = std::move(value), *this; }
  FailureDetails& counting(std::size_t value) { return count = value, *this; }
  FailureDetails& onLine(std::size_t value) { return line = value, *this; }
};

struct CalendarFailure {
  CalendarFailureKind kind{};
  FailureDetails details;

  FailureGroup group() const;
  // The kind's name as in the table ("otherWeek"), and the group's ("answer").
  std::string_view kindName() const;
  std::string_view groupName() const;
  // One line, with its marks filled in.
  std::string message() const;
  // Where known: the event it names (counted from 1) and the byte it points at.
  std::optional<std::size_t> event() const { return details.event; }
  std::optional<std::size_t> byte() const { return details.byte; }
  // The line of an imported file it names, where known.
  std::optional<std::size_t> line() const { return details.line; }
};

inline CalendarFailure failure(CalendarFailureKind kind, FailureDetails details = {}) {
  return {kind, std::move(details)};
}

// The rows' message templates, in the order of the kinds.
inline constexpr std::array calendarFailureTemplates = {
#define QUILLON_CALENDAR_FAILURE_TEMPLATE(name, group, message) std::string_view(message),
    QUILLON_CALENDAR_FAILURES(QUILLON_CALENDAR_FAILURE_TEMPLATE)
#undef QUILLON_CALENDAR_FAILURE_TEMPLATE
};

}  // namespace quillon::calendar
