/*
 * Turns a failure's kind and details into its group, its names and a one-line message. The tables
 * here and the message templates expand from the same macro rows as the enum, so the kind's
 * numeric value indexes them all. The message is built on each call by copying the template and
 * replacing its marks from the details; nothing is cached or changed.
 */
#include "calendar/calendar_failure.h"

#include "calendar/shown_bytes.h"

namespace quillon::calendar {

namespace {

constexpr FailureGroup groups[] = {
#define QUILLON_CALENDAR_FAILURE_GROUP(name, group, message) FailureGroup::group,
    QUILLON_CALENDAR_FAILURES(QUILLON_CALENDAR_FAILURE_GROUP)
#undef QUILLON_CALENDAR_FAILURE_GROUP
};

constexpr std::string_view kindNames[] = {
#define QUILLON_CALENDAR_FAILURE_NAME(name, group, message) #name,
    QUILLON_CALENDAR_FAILURES(QUILLON_CALENDAR_FAILURE_NAME)
#undef QUILLON_CALENDAR_FAILURE_NAME
};

// "65,536"
std::string withThousands(std::size_t value) {
  std::string digits = std::to_string(value);
  // Works from the right, so a comma already inserted never shifts the places still to come:
  // 1234567 becomes 1234,567 and then 1,234,567.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

std::string numberOr(const std::optional<std::size_t>& value) {
  return value ? std::to_string(*value) : std::string("?");
}

// event 12 ("CPI m/m")
std::string eventText(const FailureDetails& details) {
  std::string text = "event " + numberOr(details.event);
  if (!details.eventTitle.empty()) text += " (\"" + escapeCell(details.eventTitle, 40) + "\")";
  return text;
}

std::string markValue(std::string_view mark, const FailureDetails& details) {
  if (mark == "byte") return numberOr(details.byte);
  if (mark == "other") return numberOr(details.other);
  if (mark == "event") return eventText(details);
  if (mark == "text") return escapeCell(details.text, 60);
  // An unset date adds nothing to the message, whereas an unset number shows as "?".
  if (mark == "date") return details.date;
  if (mark == "until") return details.until;
  if (mark == "count") return details.count ? withThousands(*details.count) : "?";
  if (mark == "line") return numberOr(details.line);
  // A mark not listed above goes back in with its braces, so a new mark in a row needs a branch
  // here.
  return "{" + std::string(mark) + "}";
}

}  // namespace

// The kind is not range-checked, so it must be one of the enumerators.
FailureGroup CalendarFailure::group() const { return groups[static_cast<std::size_t>(kind)]; }

std::string_view CalendarFailure::kindName() const {
  return kindNames[static_cast<std::size_t>(kind)];
}

std::string_view CalendarFailure::groupName() const {
  switch (group()) {
    case FailureGroup::document:
      return "document";
    case FailureGroup::conversion:
      return "conversion";
    case FailureGroup::answer:
      return "answer";
    case FailureGroup::import:
      return "import";
  }
  return "document";
}

std::string CalendarFailure::message() const {
  const std::string_view form = calendarFailureTemplates[static_cast<std::size_t>(kind)];
  std::string out;
  std::size_t at = 0;
  while (at < form.size()) {
    const std::size_t open = form.find('{', at);
    const std::size_t close = open == std::string_view::npos ? open : form.find('}', open);
    // With no complete mark left, the rest is copied as it stands, including a "{" that is never
    // closed.
    if (close == std::string_view::npos) {
      out.append(form.substr(at));
      break;
    }
    out.append(form.substr(at, open - at));
    // The value goes straight to the output and is not scanned again, so braces inside a
    // calendar's text are not taken for marks.
    out += markValue(form.substr(open + 1, close - open - 1), details);
    at = close + 1;
  }
  return out;
}

}  // namespace quillon::calendar
