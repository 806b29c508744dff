/*
 * Holds the wording of the CSV import's refusals as one macro list, which yields nothing until it
 * is expanded with a macro for X. The import code names a row as a CalendarFailureKind and
 * supplies the values for the braces through FailureDetails: onLine, onDate and upTo, for
 * instance, go with {line}, {date} and {until}. A placeholder added to a message therefore needs
 * its value set wherever that failure is made.
 */
#pragma once
// The reasons a CSV import is refused, rows of the engine's failure table
// (calendar_failure.h) in the same form: X(name, group, message). Each names the line of the
// file it was found on ({line}), but for a file with no header at all.

#include "calendar/csv_columns.h"

// A message is usually a string literal, but csvUnknownColumn passes a string_view constant built
// from the field table, so X cannot join the message to another literal. That constant is fully
// qualified so that the list can be expanded in any namespace. The limits in the texts (1 MiB,
// 1,024 fields, 1,000 bytes) are plain words and do not follow a changed constant. In csvWeekApart
// {date} is the week's Sunday, while in the two rows before it, it is the event's own day.
#define QUILLON_CSV_FAILURES(X)                                                                   \
  X(csvEmpty, import, "empty (a CSV file starts with a header of its columns)")                   \
  X(csvQuoteNotClosed, import,                                                                    \
    "line {line}: not CSV (the quoted field that begins on this line is not closed before the "   \
    "end of the file)")                                                                           \
  X(csvTextAfterQuote, import,                                                                    \
    "line {line}: not CSV ('{text}' after a quoted field's closing '\"', where the separator or " \
    "the line's end must follow)")                                                                \
  X(csvRecordTooLarge, import,                                                                    \
    "line {line}: not CSV (a row of more than 1 MiB or 1,024 fields begins here: a quote left "   \
    "open?)")                                                                                     \
  X(csvUnknownColumn, import, ::quillon::calendar::csvUnknownColumnMessage)                       \
  X(csvColumnTwice, import, "line {line}: column '{text}' is named twice")                        \
  X(csvColumnsLacking, import, "line {line}: the header lacks {text}")                            \
  X(csvFieldCount, import, "line {line}: {count} fields, where the header names {text}")          \
  X(csvTextTooLong, import, "line {line}: {text} is longer than 1,000 bytes")                     \
  X(csvControlCharacter, import, "line {line}: {text} holds a control character")                 \
  X(csvMarkup, import,                                                                            \
    "line {line}: {text} holds '<' or ']]>', which a calendar text cannot carry")                 \
  X(csvNotDate, import, "line {line}: date '{text}' is not a date written YYYY-MM-DD")            \
  X(csvEmptyTitle, import, "line {line}: the title is empty")                                     \
  X(csvNotCurrency, import, "line {line}: currency '{text}' is not a currency code such as USD")  \
  X(csvNotTime, import,                                                                           \
    "line {line}: time '{text}' is not a time written HH:MM (24 h), nor empty for all day")       \
  X(csvWeekOutOfYears, import,                                                                    \
    "line {line}: {date} lies in a week that does not begin and end within the years 1 to 9999")  \
  X(csvWeekAfterNext, import,                                                                     \
    "line {line}: {date} lies in a week more than one week after today ({until})")                \
  X(csvWeekApart, import,                                                                         \
    "line {line}: the week of {date} came earlier in the file, apart from this row: a week's "    \
    "rows must stand together (sort the file by date)")
