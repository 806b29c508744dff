// CalendarStore::initialize() on a day already refreshed (every tick after the first), and the
// peak memory of a refresh counted through the bench binary's operator new.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "bench/bench_documents.h"
#include "bench/bench_registry.h"
#include "bench/counting_allocator.h"
#include "bench/history_calendars.h"
#include "newsfilter/calendar_event.h"
#include "newsfilter/calendar_store.h"
#include "newsfilter/event_list.h"
#include "tests/support/stub_calendar_platform.h"

namespace bench {

namespace {

void initializeSameDay(benchmark::State& state) {
  const std::string& week = corpusDocument(Corpus::week, 0);
  if (week.empty()) {
    state.SkipWithError("the fixture calendar_week.xml could not be read");
    return;
  }
  const int downloadsBefore = stubs::downloadsStarted();
  quillon::CalendarStore store(stubs::stubCalendarPlatform());
  stubs::serveOnce(&week);
  store.initialize();  // the first call of the day refreshes; only later calls are timed
  const quillon::SharedEventList events = store.events();
  if (!events || events->size() != countEventTags(week)) {
    state.SkipWithError("the first initialize() did not load the fixture week");
    return;
  }
  for (auto _ : state) store.initialize();
  // 1 unless the local day changed during the run, which would refresh (to an empty body).
  state.counters["downloads"] = stubs::downloadsStarted() - downloadsBefore;
}

struct Peak {
  std::int64_t peak = 0;
  std::int64_t held = 0;  // still allocated once the refresh has returned
  std::size_t events = 0;
};

// The body is allocated after counting starts, as the download would have left it, and then
// moved into parseCalendar: the refresh holds it once.
Peak parsePeak(const std::string& text) {
  Peak measured;
  allocation::startCounting();
  {
    quillon::CalendarText body;
    body.append(text.data(), text.size());
    quillon::EventList list;
    quillon::parseCalendar(std::move(body), list);
    measured.held = allocation::liveBytes();
    measured.events = list.size();
  }
  measured.peak = allocation::peakBytes();
  allocation::stopCounting();
  return measured;
}

// The whole refresh: the body gathered from 4095-byte reads, then parsed, indexed and published.
Peak storePeak(const std::string& text) {
  Peak measured;
  allocation::startCounting();
  {
    quillon::CalendarStore store(stubs::stubCalendarPlatform());
    stubs::serveOnce(&text);
    store.initialize();
    measured.held = allocation::liveBytes();
    const quillon::SharedEventList events = store.events();
    measured.events = events ? events->size() : 0;
  }
  measured.peak = allocation::peakBytes();
  allocation::stopCounting();
  return measured;
}

// Whatever the body, a refresh may add no more than this to the process's peak memory.
constexpr std::int64_t ceilingBytes = std::int64_t{64} << 20;

void reportPeak(benchmark::State& state, const std::string& text, const Peak& measured) {
  const auto body = static_cast<std::int64_t>(text.size());
  const std::int64_t bound = 4 * body + 256 * static_cast<std::int64_t>(measured.events);
  state.counters["peak_bytes"] = static_cast<double>(measured.peak);
  state.counters["held_bytes"] = static_cast<double>(measured.held);
  state.counters["body_bytes"] = static_cast<double>(body);
  state.counters["events"] = static_cast<double>(measured.events);
  state.counters["bound_bytes"] = static_cast<double>(bound);
  state.counters["within_bound"] = measured.peak <= bound ? 1 : 0;
  state.counters["ceiling_bytes"] = static_cast<double>(ceilingBytes);
  state.counters["within_ceiling"] = measured.peak <= ceilingBytes ? 1 : 0;
}

using PeakMeasure = Peak (*)(const std::string&);

// The peak of refreshing TEXT, which the corpora and the histories make from the fixture week.
void peakOf(benchmark::State& state, const std::string& text, PeakMeasure measure) {
  if (text.empty()) {
    state.SkipWithError("the fixture calendar_week.xml could not be read");
    return;
  }
  Peak measured;
  for (auto _ : state) measured = measure(text);
  reportPeak(state, text, measured);
}

void refreshPeak(benchmark::State& state, Corpus corpus, PeakMeasure measure, std::size_t size) {
  peakOf(state, corpusDocument(corpus, size), measure);
}

// Two years of history at the calendar's limit, in the shape the download still takes: the
// refresh that builds the largest index.
void historyPeak(benchmark::State& state, PeakMeasure measure) {
  peakOf(state, historyDocument(History::compact65536), measure);
}

constexpr std::array<Corpus, 5> peakCorpora = {Corpus::week, Corpus::noFields, Corpus::missingField,
                                               Corpus::closeBeforeOpen, Corpus::bareEvents};

}  // namespace

void registerStoreBenchmarks() {
  benchmark::RegisterBenchmark("store/initialize_same_day", initializeSameDay);
  // The counts do not vary from run to run, so one refresh each is enough.
  for (const Corpus corpus : peakCorpora) {
    for (const auto& [path, measure] :
         {std::pair<const char*, PeakMeasure>{"parse", parsePeak}, {"store", storePeak}}) {
      const std::string name =
          std::string("refresh_peak/") + path + "/" + corpusName(corpus) + "/8MiB";
      benchmark::RegisterBenchmark(name.c_str(), refreshPeak, corpus, measure, 8 * mib)
          ->Iterations(1)
          ->Repetitions(1)
          ->Unit(benchmark::kMillisecond);
    }
  }
  for (const auto& [path, measure] :
       {std::pair<const char*, PeakMeasure>{"parse", parsePeak}, {"store", storePeak}}) {
    benchmark::RegisterBenchmark(
        (std::string("refresh_peak/") + path + "/history_65536/compact").c_str(), historyPeak,
        measure)
        ->Iterations(1)
        ->Repetitions(1)
        ->Unit(benchmark::kMillisecond);
  }
  // A body far over the download's limit: the refresh gives up at the limit.
  benchmark::RegisterBenchmark("refresh_peak/store/bare_events/64MiB", refreshPeak,
                               Corpus::bareEvents, storePeak, 64 * mib)
      ->Iterations(1)
      ->Repetitions(1)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace bench
