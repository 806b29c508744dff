// isNearEvent as a strategy tester asks it: over the fixture week and over two years of history
// (the list's index against the library's walk of the same list without one), minute by minute
// over two years, and from several threads at once through the store, as the export reads it.
// Beside them the whole-walk cases over the fixture week against a packed array of the five
// integers per event: the bound for a walk that reads every record.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_documents.h"
#include "bench/bench_registry.h"
#include "bench/history_calendars.h"
#include "newsfilter/calendar_event.h"
#include "newsfilter/calendar_store.h"
#include "newsfilter/event_list.h"
#include "newsfilter/news_query.h"
#include "newsfilter/time_point.h"
#include "platform/thread_slot.h"
#include "tests/support/stub_calendar_platform.h"

namespace bench {

namespace {

constexpr const char* allCurrencies = "EUR,USD,JPY,GBP,CAD,AUD,NZD,CHF,CNY,ALL";

struct QueryCase {
  const char* name;
  const char* timeText;
  const char* currencies;
  const char* importance;
  std::int32_t minutesBefore;
  std::int32_t minutesAfter;
  bool expected;
};

// On 2026-12-16 no event lies between 05:30 and 06:30, so every record of that day also meets
// the currency, importance and window tests in a walk; on 2026-12-21 (after the week) only the
// date test runs. 19:45 on 2026-12-17 matches record 82 of 150 (NZD, High, 7:50pm).
constexpr std::array<QueryCase, 3> queryCases = {{
    {"whole_walk_same_day", "2026.12.16 06:00", allCurrencies, "Low", 30, 15, false},
    {"whole_walk_other_day", "2026.12.21 06:00", allCurrencies, "Low", 30, 15, false},
    {"match_mid_week", "2026.12.17 19:45", allCurrencies, "Medium", 30, 15, true},
}};

struct PackedEvent {
  std::int32_t year, month, day, hour, minute;
};

std::vector<PackedEvent> pack(const quillon::EventList& list) {
  std::vector<PackedEvent> packed;
  packed.reserve(list.size());
  for (const quillon::CalendarEvent& event : list) {
    packed.push_back({event.year, event.month, event.day, event.hour, event.minute});
  }
  return packed;
}

struct Walk {
  bool matched = false;
  std::size_t visited = 0;  // records read before the walk ended
};

// The same-date rule of the walk the library had before windows ran across midnight; on the
// fixture week's cases the answers are the same.
Walk packedWalk(const std::vector<PackedEvent>& events, const quillon::QueryTime& moment,
                std::int32_t minutesBefore, std::int32_t minutesAfter) {
  const std::int64_t query = std::int64_t{moment.hour} * 60 + moment.minute;
  for (std::size_t index = 0; index < events.size(); ++index) {
    const PackedEvent& event = events[index];
    if (event.year != moment.year || event.month != moment.month || event.day != moment.day) {
      continue;
    }
    const std::int64_t minute = std::int64_t{event.hour} * 60 + event.minute;
    if ((minute >= query && minute - query <= minutesBefore) ||
        (query >= minute && query - minute < minutesAfter)) {
      return {true, index + 1};
    }
  }
  return {false, events.size()};
}

// The calendars the queries read, each parsed once: with its index, as a refresh leaves it, and
// without, so that isNearEvent walks it.
enum class Calendar { week, weeks104, events65536 };

const char* calendarName(Calendar calendar) {
  switch (calendar) {
    case Calendar::week:
      return "week";
    case Calendar::weeks104:
      return "history_104_weeks";
    case Calendar::events65536:
      return "history_65536";
  }
  return "?";
}

const std::string& calendarText(Calendar calendar) {
  switch (calendar) {
    case Calendar::week:
      return corpusDocument(Corpus::week, 0);
    case Calendar::weeks104:
      return historyDocument(History::weeks104);
    case Calendar::events65536:
      return historyDocument(History::events65536);
  }
  return corpusDocument(Corpus::week, 0);
}

const quillon::EventList& calendarList(Calendar calendar, bool indexed) {
  static quillon::EventList lists[3][2];
  quillon::EventList& list = lists[static_cast<int>(calendar)][indexed ? 1 : 0];
  if (list.empty()) {
    quillon::parseCalendar(calendarText(calendar), list);
    if (indexed) list.buildIndex();
  }
  return list;
}

// "YYYY.MM.DD HH:MM" of a minute on the line of days (quillon::TimePoint).
std::string timeTextAt(std::int64_t minute) {
  std::int64_t days = minute / 1440;
  std::int64_t ofDay = minute % 1440;
  if (ofDay < 0) {
    ofDay += 1440;
    --days;
  }
  // Back from days to a date, by stepping from a known day: the lists lie in 2024 to 2027.
  std::int32_t year = 2024, month = 1, day = 1;
  for (std::int64_t at = quillon::daysSinceEpoch(2024, 1, 1); at < days; ++at) {
    if (quillon::isValidDate(year, month, day + 1)) {
      ++day;
    } else if (month < 12) {
      ++month;
      day = 1;
    } else {
      ++year;
      month = day = 1;
    }
  }
  char text[32];
  std::snprintf(text, sizeof text, "%04d.%02d.%02d %02lld:%02lld", year, month, day,
                static_cast<long long>(ofDay / 60), static_cast<long long>(ofDay % 60));
  return text;
}

// A match near the list's start, one near its end, and none: for a walk, the first needs a few
// records, the second nearly all and the third all of them; for the index, each reads only the
// records in its window.
struct PlacedQuery {
  std::string timeText, currencies, importance;
  std::int32_t minutesBefore = 0, minutesAfter = 0;
  bool expected = false;
};

enum class Place { early, late, none };

const char* placeName(Place place) {
  switch (place) {
    case Place::early:
      return "early";
    case Place::late:
      return "late";
    case Place::none:
      return "none";
  }
  return "?";
}

// Ten minutes before the first or the last High event in document order (for its country,
// High, 15 before and 5 after); or the moment of the middle event for a currency no event has,
// so every record of its window is read and fails.
PlacedQuery placedQuery(const quillon::EventList& list, Place place) {
  const quillon::CalendarEvent* chosen = nullptr;
  for (const quillon::CalendarEvent& event : list) {
    if (event.impact != "High" || !quillon::timePointOf(event).validDate) continue;
    if (chosen == nullptr || place == Place::late) chosen = &event;
  }
  if (chosen == nullptr) return {};
  if (place == Place::none) {
    const quillon::CalendarEvent& middle = list.begin()[list.size() / 2];
    return {timeTextAt(quillon::timePointOf(middle).minute), "XXX", "Low", 30, 15, false};
  }
  return {timeTextAt(quillon::timePointOf(*chosen).minute - 10),
          std::string(chosen->country),
          "High",
          15,
          5,
          true};
}

// The fixture's records, or a skip when they are not the 150 this file's queries expect.
bool loadWeek(benchmark::State& state, quillon::EventList& list, const QueryCase& query) {
  const std::string& text = corpusDocument(Corpus::week, 0);
  if (text.empty()) {
    state.SkipWithError("the fixture calendar_week.xml could not be read");
    return false;
  }
  quillon::parseCalendar(text, list);
  list.buildIndex();
  if (list.size() != 150) {
    state.SkipWithError("the fixture no longer holds 150 events");
    return false;
  }
  const bool found = quillon::isNearEvent(list, query.timeText, query.currencies, query.importance,
                                          query.minutesBefore, query.minutesAfter);
  if (found != query.expected) {
    state.SkipWithError("the query no longer gives its expected answer on the fixture");
    return false;
  }
  return true;
}

void queryLibrary(benchmark::State& state, const QueryCase* query) {
  quillon::EventList list;
  if (!loadWeek(state, list, *query)) return;
  for (auto _ : state) {
    benchmark::DoNotOptimize(quillon::isNearEvent(list, query->timeText, query->currencies,
                                                  query->importance, query->minutesBefore,
                                                  query->minutesAfter));
  }
  state.counters["events_walked"] =
      static_cast<double>(packedWalk(pack(list), quillon::parseQueryTime(query->timeText),
                                     query->minutesBefore, query->minutesAfter)
                              .visited);
}

void queryPacked(benchmark::State& state, const QueryCase* query) {
  quillon::EventList list;
  if (!loadWeek(state, list, *query)) return;
  const std::vector<PackedEvent> packed = pack(list);
  quillon::QueryTime moment = quillon::parseQueryTime(query->timeText);
  std::int32_t minutesBefore = query->minutesBefore;
  std::int32_t minutesAfter = query->minutesAfter;
  if (packedWalk(packed, moment, minutesBefore, minutesAfter).matched != query->expected) {
    state.SkipWithError("the packed walk disagrees with isNearEvent");
    return;
  }
  Walk walked;
  for (auto _ : state) {
    // Opaque to the optimiser, so the walk is not hoisted out of the loop.
    benchmark::DoNotOptimize(moment);
    benchmark::DoNotOptimize(minutesBefore);
    benchmark::DoNotOptimize(minutesAfter);
    walked = packedWalk(packed, moment, minutesBefore, minutesAfter);
    benchmark::DoNotOptimize(walked);
  }
  state.counters["events_walked"] = static_cast<double>(walked.visited);
}

// One placed query over one calendar, through its index or walked.
void queryPlaced(benchmark::State& state, Calendar calendar, Place place, bool indexed) {
  const quillon::EventList& list = calendarList(calendar, indexed);
  if (list.empty() || (indexed && list.index() == nullptr)) {
    state.SkipWithError("the calendar could not be built");
    return;
  }
  const PlacedQuery query = placedQuery(list, place);
  const auto ask = [&] {
    return quillon::isNearEvent(list, query.timeText.c_str(), query.currencies.c_str(),
                                query.importance.c_str(), query.minutesBefore, query.minutesAfter);
  };
  if (query.timeText.empty() || ask() != query.expected) {
    state.SkipWithError("the query does not give its expected answer");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(ask());
  state.counters["events"] = static_cast<double>(list.size());
  state.SetLabel(query.timeText + " " + query.currencies);
}

// The moment as the tester's clock advances it, a minute at a time, written in place.
class MinuteClock {
 public:
  MinuteClock(std::int32_t year, std::int32_t month, std::int32_t day)
      : year_(year), month_(month), day_(day) {
    write();
  }
  const char* text() const { return text_; }
  void advance() {
    if (++minute_ == 60) {
      minute_ = 0;
      if (++hour_ == 24) {
        hour_ = 0;
        if (quillon::isValidDate(year_, month_, day_ + 1)) {
          ++day_;
        } else if (month_ < 12) {
          ++month_;
          day_ = 1;
        } else {
          ++year_;
          month_ = day_ = 1;
        }
      }
    }
    write();
  }

 private:
  // Digits in place, as a terminal's own clock formats cheaply: "YYYY.MM.DD HH:MM".
  void write() {
    put(0, year_, 4);
    text_[4] = '.';
    put(5, month_, 2);
    text_[7] = '.';
    put(8, day_, 2);
    text_[10] = ' ';
    put(11, hour_, 2);
    text_[13] = ':';
    put(14, minute_, 2);
    text_[16] = '\0';
  }
  void put(int at, std::int32_t value, int digits) {
    for (int place = at + digits - 1; place >= at; --place) {
      text_[place] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
  }
  std::int32_t year_, month_, day_, hour_ = 0, minute_ = 0;
  char text_[32] = {};
};

// A backtest: one query a minute, from 00:00 of the first date of the history to 23:59 of its
// last, for EUR and USD High events, 15 minutes before and 5 after.
void backtest(benchmark::State& state, Calendar calendar) {
  const quillon::EventList& list = calendarList(calendar, true);
  if (list.empty() || list.index() == nullptr) {
    state.SkipWithError("the calendar could not be built");
    return;
  }
  std::int64_t firstDay = INT64_MAX, lastDay = INT64_MIN;
  quillon::CalendarEvent first{};
  for (const quillon::CalendarEvent& event : list) {
    const std::int64_t day = quillon::daysSinceEpoch(event.year, event.month, event.day);
    if (day < firstDay) {
      firstDay = day;
      first = event;
    }
    lastDay = std::max(lastDay, day);
  }
  const std::int64_t minutes = (lastDay - firstDay + 1) * 1440;
  std::int64_t blocked = 0;
  for (auto _ : state) {
    MinuteClock clock(first.year, first.month, first.day);
    blocked = 0;
    for (std::int64_t minute = 0; minute < minutes; ++minute) {
      blocked += quillon::isNearEvent(list, clock.text(), "EURUSD", "High", 15, 5) ? 1 : 0;
      clock.advance();
    }
    benchmark::DoNotOptimize(blocked);
  }
  state.counters["queries"] = static_cast<double>(minutes);
  state.counters["blocked_minutes"] = static_cast<double>(blocked);
  state.counters["per_query"] = benchmark::Counter(
      static_cast<double>(minutes),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The store as the export has it, loaded with the fixture week once for every thread.
const quillon::CalendarStore& loadedStore() {
  static const quillon::CalendarStore& store = []() -> const quillon::CalendarStore& {
    quillon::CalendarPlatform platform = stubs::stubCalendarPlatform();
    platform.threadSlots = platform::defaultThreadSlots;
    static quillon::CalendarStore loaded(platform);
    stubs::serveOnce(&corpusDocument(Corpus::week, 0));
    loaded.initialize();
    return loaded;
  }();
  return store;
}

constexpr QueryCase threadQuery = queryCases[2];  // match_mid_week

bool askThrough(const quillon::EventList* events) {
  return events != nullptr &&
         quillon::isNearEvent(*events, threadQuery.timeText, threadQuery.currencies,
                              threadQuery.importance, threadQuery.minutesBefore,
                              threadQuery.minutesAfter);
}

// IsNearEvent's own road: the list read through the calling thread's slot.
void queryThroughSlots(benchmark::State& state) {
  const quillon::CalendarStore& store = loadedStore();
  if (!store.readEvents(askThrough)) {
    state.SkipWithError("the store did not load the fixture week");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(store.readEvents(askThrough));
}

// The road before: a counted reference to the list, taken under a lock, for every query.
void queryThroughCountedReference(benchmark::State& state) {
  const quillon::CalendarStore& store = loadedStore();
  for (auto _ : state) {
    const quillon::SharedEventList events = store.events();
    benchmark::DoNotOptimize(askThrough(events ? &*events : nullptr));
  }
}

}  // namespace

void registerQueryBenchmarks() {
  for (const QueryCase& query : queryCases) {
    benchmark::RegisterBenchmark((std::string("query/is_near_event/") + query.name).c_str(),
                                 queryLibrary, &query);
    benchmark::RegisterBenchmark((std::string("query/packed_array/") + query.name).c_str(),
                                 queryPacked, &query);
  }
  for (const Calendar calendar : {Calendar::week, Calendar::events65536}) {
    for (const Place place : {Place::early, Place::late, Place::none}) {
      for (const bool indexed : {true, false}) {
        const std::string name = std::string("query/") + (indexed ? "indexed/" : "walk/") +
                                 calendarName(calendar) + "/" + placeName(place);
        benchmark::RegisterBenchmark(name.c_str(), queryPlaced, calendar, place, indexed);
      }
    }
  }
  for (const Calendar calendar : {Calendar::weeks104, Calendar::events65536}) {
    benchmark::RegisterBenchmark(
        (std::string("query/backtest/") + calendarName(calendar) + "/minutely").c_str(), backtest,
        calendar)
        ->Unit(benchmark::kMillisecond);
  }
  using Threaded = void (*)(benchmark::State&);
  for (const auto& [name, function] :
       {std::pair<const char*, Threaded>{"query/threads/own_slot", queryThroughSlots},
        std::pair<const char*, Threaded>{"query/threads/counted_reference",
                                         queryThroughCountedReference}}) {
    benchmark::RegisterBenchmark(name, function)->Threads(1)->Threads(2)->Threads(4)->UseRealTime();
  }
}

}  // namespace bench
