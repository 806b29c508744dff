// The calendar engine's whole road as the relay drives it, from a feed's answer to the archive
// and the served document, with a "today" that moves on between answers.
//
// Input: eight bytes of settings, then up to three answers cut at "\n%%\n" (the last answer
// keeps any further cuts):
//   0: which today: 0-4 within four years of 2027-01-01, 5 around a clock change of 2027 or the
//      end of the zone database's list (2037), 6 the first days of the year 1, 7 the last days
//      of 9999
//   1, 2: the day within that choice (little-endian)
//   3: the clocks: none, New York to New York+07:00, UTC to UTC, London to New York, Lord Howe
//      (a half-hour change) to UTC+05:45
//   4: --history: every week before the current one, or 0 to 3 weeks
//   5: how many answers (1 to 3)
//   6, 7: the days today moves on (0 to 8) before the second and the third answer
//
// Each answer is judged at its today; an accepted one is merged into an in-memory archive of
// fetched entries as the relay merges it, and after each answer the document is served from
// that archive with the relay's plan. Checked: every archived entry is a kept calendar of its
// own week whose fields are its own; an accepted answer's week holds the held events before
// its dates, its own, then the held ones after, byte for byte, each run in its order; a
// refused answer leaves the archive as it was; an answer with no event in the dates an answer
// may hold is never accepted; a served document is kept when checked again, needs no field
// written, is within the library's limits, holds the current week's events, moved as that
// week alone is moved, and unmoved lists its weeks oldest first; and a held current week is always
// served (its events were each accepted with the same clocks, so a refusal to move them at the last
// step would leave the terminals without their week).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calendar/checked_document.h"
#include "calendar/conversion.h"
#include "calendar/event_fields.h"
#include "calendar/feed_answer.h"
#include "calendar/limits.h"
#include "calendar/served_document.h"
#include "calendar/time_zone.h"
#include "calendar/week.h"
#include "calendar/week_documents.h"
#include "fuzz/fuzz_checks.h"

namespace {

namespace calendar = quillon::calendar;
using calendar::CheckedCalendar;
using calendar::Day;
using quillon::fuzz::check;
using quillon::fuzz::fail;

constexpr std::string_view answerCut = "\n%%\n";
constexpr std::size_t settingsBytes = 8;

// The archive's fetched entries, by their week's Sunday.
using Archive = std::map<Day, std::string>;

struct Settings {
  Day today = 0;
  std::optional<calendar::ConversionZones> zones;
  std::optional<int> history;
  std::size_t answers = 1;
  std::array<Day, 2> moves{};
};

calendar::TimeZone loaded(const char* name) {
  std::string error;
  std::optional<calendar::TimeZone> zone = calendar::TimeZone::load(name, error);
  if (!zone) fail("the zone database holds the zones of the target");
  return std::move(*zone);
}

std::optional<calendar::ConversionZones> zonesNumbered(std::uint8_t choice) {
  static const calendar::TimeZone newYork = loaded("America/New_York");
  static const calendar::TimeZone server = loaded("America/New_York+07:00");
  static const calendar::TimeZone utc = loaded("UTC");
  static const calendar::TimeZone london = loaded("Europe/London");
  static const calendar::TimeZone lordHowe = loaded("Australia/Lord_Howe");
  static const calendar::TimeZone nepal = loaded("UTC+05:45");
  switch (choice % 5) {
    case 1:
      return calendar::ConversionZones{newYork, server};
    case 2:
      return calendar::ConversionZones{utc, utc};
    case 3:
      return calendar::ConversionZones{london, newYork};
    case 4:
      return calendar::ConversionZones{lordHowe, nepal};
    default:
      return std::nullopt;
  }
}

Day day(std::int32_t year, std::int32_t month, std::int32_t dayOfMonth) {
  return calendar::dayOf({year, month, dayOfMonth});
}

// The relay's today is a date of the years 1 to 9999 (it names weeks in the archive).
const Day firstDay = day(1, 1, 1);
const Day lastDay = day(9999, 12, 31);

Day todayChosen(std::uint8_t kind, std::uint16_t within) {
  static const std::array<Day, 6> changes = {day(2027, 3, 14),  day(2027, 11, 7), day(2027, 3, 28),
                                             day(2027, 10, 31), day(2027, 4, 4),  day(2037, 11, 1)};
  switch (kind % 8) {
    case 5:
      return changes[within % changes.size()] - 10 + (within / changes.size()) % 21;
    case 6:
      return firstDay + within % 28;
    case 7:
      return lastDay - within % 28;
    default:
      return day(2027, 1, 1) - 4 * 365 + within % (8 * 365);
  }
}

Settings settingsOf(std::string_view bytes) {
  const auto at = [&](std::size_t index) -> std::uint8_t {
    return index < bytes.size() ? static_cast<std::uint8_t>(bytes[index]) : 0;
  };
  Settings settings;
  settings.today = todayChosen(at(0), static_cast<std::uint16_t>(at(1) | (at(2) << 8)));
  // The clocks are references: constructed in place, not assigned.
  if (const std::optional<calendar::ConversionZones> zones = zonesNumbered(at(3))) {
    settings.zones.emplace(*zones);
  }
  if (const int history = at(4) % 5; history > 0) settings.history = history - 1;
  settings.answers = at(5) % 3 + 1;
  settings.moves = {at(6) % 9, at(7) % 9};
  return settings;
}

// The answers in the bytes after the settings: at most `count`, the last one with the rest.
std::vector<std::string> answersOf(std::string_view rest, std::size_t count) {
  std::vector<std::string> answers;
  while (answers.size() + 1 < count) {
    const std::size_t cut = rest.find(answerCut);
    if (cut == std::string_view::npos) break;
    answers.emplace_back(rest.substr(0, cut));
    rest.remove_prefix(cut + answerCut.size());
  }
  answers.emplace_back(rest);
  return answers;
}

// The elements of an entry's events whose dates pass `wanted`, in document order.
template <typename Wanted>
std::vector<std::string_view> elementsDated(const CheckedCalendar& entry, Wanted wanted) {
  std::vector<std::string_view> elements;
  for (std::size_t index = 0; index < entry.checked.size(); ++index) {
    if (wanted(calendar::eventDay(entry.checked[index]))) {
      elements.push_back(calendar::elementOf(entry, index));
    }
  }
  return elements;
}

// A merged week holds the held events dated before the answer's first date, the part's events,
// then the held events dated after its last, each run in its own order, byte for byte: no held
// event outside the answer's dates is lost, and none within them stays.
void checkMerged(const CheckedCalendar* held, const CheckedCalendar& part,
                 const CheckedCalendar& entry, Day first, Day last) {
  std::vector<std::string_view> earlier, later;
  if (held != nullptr) {
    earlier = elementsDated(*held, [&](Day at) { return at < first; });
    later = elementsDated(*held, [&](Day at) { return at > last; });
  }
  const std::vector<std::string_view> outside =
      elementsDated(entry, [&](Day at) { return at < first || at > last; });
  check(outside.size() == earlier.size() + later.size(),
        "as many held events outside the answer's dates after the merge as before");
  std::vector<std::string_view> expected = earlier;
  const std::vector<std::string_view> answered = elementsDated(part, [](Day) { return true; });
  expected.insert(expected.end(), answered.begin(), answered.end());
  expected.insert(expected.end(), later.begin(), later.end());
  check(elementsDated(entry, [](Day) { return true; }) == expected,
        "a merged week is the held events before the answer's dates, the answer's, then the "
        "held ones after, byte for byte");
}

void checkArchive(const Archive& archive) {
  for (const auto& [sunday, text] : archive) {
    check(calendar::weekWithinYears(sunday), "an archived week can be named");
    check(text.size() <= calendar::maxCalendarBytes, "an archived entry is within 8 MiB");
    const CheckedCalendar entry = calendar::checkCalendar(text);
    check(entry.keep, "an archived entry is a calendar to keep");
    check(calendar::withinWeek(entry, sunday),
          "an archived entry holds only dated events of its week");
    const calendar::SelfContainedFields fields = calendar::selfContainedFields(entry);
    check(!fields.failure, "an archived entry's fields are read inside their elements");
    check(!fields.rewritten, "an archived entry lacks no field");
  }
}

// An answer with no event the library dates inside the dates an answer may hold today.
bool wholeAnswerOutsideSpan(const std::string& answer, Day today) {
  if (answer.size() > calendar::maxCalendarBytes) return false;
  const CheckedCalendar read = calendar::checkCalendar(answer);
  if (!read.keep) return false;
  const calendar::DaySpan span = calendar::answerSpan(calendar::sundayOf(today));
  for (const calendar::CheckedEvent& event : read.checked) {
    if (event.dated && span.holds(calendar::eventDay(event))) return false;
  }
  return true;
}

// The parts of an accepted answer: each a kept document of its week, oldest first, the events
// of all of them as many as the answer's, all in the dates an answer may hold.
void checkParts(const calendar::AcceptedAnswer& accepted, Day today) {
  const calendar::DaySpan span = calendar::answerSpan(calendar::sundayOf(today));
  check(accepted.first <= accepted.last, "an answer's first date is not after its last");
  check(span.holds(accepted.first) && span.holds(accepted.last),
        "an accepted answer lies in the dates an answer may hold");
  check(!accepted.weeks.empty(), "an accepted answer has a week");
  std::size_t events = 0;
  std::optional<Day> previous;
  for (const calendar::WeekPart& part : accepted.weeks) {
    check(!previous || *previous < part.sunday, "the parts are oldest first, one per week");
    previous = part.sunday;
    const CheckedCalendar read = calendar::checkCalendar(part.document);
    check(read.keep, "a week's part is a calendar to keep");
    check(calendar::withinWeek(read, part.sunday),
          "a week's part holds only dated events of its week");
    check(read.checked.size() == part.events, "a part has the events it counts");
    check(calendar::dayOf(*read.firstDate) == part.first &&
              calendar::dayOf(*read.lastDate) == part.last,
          "a part has the dates it names");
    check(part.first >= accepted.first && part.last <= accepted.last,
          "a part lies within its answer's dates");
    events += part.events;
  }
  check(events == accepted.events, "the parts hold the answer's events");
}

// The relay's merge of an accepted answer: every week's entry or nothing (a merged week over
// the library's limit refuses the answer).
void mergeAccepted(Archive& archive, const calendar::AcceptedAnswer& accepted) {
  Archive merged = archive;
  for (const calendar::WeekPart& part : accepted.weeks) {
    const auto heldText = archive.find(part.sunday);
    std::optional<CheckedCalendar> held;
    if (heldText != archive.end()) held = calendar::checkCalendar(heldText->second);
    check(!held || (held->keep && calendar::withinWeek(*held, part.sunday)),
          "the archive's entry is one the relay merges into");
    const CheckedCalendar partRead = calendar::checkCalendar(part.document);
    std::string text =
        calendar::mergeIntoWeek(held ? &*held : nullptr, partRead, accepted.first, accepted.last);
    if (text.size() > calendar::maxCalendarBytes) return;
    const CheckedCalendar entry = calendar::withOwnFields(calendar::checkCalendar(std::move(text)));
    check(entry.keep, "a merged week is a calendar to keep");
    check(calendar::withinWeek(entry, part.sunday),
          "a merged week holds only dated events of its week");
    checkMerged(held ? &*held : nullptr, partRead, entry, accepted.first, accepted.last);
    merged[part.sunday] = entry.text;
  }
  archive = std::move(merged);
}

struct Plan {
  std::vector<calendar::ServedWeekPlan> weeks;
  Day current = 0;
};

// The relay's plan: --history weeks of the archive before the current one, the current week
// of today, next week when it is held.
Plan planOf(const Archive& archive, Day today, std::optional<int> history) {
  Plan plan;
  plan.current = calendar::sundayOf(today);
  std::vector<Day> before;
  for (auto week = std::make_reverse_iterator(archive.lower_bound(plan.current));
       week != archive.rend(); ++week) {
    if (history && static_cast<int>(before.size()) >= *history) break;
    before.push_back(week->first);
  }
  for (auto week = before.rbegin(); week != before.rend(); ++week) {
    plan.weeks.push_back({*week, calendar::WeekRole::history});
  }
  plan.weeks.push_back({plan.current, calendar::WeekRole::current});
  if (archive.contains(plan.current + calendar::daysPerWeek)) {
    plan.weeks.push_back({plan.current + calendar::daysPerWeek, calendar::WeekRole::next});
  }
  return plan;
}

void checkServed(const Archive& archive, const Plan& plan,
                 const std::optional<calendar::ConversionZones>& zones) {
  const calendar::WeekLoader load = [&](const calendar::ServedWeekPlan& week) {
    calendar::WeekEntries entries;
    const auto held = archive.find(week.sunday);
    if (held != archive.end()) entries.push_back(calendar::checkCalendar(held->second));
    return entries;
  };
  const calendar::ServedOutcome outcome = calendar::serveWeeks(plan.weeks, load, zones);
  check(outcome.served.has_value() != outcome.failure.has_value(),
        "a document is served exactly when no failure is given");
  const auto current = archive.find(plan.current);
  if (current == archive.end()) {
    check(!outcome.served && outcome.failure->kind == calendar::CalendarFailureKind::noEntryOfWeek,
          "without the current week's entry nothing is served");
    return;
  }
  if (!outcome.served) {
    check(outcome.failure->kind == calendar::CalendarFailureKind::currentWeekTooLarge,
          "a held current week is served (its events were accepted with these clocks)");
    return;
  }
  const calendar::ServedDocument& served = *outcome.served;
  check(served.bytes.size() <= calendar::maxCalendarBytes, "a served document is within 8 MiB");
  const CheckedCalendar read = calendar::checkCalendar(served.bytes);
  check(read.keep, "a served document is a calendar to keep");
  check(read.checked.size() == served.events, "a served document has the events it counts");
  const calendar::SelfContainedFields fields = calendar::selfContainedFields(read);
  check(!fields.failure && !fields.rewritten, "a served document's fields are its events' own");
  check(served.weeks.size() == plan.weeks.size(), "one served week per planned week");
  std::size_t events = 0;
  for (std::size_t index = 0; index < served.weeks.size(); ++index) {
    const calendar::ServedWeek& week = served.weeks[index];
    check(week.sunday == plan.weeks[index].sunday && week.role == plan.weeks[index].role,
          "the served weeks are the plan's");
    check(!(week.included && week.refused), "a week is either included or refused");
    if (week.role == calendar::WeekRole::current) check(week.included, "the current week is in");
    if (week.included) events += week.events;
  }
  check(events == served.events, "the included weeks hold the served events");
  if (!zones) {
    // Unmoved, the weeks follow one another oldest first, as planned.
    std::optional<Day> previous;
    for (const calendar::CheckedEvent& event : read.checked) {
      check(event.dated, "a served event is dated");
      const Day sunday = calendar::sundayOf(calendar::eventDay(event));
      check(!previous || *previous <= sunday, "the served weeks are oldest first");
      previous = sunday;
    }
  }

  const CheckedCalendar entry = calendar::checkCalendar(current->second);
  std::optional<calendar::CalendarFailure> failure;
  const std::optional<calendar::ConvertedEvents> alone =
      calendar::convertEvents(entry, zones, failure);
  check(alone.has_value(), "the current week's entry is moved on its own");
  check(served.bytes.find(alone->bytes) != std::string::npos,
        "the served document holds the current week's events as they are moved");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const Settings settings = settingsOf(input);
  const std::vector<std::string> answers =
      answersOf(input.substr(std::min(size, settingsBytes)), settings.answers);

  Archive archive;
  Day today = settings.today;
  for (std::size_t index = 0; index < answers.size(); ++index) {
    if (index > 0) today = std::min(lastDay, today + settings.moves[index - 1]);
    const bool outsideSpan = wholeAnswerOutsideSpan(answers[index], today);
    const Archive before = archive;
    calendar::AnswerJudgement judgement =
        calendar::judgeAnswer(answers[index], today, settings.zones);
    check(judgement.accepted.has_value() != judgement.failure.has_value(),
          "an answer is refused exactly when it is not accepted");
    if (judgement.failure) {
      check(judgement.failure->message().find('\n') == std::string::npos, "a refusal is one line");
    }
    if (judgement.accepted) {
      check(!outsideSpan, "an answer with no event in this week's dates is refused");
      checkParts(*judgement.accepted, today);
      mergeAccepted(archive, *judgement.accepted);
    } else {
      check(archive == before, "a refused answer leaves the archive as it was");
    }
    checkArchive(archive);
    checkServed(archive, planOf(archive, today, settings.history), settings.zones);
  }
  return 0;
}
