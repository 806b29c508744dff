#include "tools/quillon_probe/blocked_week.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

#include "newsfilter/news_query.h"

namespace quillon::probe {

namespace {

// The calendar clock's wall minutes that one event blocks.
struct EventSpan {
  std::int64_t first = 0, last = 0;
  WindowEvent event;
};

// A run of consecutive wall minutes of the calendar's clock within a window.
struct CalendarStretch {
  std::int64_t first = 0, last = 0;
};

// The moments at which passesWindow holds for `event`: up to `before` minutes before its minute
// and fewer than `after` minutes after it, on the calendar's line of minutes, so across
// midnight. The library's minute of an event on a valid date is the wall minute of the
// calendar's clock (both count from 1970-01-01 00:00). The ends are checked against
// passesWindow itself, so this cannot drift from the query.
std::optional<std::pair<std::int64_t, std::int64_t>> minutesBlockedBy(std::int64_t at,
                                                                      std::int32_t before,
                                                                      std::int32_t after) {
  if (before < 0 && after < 1) return std::nullopt;
  const std::int64_t first = before >= 0 ? at - before : at;
  const std::int64_t last = after >= 1 ? at + after - 1 : at;
  const bool inside =
      passesWindow(at, first, before, after) && passesWindow(at, last, before, after);
  const bool outside =
      !passesWindow(at, first - 1, before, after) && !passesWindow(at, last + 1, before, after);
  if (!inside || !outside) throw std::logic_error("an event's window disagrees with passesWindow");
  return std::make_pair(first, last);
}

bool asksLibrary(const EventList& events, std::int64_t wallMinute, const WeekQuery& query) {
  const std::string text = calendar::queryTimeText(wallMinute);
  return isNearEvent(events, text.c_str(), query.currencies.c_str(), query.importance.c_str(),
                     query.minutesBefore, query.minutesAfter);
}

class WeekBuilder {
 public:
  WeekBuilder(const EventList& events, const WeekQuery& query, const ClockPair& clocks)
      : events_(events), query_(query), clocks_(clocks) {}

  BlockedWeek build(std::int64_t nowUtcSeconds) {
    groupByDate();
    if (byDate_.empty()) {
      const std::int64_t today =
          calendar::wallMinuteOf(clocks_.terminalWall(calendar::floorDiv(nowUtcSeconds, 60))).days;
      const std::int64_t monday = today - calendar::floorMod(calendar::weekdayOf(today) + 6, 7);
      markBlocked(monday, monday + std::int64_t{leastWeekDays} - 1);
      for (std::int64_t day = monday; day < monday + std::int64_t{leastWeekDays}; ++day) {
        week_.days.push_back(walkDay(day));
      }
    } else {
      chooseDates();
      noteEventMoments();
      buildDays();
    }
    findChanges();
    return std::move(week_);
  }

 private:
  void groupByDate() {
    std::size_t number = 0;
    for (const CalendarEvent& event : events_) {
      ++number;
      if (!calendar::isCalendarDate(event.year, event.month, event.day)) {
        ++week_.undatedEvents;
        continue;
      }
      ++week_.datedEvents;
      byDate_[calendar::daysFromCivil({event.year, event.month, event.day})].push_back(
          {number, &event});
    }
  }

  // The run of at most mostCalendarDays dates holding the most events, the earliest on a tie.
  void chooseDates() {
    std::size_t best = 0;
    std::size_t inRun = 0;
    auto runStart = byDate_.begin();
    for (auto runEnd = byDate_.begin(); runEnd != byDate_.end(); ++runEnd) {
      inRun += runEnd->second.size();
      while (runEnd->first - runStart->first >= mostCalendarDays) {
        inRun -= runStart->second.size();
        ++runStart;
      }
      if (inRun > best) {
        best = inRun;
        firstDate_ = runStart->first;
        lastDate_ = runEnd->first;
      }
    }
    week_.eventsLeftOut = week_.datedEvents - best;
  }

  // The terminal day in which each shown event's own moment falls holds something to show.
  void noteEventMoments() {
    for (auto it = byDate_.lower_bound(firstDate_); it != byDate_.end() && it->first <= lastDate_;
         ++it) {
      for (const WindowEvent& entry : it->second) {
        const std::int64_t minute = minuteOfDay(entry.event->hour, entry.event->minute);
        const std::int64_t wall =
            it->first * calendar::minutesPerDay + std::clamp<std::int64_t>(minute, 0, 1439);
        if (minute >= 0 && minute < calendar::minutesPerDay &&
            ClockPair::utcMinutesOf(clocks_.calendar(), wall).empty()) {
          week_.eventsInGaps.push_back(entry.number);
        }
        const std::int64_t utc = ClockPair::firstUtcMinuteFrom(clocks_.calendar(), wall);
        eventDays_.insert(calendar::wallMinuteOf(clocks_.terminalWall(utc)).days);
      }
    }
  }

  // Every minute of the calendar's clock that the terminal days from `firstDay` to `lastDay`
  // can show (a margin of two days covers any two zones' offsets), and whether the query
  // answers 1 there: the union of every passing event's window, whatever its date, for a
  // window may run on across midnight and past the days shown.
  void markBlocked(std::int64_t firstDay, std::int64_t lastDay) {
    const std::int64_t utcFrom =
        ClockPair::firstUtcMinuteFrom(clocks_.terminal(), firstDay * calendar::minutesPerDay);
    const std::int64_t utcTo =
        ClockPair::firstUtcMinuteFrom(clocks_.terminal(), (lastDay + 1) * calendar::minutesPerDay);
    wallFrom_ = utcFrom - 2 * calendar::minutesPerDay;
    const std::int64_t wallTo = utcTo + 2 * calendar::minutesPerDay;
    std::vector<std::int32_t> starts(static_cast<std::size_t>(wallTo - wallFrom_ + 1), 0);
    const ImportanceRule rule = importanceRuleFor(query_.importance);
    std::size_t number = 0;
    for (const CalendarEvent& event : events_) {
      ++number;
      const TimePoint at = timePointOf(event);
      if (!at.validDate || !passesCurrency(event, query_.currencies) ||
          !passesImportance(event, rule)) {
        continue;
      }
      const auto minutes = minutesBlockedBy(at.minute, query_.minutesBefore, query_.minutesAfter);
      if (!minutes) continue;
      const std::int64_t first = std::max(minutes->first, wallFrom_);
      const std::int64_t last = std::min(minutes->second, wallTo - 1);
      if (first > last) continue;
      spans_.push_back({first, last, {number, &event}});
      ++starts[static_cast<std::size_t>(first - wallFrom_)];
      --starts[static_cast<std::size_t>(last + 1 - wallFrom_)];
    }
    std::sort(spans_.begin(), spans_.end(),
              [](const EventSpan& a, const EventSpan& b) { return a.first < b.first; });
    blocked_.assign(starts.size() - 1, false);
    std::int32_t open = 0;
    for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
      open += starts[i];
      blocked_[i] = open > 0;
    }
  }

  bool blockedAt(std::int64_t wall) const {
    const std::int64_t index = wall - wallFrom_;
    return index >= 0 && index < static_cast<std::int64_t>(blocked_.size()) &&
           blocked_[static_cast<std::size_t>(index)];
  }

  // The terminal days over the shown calendar dates and a day on each side of them, for windows
  // that run across midnight; then only those from the first to the last day holding an event
  // or a blocked minute, at least seven.
  void buildDays() {
    const std::int64_t calendarFrom = ClockPair::firstUtcMinuteFrom(
        clocks_.calendar(), (firstDate_ - 1) * calendar::minutesPerDay);
    const std::int64_t calendarTo = ClockPair::firstUtcMinuteFrom(
        clocks_.calendar(), (lastDate_ + 2) * calendar::minutesPerDay);
    const std::int64_t firstDay = calendar::wallMinuteOf(clocks_.terminalWall(calendarFrom)).days;
    const std::int64_t lastDay = calendar::wallMinuteOf(clocks_.terminalWall(calendarTo - 1)).days;
    markBlocked(firstDay, lastDay + std::int64_t{leastWeekDays});
    std::vector<WeekDay> days;
    for (std::int64_t day = firstDay; day <= lastDay; ++day) days.push_back(walkDay(day));
    auto holdsSomething = [&](const WeekDay& day) {
      return !day.windows.empty() || eventDays_.count(day.date) != 0;
    };
    auto first = std::find_if(days.begin(), days.end(), holdsSomething);
    auto last = std::find_if(days.rbegin(), days.rend(), holdsSomething).base();
    if (first == days.end()) {
      first = days.begin();
      last = days.end();
    }
    week_.days.assign(std::make_move_iterator(first), std::make_move_iterator(last));
    while (week_.days.size() < leastWeekDays) {
      week_.days.push_back(walkDay(week_.days.back().date + 1));
    }
  }

  WeekDay walkDay(std::int64_t date) const {
    WeekDay day;
    day.date = date;
    day.from = ClockPair::firstUtcMinuteFrom(clocks_.terminal(), date * calendar::minutesPerDay);
    day.to =
        ClockPair::firstUtcMinuteFrom(clocks_.terminal(), (date + 1) * calendar::minutesPerDay);
    day.offsets = offsetSpans(day.from, day.to);
    std::vector<std::vector<CalendarStretch>> stretches;
    for (std::int64_t utc = day.from; utc < day.to; ++utc) {
      const std::int64_t wall = clocks_.calendarWall(utc);
      if (!blockedAt(wall)) continue;
      if (day.windows.empty() || day.windows.back().last != utc - 1) {
        day.windows.push_back({utc, utc, {}});
        stretches.emplace_back();
      }
      day.windows.back().last = utc;
      std::vector<CalendarStretch>& runs = stretches.back();
      if (runs.empty() || runs.back().last != wall - 1) {
        runs.push_back({wall, wall});
      } else {
        runs.back().last = wall;
      }
    }
    for (std::size_t i = 0; i < day.windows.size(); ++i) {
      day.windows[i].events = eventsBehind(stretches[i]);
      checkAgainstLibrary(day, day.windows[i]);
    }
    return day;
  }

  std::vector<WindowEvent> eventsBehind(const std::vector<CalendarStretch>& stretches) const {
    std::vector<WindowEvent> found;
    for (const CalendarStretch& stretch : stretches) {
      for (const EventSpan& span : spans_) {
        if (span.first > stretch.last) break;  // sorted by first
        if (span.last >= stretch.first) found.push_back(span.event);
      }
    }
    std::sort(found.begin(), found.end(),
              [](const WindowEvent& a, const WindowEvent& b) { return a.number < b.number; });
    found.erase(std::unique(found.begin(), found.end(),
                            [](const WindowEvent& a, const WindowEvent& b) {
                              return a.number == b.number;
                            }),
                found.end());
    return found;
  }

  // isNearEvent answers 1 at both ends of a window and 0 just outside it within the day.
  void checkAgainstLibrary(const WeekDay& day, const BlockedWindow& window) const {
    auto asks = [&](std::int64_t utc) {
      return asksLibrary(events_, clocks_.calendarWall(utc), query_);
    };
    const bool agrees = asks(window.first) && asks(window.last) &&
                        (window.first == day.from || !asks(window.first - 1)) &&
                        (window.last + 1 == day.to || !asks(window.last + 1));
    if (!agrees) throw std::logic_error("a blocked window disagrees with isNearEvent");
  }

  std::vector<OffsetSpan> offsetSpans(std::int64_t from, std::int64_t to) const {
    std::vector<std::int64_t> starts = {from};
    for (const calendar::TimeZone* zone : {&clocks_.calendar(), &clocks_.terminal()}) {
      for (const calendar::ZoneChange& change : zone->changesBetween(from * 60 + 1, to * 60)) {
        starts.push_back(calendar::ceilDiv(change.at, 60));
      }
    }
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    std::vector<OffsetSpan> spans;
    for (std::size_t i = 0; i < starts.size(); ++i) {
      const std::int64_t end = i + 1 < starts.size() ? starts[i + 1] : to;
      spans.push_back({starts[i], end, clocks_.calendar().at(starts[i] * 60),
                       clocks_.terminal().at(starts[i] * 60)});
    }
    return spans;
  }

  void findChanges() {
    const std::int64_t from = week_.days.front().from * 60;
    const std::int64_t to = week_.days.back().to * 60;
    for (const ClockRole role : {ClockRole::calendar, ClockRole::terminal}) {
      const calendar::TimeZone& zone =
          role == ClockRole::calendar ? clocks_.calendar() : clocks_.terminal();
      for (const calendar::ZoneChange& change : zone.changesBetween(from, to)) {
        week_.changes.push_back(
            {role, change, clocks_.differenceAt(change.at - 1), clocks_.differenceAt(change.at)});
      }
    }
    std::stable_sort(
        week_.changes.begin(), week_.changes.end(),
        [](const ClockChange& a, const ClockChange& b) { return a.change.at < b.change.at; });
  }

  const EventList& events_;
  const WeekQuery& query_;
  const ClockPair& clocks_;
  BlockedWeek week_;
  std::map<std::int64_t, std::vector<WindowEvent>> byDate_;
  std::int64_t firstDate_ = 0, lastDate_ = 0;
  std::set<std::int64_t> eventDays_;
  std::vector<EventSpan> spans_;  // by first minute
  std::int64_t wallFrom_ = 0;     // the calendar wall minute of blocked_[0]
  std::vector<bool> blocked_;
};

}  // namespace

BlockedWeek computeBlockedWeek(const EventList& events, const WeekQuery& query,
                               const ClockPair& clocks, std::int64_t nowUtcSeconds) {
  return WeekBuilder(events, query, clocks).build(nowUtcSeconds);
}

std::string scriptTimeText(const ClockPair& clocks, std::int64_t utcMinute) {
  return calendar::queryTimeText(clocks.calendarWall(utcMinute));
}

}  // namespace quillon::probe
