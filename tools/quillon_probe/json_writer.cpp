/*
 * Writes the probe's JSON by hand: the verdict's members, the events and, given an explanation,
 * the query's answer. A list's separator starts as its opening text and turns into a comma after
 * the first element, so no comma is left at the end. Calendar texts go through jsonString, which
 * adds the quotes; numbers are written as they are.
 */
#include "tools/quillon_probe/json_writer.h"

#include "newsfilter/calendar_fields.h"
#include "tools/quillon_probe/library_verdict.h"

namespace quillon::probe {

void writeEventJson(std::ostream& out, const CalendarEvent& event, std::string_view more) {
  // The first text field writes the brace, so calendarTexts must not be empty; the number loop
  // relies on that too and starts with a comma.
  const char* separator = "{";
  for (const CalendarTextField& field : calendarTexts) {
    out << separator << jsonString(field.name) << ": " << jsonString(event.*field.member);
    separator = ", ";
  }
  for (const CalendarNumberField& field : calendarNumbers) {
    out << separator << jsonString(field.name) << ": " << event.*field.member;
  }
  // Written unescaped, so it must be valid JSON members that bring their own leading comma.
  out << more << '}';
}

namespace {

void writeQuery(std::ostream& out, const QueryExplanation& explanation) {
  out << ",\n\"answer\": " << (explanation.answer ? 1 : 0) << ",\n\"match\": ";
  if (explanation.match) {
    writeEventJson(out, *explanation.match->event);
  } else {
    out << "null";
  }
  out << ",\n\"passedOver\": [";
  const char* separator = "\n  ";
  for (const EventVerdict& verdict : explanation.passedOver) {
    out << separator << "{\"number\": " << verdict.number
        << ", \"reason\": " << jsonString(testName(verdict.failed))
        << ", \"detail\": " << jsonString(verdict.detail) << '}';
    separator = ",\n  ";
  }
  out << (explanation.passedOver.empty() ? "]" : "\n]");
}

}  // namespace

std::string jsonString(std::string_view bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : bytes) {
    // A plain char may be negative from 0x80 on, which would spoil the range test and the index
    // into hex.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        // Goes on to the next byte, past the general case after the switch.
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (byte < 0x20 || byte >= 0x80) {
      out += "\\u00";
      out += hex[byte >> 4];
      out += hex[byte & 0xf];
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

void writeJson(std::ostream& out, const EventList& events, const QueryExplanation* explanation) {
  out << '{' << verdictJsonMembers(verdictOn(events)) << ",\n\"events\": [";
  const char* separator = "\n  ";
  for (const CalendarEvent& event : events) {
    out << separator;
    writeEventJson(out, event);
    separator = ",\n  ";
  }
  out << (events.empty() ? "]" : "\n]");
  // These members begin with their own comma, so they can follow the closed list directly.
  if (explanation != nullptr) writeQuery(out, *explanation);
  out << "}\n";
}

}  // namespace quillon::probe
