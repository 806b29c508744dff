/*
 * Joins many weeks into one document under the byte and event limits. takingOrder decides which
 * week gets the room first, takeWeek makes a week's entries ready and moves their times, and
 * serveWeeks keeps running totals and admits a week while it fits. Weeks are admitted in one order
 * and written in another, so results wait at their position in the plan until the end. A failure
 * of the current week ends the call, while one of another week is noted on that week.
 */
#include "calendar/served_document.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "calendar/event_fields.h"
#include "calendar/limits.h"
#include "calendar/week_documents.h"

namespace quillon::calendar {

namespace {

// One entry's events as served: moved, with the bytes between them.
struct Region {
  std::string bytes;
  std::size_t events = 0;
};

// A week ready to be joined. `bytes` counts its events' regions alone; serveWeeks adds the head,
// the tail and the separators between regions.
struct TakenWeek {
  std::vector<Region> regions;
  std::size_t bytes = 0, events = 0;
  std::optional<Day> first, last;
  std::optional<ConvertedExample> example;
  std::string head, tail;  // of its last entry
};

// The week's entries moved, or the first failure to take one. Joined to the weeks around it,
// an event lacking a field would read the next week's (an undated last event of a history week
// the current week's first date), so each entry is taken with its fields its own and every
// event dated.
std::optional<TakenWeek> takeWeek(WeekEntries entries, const std::optional<ConversionZones>& zones,
                                  std::optional<CalendarFailure>& failure) {
  TakenWeek week;
  for (CheckedCalendar& given : entries) {
    // An entry that is not kept is a caller's error and throws, while what goes wrong with a kept
    // one is returned as a failure.
    if (!given.keep) throw std::logic_error("a week is served from kept entries only");
    const CheckedCalendar entry = withOwnFields(std::move(given));
    if (!entry.keep) {
      failure = entry.failure;
      return std::nullopt;
    }
    // Assigns and tests at once: an undated event sets `failure` and refuses the whole week, its
    // other entries included.
    if ((failure = firstUndatedEvent(entry))) return std::nullopt;
    std::optional<ConvertedEvents> converted = convertEvents(entry, zones, failure);
    if (!converted) return std::nullopt;
    if (!week.example) week.example = std::move(converted->example);
    week.bytes += converted->bytes.size();
    week.events += converted->events;
    const Day first = dayOf(*entry.firstDate), last = dayOf(*entry.lastDate);
    week.first = week.first ? std::min(*week.first, first) : first;
    week.last = week.last ? std::max(*week.last, last) : last;
    week.regions.push_back({std::move(converted->bytes), converted->events});
    // Copied, because `entry` ends with this pass of the loop; a later entry's head and tail
    // replace these.
    week.head = std::string(headOf(entry));
    week.tail = std::string(tailOf(entry));
  }
  return week;
}

// The weeks in the order they are taken: the current one, next week, then back in time.
std::vector<std::size_t> takingOrder(const std::vector<ServedWeekPlan>& plan) {
  const auto current = std::find_if(plan.begin(), plan.end(), [](const ServedWeekPlan& week) {
    return week.role == WeekRole::current;
  });
  if (current == plan.end()) throw std::logic_error("a served document needs its current week");
  const auto at = static_cast<std::size_t>(current - plan.begin());
  std::vector<std::size_t> order{at};
  for (std::size_t index = at + 1; index < plan.size(); ++index) order.push_back(index);
  // The test comes before the decrement, so the unsigned index runs from at - 1 down to 0 and
  // stops there without wrapping.
  for (std::size_t index = at; index-- > 0;) order.push_back(index);
  return order;
}

}  // namespace

ServedOutcome serveWeeks(const std::vector<ServedWeekPlan>& plan, const WeekLoader& load,
                         const std::optional<ConversionZones>& zones) {
  ServedOutcome outcome;
  ServedDocument document;
  // Every planned week gets its record before any is loaded, so weeks[index] matches plan[index]
  // whatever the taking order, and weeks never reached still appear as not included.
  for (const ServedWeekPlan& week : plan) {
    ServedWeek served;
    served.sunday = week.sunday;
    served.role = week.role;
    document.weeks.push_back(std::move(served));
  }
  std::vector<std::optional<TakenWeek>> taken(plan.size());
  std::size_t bytes = 0, events = 0, regions = 0;
  std::string head, tail;
  bool full = false;
  for (const std::size_t index : takingOrder(plan)) {
    // Once a week did not fit, the ones after it in the taking order are not even loaded.
    if (full) break;
    const ServedWeekPlan& week = plan[index];
    const bool current = week.role == WeekRole::current;
    std::optional<CalendarFailure> failure;
    WeekEntries entries = load(week);
    if (entries.empty()) {
      if (current) {
        outcome.failure = calendar::failure(CalendarFailureKind::noEntryOfWeek,
                                            FailureDetails().onDate(dayName(week.sunday)));
        return outcome;
      }
      continue;
    }
    std::optional<TakenWeek> moved = takeWeek(std::move(entries), zones, failure);
    if (!moved) {
      if (current) {
        outcome.failure = std::move(failure);
        return outcome;
      }
      document.weeks[index].refused = std::move(failure);
      continue;
    }
    // Worked out anew from the total of regions and kept out of `bytes`, which would otherwise
    // count separators twice: two regions held and one new need two separators.
    const std::size_t separators =
        (regions + moved->regions.size() > 0 ? regions + moved->regions.size() - 1 : 0) *
        eventSeparator.size();
    std::size_t wanted = bytes + moved->bytes;
    // The current week is taken first, so its head and tail are counted once, before any other
    // week competes for the room.
    if (current) {
      head = std::move(moved->head);
      tail = std::move(moved->tail);
      wanted += head.size() + tail.size();
    }
    const bool fits =
        wanted + separators <= maxCalendarBytes && events + moved->events <= maxCalendarEvents;
    if (!fits) {
      if (current) {
        outcome.failure = calendar::failure(CalendarFailureKind::currentWeekTooLarge,
                                            FailureDetails().onDate(dayName(week.sunday)));
        return outcome;
      }
      // A smaller week further on is not tried either, so the size limit leaves no gap within the
      // history.
      full = true;
      continue;
    }
    bytes = wanted;
    events += moved->events;
    regions += moved->regions.size();
    document.weeks[index].events = moved->events;
    document.weeks[index].included = true;
    if (current) document.example = std::move(moved->example);
    taken[index] = std::move(moved);
  }
  DocumentBuilder builder(head);
  // `taken` follows the plan, so the weeks are written oldest first although the current one was
  // admitted first.
  for (std::optional<TakenWeek>& week : taken) {
    if (!week) continue;
    for (Region& region : week->regions) {
      builder.addEvents(eventSeparator, region.bytes, region.events);
      // Frees each region once it is in the builder, so that the events are not held twice over.
      region.bytes = std::string();
    }
    document.first = document.first ? std::min(*document.first, *week->first) : week->first;
    document.last = document.last ? std::max(*document.last, *week->last) : week->last;
  }
  // Read before finish, which consumes the builder.
  document.events = builder.events();
  document.bytes = std::move(builder).finish(tail);
  outcome.served = std::move(document);
  return outcome;
}

}  // namespace quillon::calendar
