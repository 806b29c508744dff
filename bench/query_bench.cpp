// isNearEvent over the fixture week, beside the same date-then-window test over a packed array
// of the five integers per event: the bound for a walk that reads every record.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/bench_documents.h"
#include "bench/bench_registry.h"
#include "newsfilter/calendar_event.h"
#include "newsfilter/event_list.h"
#include "newsfilter/news_query.h"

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
// the currency, importance and window tests; on 2026-12-21 (after the week) only the date
// test runs. 19:45 on 2026-12-17 matches record 82 of 150 (NZD, High, 7:50pm).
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

// The fixture's records, or a skip when they are not the 150 this file's queries expect.
bool loadWeek(benchmark::State& state, quillon::EventList& list, const QueryCase& query) {
  const std::string& text = corpusDocument(Corpus::week, 0);
  if (text.empty()) {
    state.SkipWithError("the fixture calendar_week.xml could not be read");
    return false;
  }
  quillon::parseCalendar(text, list);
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

}  // namespace

void registerQueryBenchmarks() {
  for (const QueryCase& query : queryCases) {
    benchmark::RegisterBenchmark((std::string("query/is_near_event/") + query.name).c_str(),
                                 queryLibrary, &query);
    benchmark::RegisterBenchmark((std::string("query/packed_array/") + query.name).c_str(),
                                 queryPacked, &query);
  }
}

}  // namespace bench
