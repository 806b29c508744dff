// The publishing reader: the served document joined from the archive's entries of the weeks
// the relay chose (calendar/served_document.h), checked whole, and the picture of the week the
// page shows, drawn from the served document itself, in the terminal's clock.
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "calendar/event_fields.h"
#include "calendar/limits.h"
#include "calendar/served_document.h"
#include "calendar/time_zone.h"
#include "calendar/week_documents.h"
#include "relay/archive_names.h"
#include "relay/reader_modes.h"
#include "relay/reader_output.h"
#include "tools/quillon_probe/blocked_week.h"
#include "tools/quillon_probe/clock_pair.h"
#include "tools/quillon_probe/week_svg.h"
#include "tools/quillon_probe/week_text.h"

namespace quillon::relay {

namespace {

using calendar::CheckedCalendar;
using calendar::Day;

// The plan's role words match exactly, capitals included; any other word gives nothing, which
// readPlan turns into a refusal of the whole plan.
std::optional<calendar::WeekRole> roleNamed(std::string_view name) {
  if (name == "history") return calendar::WeekRole::history;
  if (name == "current") return calendar::WeekRole::current;
  if (name == "next") return calendar::WeekRole::next;
  return std::nullopt;
}

// The inverse of roleNamed: the facts sent with the document name a week's role by the same word
// the plan used.
std::string_view roleName(calendar::WeekRole role) {
  switch (role) {
    case calendar::WeekRole::history:
      return "history";
    case calendar::WeekRole::current:
      return "current";
    case calendar::WeekRole::next:
      return "next";
  }
  // Only a value outside the three enumerators gets here, which a C++ enum can hold, and the
  // function must still return something.
  return "history";
}

// Gives a usable zone or does not return: the text load leaves in error becomes the Failure.
calendar::TimeZone zoneNamed(const std::string& text) {
  std::string error;
  std::optional<calendar::TimeZone> zone = calendar::TimeZone::load(text, error);
  if (!zone) throw Failure(error);
  return std::move(*zone);
}

// The weeks keep the request's order, while the entry names are keyed by Sunday, so two plan rows
// of one Sunday would share a single list.
struct Plan {
  std::vector<calendar::ServedWeekPlan> weeks;
  std::map<Day, std::vector<std::string>> entries;
};

// A week {"sunday": S, "role": "current", "entries": ["a", "b"]} becomes one row of weeks and the
// list a, b under S, in that order.
Plan readPlan(const JsonValue& json) {
  Plan plan;
  const JsonValue::Array* weeks = json["weeks"].items();
  // An empty list passes this test: the loop then does nothing and the plan has no weeks.
  if (weeks == nullptr) throw Failure("the plan names no weeks");
  for (const JsonValue& week : *weeks) {
    const std::optional<Day> sunday = calendar::dayFromName(week.text("sunday"));
    const std::optional<calendar::WeekRole> role = roleNamed(week.text("role"));
    // One unreadable week refuses the plan, so no document goes out with a planned week silently
    // left out.
    if (!sunday || !role) throw Failure("the plan's week is not one");
    plan.weeks.push_back({*sunday, *role});
    // Entries are optional, and a name that is not a string is passed over, unlike a bad Sunday or
    // role.
    if (const JsonValue::Array* names = week["entries"].items()) {
      for (const JsonValue& name : *names) {
        if (const std::string* text = name.string()) plan.entries[*sunday].push_back(*text);
      }
    }
  }
  return plan;
}

// The served events dated from `from` to `to`, as a document of their own.
CheckedCalendar eventsBetween(const CheckedCalendar& served, Day from, Day to) {
  // The served document's own head, separators and tail go around the chosen events, so the part
  // is built from the same text the reader serves.
  calendar::DocumentBuilder builder(calendar::headOf(served));
  for (std::size_t index = 0; index < served.checked.size(); ++index) {
    const calendar::CheckedEvent& event = served.checked[index];
    // An undated event has no day to compare, so it is left out before its day is asked for.
    if (!event.dated) continue;
    const Day day = calendar::eventDay(event);
    // Both ends count: from the 5th to the 11th takes seven days, and a range whose end lies
    // before its start takes none.
    if (day >= from && day <= to) {
      builder.addEvent(calendar::separatorBefore(served, index),
                       calendar::elementOf(served, index));
    }
  }
  // Without events there is nothing to check; drawPicture looks at keep and goes without a
  // picture.
  if (builder.events() == 0) return {};
  return calendar::checkCalendar(std::move(builder).finish(calendar::tailOf(served)));
}

// The page's picture: the week's blocked windows for every currency served, Medium and High
// impact, 30 minutes before to 15 after, in the clock the document is served in.
std::optional<std::string> drawPicture(const CheckedCalendar& served, const JsonValue& asked) {
  const std::optional<Day> from = calendar::dayFromName(asked.text("from"));
  const std::optional<Day> to = calendar::dayFromName(asked.text("to"));
  // A missing or unreadable day costs only the picture, not the document, whose frame is already
  // written.
  if (!from || !to) return std::nullopt;
  const CheckedCalendar shown = eventsBetween(served, *from, *to);
  if (!shown.keep) return std::nullopt;
  // The set drops repeats and sorts, so events of USD, EUR and USD give the query "EURUSD", the
  // codes joined without a separator.
  std::set<std::string> countries;
  for (const CalendarEvent& event : shown.events) countries.emplace(event.country);
  probe::WeekQuery query;
  for (const std::string& country : countries) query.currencies += country;
  if (query.currencies.empty()) query.currencies = "-";
  query.importance = "Medium";
  query.minutesBefore = 30;
  query.minutesAfter = 15;
  // Without a clock in the request the picture uses UTC. A clock that cannot be loaded throws
  // outside the try below, so it is not taken for a fault of the drawing.
  const calendar::TimeZone clock = zoneNamed(asked.text("clock", "UTC"));
  // The events' times and the picture's are in one clock, so both halves of the pair are the same
  // zone.
  const probe::ClockPair clocks(clock, clock);
  try {
    const probe::BlockedWeek week =
        probe::computeBlockedWeek(shown.events, query, clocks, asked.integerAt("now").value_or(0));
    const probe::WeekView view{shown.events, query, clocks, week, nullptr};
    probe::WeekSvgOptions options;
    options.hoverHint = false;
    options.clocksText = asked.text("clocks");
    std::ostringstream picture;
    probe::writeWeekSvg(picture, view, options);
    return picture.str();
  } catch (const std::logic_error&) {
    return std::nullopt;  // a fault of the picture's own: the page goes without it
  }
}

}  // namespace

// Nothing returned means success, with the document's frame written; a value is the failure for
// the caller to send, and then no frame has been written. Calendars used from `fresh` are moved
// out of it, so the caller cannot read them from its map afterwards.
std::optional<JsonValue> writeServedDocument(const JsonValue& request, const Directory& archive,
                                             std::map<calendar::Day, CheckedCalendar>* fresh) {
  Plan plan = readPlan(request);
  std::optional<calendar::TimeZone> calendarZone, terminalZone;
  std::optional<calendar::ConversionZones> zones;
  // Without a zones object both zones stay unset: serveWeeks is given none, and the facts carry no
  // conversion example.
  if (const JsonValue& given = request["zones"]; given.isObject()) {
    calendarZone = zoneNamed(given.text("calendar"));
    terminalZone = zoneNamed(given.text("terminal"));
    zones.emplace(calendar::ConversionZones{*calendarZone, *terminalZone});
  }
  // A week the plan names without any entry, nor a fresh one, is not there to serve (next week
  // before the feed gave it).
  if (fresh != nullptr) {
    // Only a week in the role of next is dropped. A current or history week just as empty stays in
    // the plan, so serveWeeks decides what its absence means.
    std::erase_if(plan.weeks, [&](const calendar::ServedWeekPlan& week) {
      return week.role == calendar::WeekRole::next && plan.entries[week.sunday].empty() &&
             !fresh->contains(week.sunday);
    });
  }

  // The loader below fills this while serveWeeks runs, so it is moved out only after that call,
  // into the failure or into the document's facts.
  JsonValue problems = JsonValue::object();
  const calendar::WeekLoader load = [&](const calendar::ServedWeekPlan& week) {
    calendar::WeekEntries entries;
    const std::string freshName = fetchedEntryName(week.sunday);
    const auto freshEntry =
        fresh != nullptr ? fresh->find(week.sunday) : std::map<Day, CheckedCalendar>::iterator{};
    // The null test comes first, so the placeholder iterator made when there is no fresh map is
    // never compared or followed.
    const bool hasFresh = fresh != nullptr && freshEntry != fresh->end();
    for (const std::string& name : plan.entries[week.sunday]) {
      if (hasFresh && name == freshName) continue;  // the fresh copy replaces it
      std::optional<LoadedEntry> entry = loadEntry(archive, name);
      // An entry that loadEntry gives nothing for is passed over without a note; one that loads
      // but fails its check is noted under its name, and the week's other entries are still used.
      if (!entry) continue;
      if (!entry->calendar.keep) {
        problems.set(name, entry->problem);
        continue;
      }
      entries.push_back(std::move(entry->calendar));
    }
    // The fetched copy last, after the week's imported events.
    if (hasFresh) entries.push_back(std::move(freshEntry->second));
    return entries;
  };
  calendar::ServedOutcome outcome = calendar::serveWeeks(plan.weeks, load, zones);
  if (!outcome.served) {
    JsonValue failure = failureJson(*outcome.failure);
    failure.set("entryProblems", std::move(problems));
    return failure;
  }
  calendar::ServedDocument& served = *outcome.served;
  // Checked whole once more, as the library and the next relay will read it.
  CheckedCalendar checked = calendar::checkCalendar(served.bytes);
  // The fields are examined only in a document that passed its check; otherwise an empty result
  // stands in and the test of keep below decides.
  const calendar::SelfContainedFields fields =
      checked.keep ? calendar::selfContainedFields(checked) : calendar::SelfContainedFields{};
  // A document of exactly the largest size passes. Failing here throws instead of returning a
  // failure: the fault lies in what this function built, not in the weeks it was given.
  if (!checked.keep || fields.rewritten || fields.failure ||
      served.bytes.size() > calendar::maxCalendarBytes) {
    throw Failure("the document built to be served fails its check: " +
                  (checked.keep ? std::string("an event reads a field from outside its element")
                                : checked.reason()));
  }
  // Without a first or last day the key stays and its value is null, so a reader of the facts
  // finds the same keys each time.
  JsonValue about = JsonValue::object(
      {{"events", served.events},
       {"first", served.first ? JsonValue(calendar::dayName(*served.first)) : JsonValue()},
       {"last", served.last ? JsonValue(calendar::dayName(*served.last)) : JsonValue()}});
  JsonValue weeks = JsonValue::array();
  // Weeks left out of the document get a row too, with included false, and the reason where one
  // was recorded.
  for (const calendar::ServedWeek& week : served.weeks) {
    JsonValue row = JsonValue::object({{"sunday", calendar::dayName(week.sunday)},
                                       {"role", std::string(roleName(week.role))},
                                       {"included", week.included},
                                       {"events", week.events}});
    if (week.refused) row.set("refused", week.refused->message());
    weeks.push(std::move(row));
  }
  about.set("weeks", std::move(weeks));
  if (served.example && zones) {
    about.set("example", JsonValue::object({{"calendarZone", zones->calendar.name()},
                                            {"terminalZone", zones->terminal.name()},
                                            {"calendar", served.example->calendar},
                                            {"terminal", served.example->terminal},
                                            {"title", served.example->title}}));
  }
  about.set("entryProblems", std::move(problems));
  // The document goes out before the picture is tried, so a picture that cannot be drawn means one
  // frame fewer and nothing else.
  writeFrame(describedFrame(FrameKind::document, about, served.bytes));
  if (const JsonValue& asked = request["picture"]; asked.isObject()) {
    if (std::optional<std::string> picture = drawPicture(checked, asked)) {
      writeFrame(frame(FrameKind::picture, *picture));
    }
  }
  return std::nullopt;
}

// The exit status is exitDone even after a failure frame: the relay learns of a refused document
// from the frames, not from the status.
int publishServed(const std::vector<std::string>& arguments) {
  const std::optional<std::string> statePath = readerArgument(arguments, "--state");
  if (!statePath) throw Failure("the publishing reader needs --state");
  // At most 16 MiB of plan, 16 << 20 or 16,777,216 bytes, is asked for from standard input.
  const std::optional<JsonValue> request = parseJson(readStandardInput(std::size_t{16} << 20));
  if (!request) throw Failure("the plan is not JSON");
  StateOptions options;
  options.create = false;
  const Directory state = openState(*statePath, options);
  const Directory archive = state.subdirectory(archiveFolder, 0700);
  // With no fresh copies each week comes from the archive alone, and the dropping of empty next
  // weeks is switched off.
  if (const std::optional<JsonValue> failure = writeServedDocument(*request, archive, nullptr)) {
    writeFrame(frame(FrameKind::failure, failure->dump()));
  }
  // Written after a document and after a reported failure alike; only a throw skips it, and the
  // relay then sees output without its end.
  writeFrame(frame(FrameKind::end, {}));
  return exitDone;
}

}  // namespace quillon::relay
