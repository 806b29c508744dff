// parseCalendar into a fresh EventList, beside pugixml reading every field of the table, the
// positions floor (every '<' found sixteen bytes at a time with SSE2 and its position stored,
// nothing else), a memchr call per '<', and the plain reference extraction (quadratic on the
// hostile shapes). Only the measured call is timed: copies of the input and the destruction
// of the results happen outside it.
#include <benchmark/benchmark.h>

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <pugixml.hpp>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_documents.h"
#include "bench/bench_registry.h"
#include "newsfilter/calendar_event.h"
#include "newsfilter/calendar_fields.h"
#include "newsfilter/event_list.h"
#include "tests/support/reference_extraction.h"

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool haveDocument(benchmark::State& state, const std::string& text, Corpus corpus) {
  if (!text.empty()) return true;
  state.SkipWithError(
      (std::string("the fixture ") + fixtureName(corpus) + " could not be read").c_str());
  return false;
}

// The time of each iteration, and the fastest of them: on a machine shared with other work the
// mean takes in the slow stretches, while the fastest iterations of two functions compare them
// as the machine runs when nothing else competes for the core.
class IterationTimes {
 public:
  void stop(benchmark::State& state, Clock::time_point start) {
    const double seconds = secondsSince(start);
    state.SetIterationTime(seconds);
    fastest_ = std::min(fastest_, seconds);
  }
  double fastest() const { return fastest_; }

 private:
  double fastest_ = std::numeric_limits<double>::infinity();
};

void reportDocument(benchmark::State& state, const std::string& text, std::size_t events,
                    const IterationTimes& times) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
  state.counters["doc_bytes"] = static_cast<double>(text.size());
  state.counters["events"] = static_cast<double>(events);
  state.counters["fastest_seconds"] = times.fastest();
}

void extractOurs(benchmark::State& state, Corpus corpus, std::size_t bytes) {
  const std::string& text = corpusDocument(corpus, bytes);
  if (!haveDocument(state, text, corpus)) return;
  std::size_t events = 0;
  IterationTimes times;
  for (auto _ : state) {
    quillon::CalendarText body;  // a refresh moves its body in, so the copy is not timed
    body.append(text.data(), text.size());
    quillon::EventList list;
    const auto start = Clock::now();
    quillon::parseCalendar(std::move(body), list);
    times.stop(state, start);
    events = list.size();
  }
  reportDocument(state, text, events, times);
}

std::size_t readEvents(const pugi::xml_document& document) {
  std::size_t events = 0;
  for (const pugi::xml_node event : document.child("weeklyevents").children("event")) {
    // The names are string literals, so their bytes end in a NUL as pugixml needs.
    for (const quillon::CalendarTextField& field : quillon::calendarTexts) {
      benchmark::DoNotOptimize(event.child(field.name.data()).child_value());
    }
    ++events;
  }
  return events;
}

// pugixml stops at the first malformed byte, so a document it does not read to the end, or in
// which it finds other events than "<event>" marks, would make it look faster than it is.
bool pugixmlReadsAll(benchmark::State& state, const std::string& text) {
  pugi::xml_document document;
  const pugi::xml_parse_result result = document.load_buffer(text.data(), text.size());
  if (!result) {
    state.SkipWithError((std::string("pugixml: ") + result.description() + " at offset " +
                         std::to_string(result.offset))
                            .c_str());
    return false;
  }
  if (readEvents(document) != countEventTags(text)) {
    state.SkipWithError("pugixml found another number of events than \"<event>\" marks");
    return false;
  }
  return true;
}

void extractPugixml(benchmark::State& state, Corpus corpus, std::size_t bytes) {
  const std::string& text = corpusDocument(corpus, bytes);
  if (!haveDocument(state, text, corpus) || !pugixmlReadsAll(state, text)) return;
  std::size_t events = 0;
  IterationTimes times;
  for (auto _ : state) {
    pugi::xml_document document;
    const auto start = Clock::now();
    document.load_buffer(text.data(), text.size());
    events = readEvents(document);
    times.stop(state, start);
  }
  reportDocument(state, text, events, times);
}

void memchrFloor(benchmark::State& state, Corpus corpus, std::size_t bytes) {
  const std::string& text = corpusDocument(corpus, bytes);
  if (!haveDocument(state, text, corpus)) return;
  IterationTimes times;
  for (auto _ : state) {
    const auto start = Clock::now();
    std::size_t opens = 0;
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    while ((at = static_cast<const char*>(
                std::memchr(at, '<', static_cast<std::size_t>(end - at)))) != nullptr) {
      ++opens;
      ++at;
    }
    benchmark::DoNotOptimize(opens);
    times.stop(state, start);
  }
  reportDocument(state, text, countEventTags(text), times);
}

// The least an extraction must do: find every '<', sixteen bytes at a time, and keep where it is.
void positionsFloor(benchmark::State& state, Corpus corpus, std::size_t bytes) {
  const std::string& text = corpusDocument(corpus, bytes);
  if (!haveDocument(state, text, corpus)) return;
  std::vector<std::uint32_t> positions(text.size() + 1);  // room made before the timing
  IterationTimes times;
  for (auto _ : state) {
    const auto start = Clock::now();
    std::size_t found = 0;
    const __m128i bracket = _mm_set1_epi8('<');
    std::size_t at = 0;
    for (; at + 16 <= text.size(); at += 16) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
      auto matches = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, bracket)));
      while (matches != 0) {
        positions[found++] =
            static_cast<std::uint32_t>(at + static_cast<std::size_t>(__builtin_ctz(matches)));
        matches &= matches - 1;
      }
    }
    for (; at < text.size(); ++at) {
      if (text[at] == '<') positions[found++] = static_cast<std::uint32_t>(at);
    }
    benchmark::DoNotOptimize(positions.data());
    benchmark::DoNotOptimize(found);
    times.stop(state, start);
  }
  reportDocument(state, text, countEventTags(text), times);
}

void extractReference(benchmark::State& state, Corpus corpus, std::size_t bytes) {
  const std::string& text = corpusDocument(corpus, bytes);
  if (!haveDocument(state, text, corpus)) return;
  std::size_t events = 0;
  IterationTimes times;
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto records = quillon::reference::extractEvents(text);
    times.stop(state, start);
    events = records.size();
  }
  reportDocument(state, text, events, times);
}

using ExtractionBenchmark = void (*)(benchmark::State&, Corpus, std::size_t);

void add(const char* implementation, ExtractionBenchmark function, Corpus corpus,
         std::size_t bytes) {
  const std::string name =
      std::string("extract/") + implementation + "/" + corpusName(corpus) + "/" + sizeLabel(bytes);
  benchmark::RegisterBenchmark(name.c_str(), function, corpus, bytes)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
}

constexpr std::array<std::size_t, 5> weekSizes = {0, 1 * mib, 2 * mib, 4 * mib, 8 * mib};
constexpr std::array<std::size_t, 7> hostileSizes = {16 * kib, 64 * kib, 256 * kib, 1 * mib,
                                                     2 * mib,  4 * mib,  8 * mib};

struct HostileShape {
  Corpus corpus;
  // The largest size at which the reference is still run. Measured on the machine of
  // bench/README.md: no_fields takes 1.3 s at 256 KiB (and grows 16-fold per step),
  // bare_events 0.3 s at 16 KiB and 4.6 s at 64 KiB, close_before_open 0.9 s and 1.7 GB of
  // copied fields at 256 KiB (about 28 GB at 1 MiB), open_sections 0.13 s at 64 KiB and 3.6 s
  // at 256 KiB; missing_field stays linear.
  std::size_t referenceLimit;
};

constexpr std::array<HostileShape, 5> hostileShapes = {{
    {Corpus::noFields, 256 * kib},
    {Corpus::missingField, 8 * mib},
    {Corpus::closeBeforeOpen, 256 * kib},
    {Corpus::bareEvents, 16 * kib},
    {Corpus::openSections, 64 * kib},
}};

}  // namespace

void registerExtractionBenchmarks() {
  // The feed-shaped week first: it is the shape users' calendars have.
  for (const Corpus week : {Corpus::weekCdata, Corpus::week}) {
    for (const std::size_t bytes : weekSizes) {
      add("ours", extractOurs, week, bytes);
      add("pugixml", extractPugixml, week, bytes);
      add("positions", positionsFloor, week, bytes);
      add("memchr", memchrFloor, week, bytes);
      add("reference", extractReference, week, bytes);
    }
  }
  for (const HostileShape& shape : hostileShapes) {
    for (const std::size_t bytes : hostileSizes) {
      add("ours", extractOurs, shape.corpus, bytes);
      if (bytes <= shape.referenceLimit) {
        add("reference", extractReference, shape.corpus, bytes);
      }
    }
  }
}

}  // namespace bench
