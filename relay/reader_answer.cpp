// The answer reader: a feed's answer judged against the week that contains today and merged
// into the archive's fetched entries of the weeks it touches (calendar/feed_answer.h,
// calendar/week_documents.h). Every entry it gives is checked whole.
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "calendar/event_fields.h"
#include "calendar/feed_answer.h"
#include "calendar/limits.h"
#include "calendar/time_zone.h"
#include "calendar/week_documents.h"
#include "relay/archive_names.h"
#include "relay/reader_modes.h"
#include "relay/reader_output.h"

namespace quillon::relay {

namespace {

using calendar::CheckedCalendar;
using calendar::Day;

// The largest plan: every archived week named, 9,999 of them with their entries.
constexpr std::size_t planLimit = std::size_t{4} << 20;

void refuse(const calendar::CalendarFailure& failure, std::optional<Day> first,
            std::optional<Day> last) {
  JsonValue json = failureJson(failure);
  if (first) json.set("first", calendar::dayName(*first));
  if (last) json.set("last", calendar::dayName(*last));
  writeFrame(frame(FrameKind::failure, json.dump()));
  writeFrame(frame(FrameKind::end, {}));
}

std::optional<calendar::TimeZone> zoneArgument(const std::vector<std::string>& arguments,
                                               std::string_view name) {
  const std::optional<std::string> text = readerArgument(arguments, name);
  if (!text) return std::nullopt;
  std::string error;
  std::optional<calendar::TimeZone> zone = calendar::TimeZone::load(*text, error);
  if (!zone) throw Failure(error);
  return zone;
}

}  // namespace

int readAnswer(const std::vector<std::string>& arguments) {
  const std::optional<Day> today =
      calendar::dayFromName(readerArgument(arguments, "--today").value_or(""));
  const std::optional<std::string> statePath = readerArgument(arguments, "--state");
  if (!today || !statePath) throw Failure("the answer reader needs --today and --state");
  const std::optional<calendar::TimeZone> calendarZone = zoneArgument(arguments, "--calendar-zone");
  const std::optional<calendar::TimeZone> terminalZone = zoneArgument(arguments, "--terminal-zone");
  std::optional<calendar::ConversionZones> zones;
  if (calendarZone && terminalZone)
    zones.emplace(calendar::ConversionZones{*calendarZone, *terminalZone});

  // With --publish, the first line of the input is the plan of what to serve once the answer
  // is archived, so that one pass both judges the answer and builds the served document.
  const bool publish =
      std::find(arguments.begin(), arguments.end(), "--publish") != arguments.end();
  std::string input = readStandardInput(calendar::maxCalendarBytes + (publish ? planLimit : 0));
  std::optional<JsonValue> plan;
  if (publish) {
    const std::size_t line = input.find('\n');
    if (line == std::string::npos) throw Failure("the answer reader's plan has no end");
    plan = parseJson(std::string_view(input).substr(0, line));
    if (!plan || !plan->isObject()) throw Failure("the answer reader's plan is not JSON");
    input.erase(0, line + 1);
  }
  calendar::AnswerJudgement judgement = calendar::judgeAnswer(std::move(input), *today, zones);
  if (!judgement.accepted) {
    refuse(*judgement.failure, judgement.first, judgement.last);
    return exitDone;
  }
  calendar::AcceptedAnswer& accepted = *judgement.accepted;
  StateOptions options;
  options.create = false;
  const Directory state = openState(*statePath, options);
  const Directory archive = state.subdirectory(archiveFolder, 0700);
  std::map<Day, CheckedCalendar> fresh;  // the archive's new entries, for the served document
  for (calendar::WeekPart& part : accepted.weeks) {
    const std::string name = fetchedEntryName(part.sunday);
    std::optional<LoadedEntry> held = loadEntry(archive, name);
    const bool heldUsable =
        held && held->calendar.keep && calendar::withinWeek(held->calendar, part.sunday);
    CheckedCalendar partChecked = calendar::checkCalendar(std::move(part.document));
    // With nothing held for the week, the entry is the part itself, checked already.
    std::string merged = heldUsable ? calendar::mergeIntoWeek(&held->calendar, partChecked,
                                                              accepted.first, accepted.last)
                                    : std::string();
    if (merged.size() > calendar::maxCalendarBytes) {
      refuse(calendar::failure(calendar::CalendarFailureKind::weekTooLarge,
                               calendar::FailureDetails().onDate(calendar::dayName(part.sunday))),
             accepted.first, accepted.last);
      return exitDone;
    }
    CheckedCalendar entry = calendar::withOwnFields(
        heldUsable ? calendar::checkCalendar(std::move(merged)) : std::move(partChecked));
    if (!entry.keep || !calendar::withinWeek(entry, part.sunday)) {
      throw Failure("the week of " + calendar::dayName(part.sunday) +
                    " merged with the archive's is not a calendar to keep: " + entry.reason());
    }
    JsonValue about = entryFacts(entry);
    about.set("name", name);
    about.set("sunday", calendar::dayName(part.sunday));
    if (held && !heldUsable) {
      about.set("replaced",
                held->problem.empty() ? "its events were not of its week" : held->problem);
    }
    writeFrame(describedFrame(FrameKind::weekPart, about, entry.text));
    if (plan) fresh.emplace(part.sunday, std::move(entry));
  }
  writeFrame(
      frame(FrameKind::summary, JsonValue::object({{"events", accepted.events},
                                                   {"first", calendar::dayName(accepted.first)},
                                                   {"last", calendar::dayName(accepted.last)}})
                                    .dump()));
  // Served from the entries as they are now; when it cannot be, the relay asks again apart.
  if (plan) writeServedDocument(*plan, archive, &fresh);
  writeFrame(frame(FrameKind::end, {}));
  return exitDone;
}

}  // namespace quillon::relay
