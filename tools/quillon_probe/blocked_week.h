#pragma once
// The week a script sees: for each day of the terminal's clock, the minutes at which
// quillon::isNearEvent answers 1 for one set of query arguments, with the events behind them,
// the offset between the two clocks, and every change of either clock's offset.
//
// The week: the whole days, in the terminal's clock, from the first day that holds a dated
// event or a blocked minute to the last one, at least seven (days are added at the end). When
// the dated events spread over more than 31 calendar days, only the 31 days that hold the most
// of them are shown, with a day on each side for windows that run across midnight. A calendar
// without dated events gives the current week, Monday to Sunday.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "newsfilter/calendar_event.h"
#include "newsfilter/event_list.h"
#include "tools/quillon_probe/clock_pair.h"

namespace quillon::probe {

// isNearEvent's arguments but the moment.
struct WeekQuery {
  std::string currencies;
  std::string importance;
  std::int32_t minutesBefore = 0;
  std::int32_t minutesAfter = 0;
};

struct WindowEvent {
  std::size_t number = 0;  // place in the calendar, counted from 1
  const CalendarEvent* event = nullptr;
};

// A run of consecutive blocked minutes within one terminal day.
struct BlockedWindow {
  std::int64_t first = 0, last = 0;  // UTC minutes, both blocked
  std::vector<WindowEvent> events;   // every event whose window holds one of its minutes
};

// A stretch of a day over which neither clock changes its offset.
struct OffsetSpan {
  std::int64_t from = 0, to = 0;  // UTC minutes, to excluded
  calendar::LocalType calendar, terminal;
  std::int64_t difference() const { return clockDifference(calendar, terminal); }
};

struct WeekDay {
  std::int64_t date = 0;          // the terminal's date, in days since 1970-01-01
  std::int64_t from = 0, to = 0;  // its UTC minutes, to excluded (23 or 25 hours at a change)
  std::vector<OffsetSpan> offsets;
  std::vector<BlockedWindow> windows;
};

enum class ClockRole { calendar, terminal };

struct ClockChange {
  ClockRole role = ClockRole::calendar;
  calendar::ZoneChange change;
  std::int64_t differenceBefore = 0, differenceAfter = 0;  // calendar minus terminal, minutes
};

struct BlockedWeek {
  std::vector<WeekDay> days;
  std::vector<ClockChange> changes;
  std::size_t datedEvents = 0;
  // Events without a date a clock can show (such as 0-00-00): no real moment reaches them.
  std::size_t undatedEvents = 0;
  // Dated events outside the 31 days shown.
  std::size_t eventsLeftOut = 0;
  // Events whose calendar time falls in an hour the calendar's clock skips; the numbers.
  std::vector<std::size_t> eventsInGaps;
};

inline constexpr std::size_t leastWeekDays = 7;
inline constexpr std::int64_t mostCalendarDays = 31;

// `nowUtcSeconds` picks the week of a calendar without dated events. Throws std::logic_error
// when a window disagrees with isNearEvent (a fault in the probe).
BlockedWeek computeBlockedWeek(const EventList& events, const WeekQuery& query,
                               const ClockPair& clocks, std::int64_t nowUtcSeconds);

// The text the script passes at a UTC minute: the calendar's clock as "YYYY.MM.DD HH:MM".
std::string scriptTimeText(const ClockPair& clocks, std::int64_t utcMinute);

}  // namespace quillon::probe
