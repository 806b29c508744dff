// One extraction of a benchmark document, ours or pugixml's, a chosen number of times, for
// callgrind to count its instructions: unlike wall-clock time on a shared machine, the count
// is the same from run to run, so two builds compare by it. Each implementation runs inside a
// function of its own, which callgrind's --toggle-collect counts alone (bench/README.md,
// "Instruction counts").
#include <pugixml.hpp>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "bench/bench_documents.h"
#include "newsfilter/calendar_event.h"
#include "newsfilter/calendar_fields.h"
#include "newsfilter/event_list.h"

namespace {

// The text is copied outside the counted call, as a refresh moves its downloaded text in.
[[gnu::noinline]] std::size_t countedOurs(quillon::CalendarText body) {
  quillon::EventList list;
  quillon::parseCalendar(std::move(body), list);
  return list.size();
}

std::size_t runOurs(const std::string& text) {
  quillon::CalendarText body;
  if (!body.append(text.data(), text.size())) return 0;
  return countedOurs(std::move(body));
}

// pugixml's load of the same bytes and its walk of the seven fields, as the benchmark has it.
[[gnu::noinline]] std::size_t countedPugixml(const std::string& text) {
  pugi::xml_document document;
  document.load_buffer(text.data(), text.size());
  std::size_t events = 0;
  std::size_t valueBytes = 0;
  for (const pugi::xml_node event : document.child("weeklyevents").children("event")) {
    for (const quillon::CalendarTextField& field : quillon::calendarTexts) {
      valueBytes += std::strlen(event.child(field.name.data()).child_value());
    }
    ++events;
  }
  return valueBytes > 0 ? events : 0;
}

// "fixture", or a size as the benchmarks label it ("64KiB", "8MiB").
bool sizeOf(std::string_view label, std::size_t& bytes) {
  if (label == "fixture") {
    bytes = 0;
    return true;
  }
  const std::size_t digits = label.find_first_not_of("0123456789");
  if (digits == 0 || digits == std::string_view::npos) return false;
  const std::size_t unit = label.substr(digits) == "MiB"   ? bench::mib
                           : label.substr(digits) == "KiB" ? bench::kib
                                                           : 0;
  bytes = std::strtoul(std::string(label.substr(0, digits)).c_str(), nullptr, 10) * unit;
  return bytes > 0;
}

bool corpusOf(std::string_view name, bench::Corpus& corpus) {
  for (const bench::Corpus candidate :
       {bench::Corpus::week, bench::Corpus::weekCdata, bench::Corpus::noFields,
        bench::Corpus::missingField, bench::Corpus::closeBeforeOpen, bench::Corpus::bareEvents,
        bench::Corpus::openSections}) {
    if (name == bench::corpusName(candidate)) {
      corpus = candidate;
      return true;
    }
  }
  return false;
}

// Only the weeks have a fixture; the hostile shapes are made to a size.
bool isWeek(bench::Corpus corpus) {
  return corpus == bench::Corpus::week || corpus == bench::Corpus::weekCdata;
}

// A calendar file of one's own, for trying a shape out; empty when it cannot be read.
std::string fileText(const char* path) {
  std::string text;
  if (std::FILE* file = std::fopen(path, "rb"); file != nullptr) {
    char buffer[65536];
    for (std::size_t read; (read = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
      text.append(buffer, read);
    }
    std::fclose(file);
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  bench::Corpus corpus{};
  std::size_t bytes = 0;
  const int repeats = argc == 5 ? std::atoi(argv[4]) : 1;
  const std::string_view implementation = argc >= 2 ? argv[1] : "";
  const bool ownFile = argc >= 3 && std::string_view(argv[2]) == "file";
  if (argc < 4 || argc > 5 || (implementation != "ours" && implementation != "pugixml") ||
      (!ownFile && (!corpusOf(argv[2], corpus) || !sizeOf(argv[3], bytes) ||
                    (bytes == 0 && !isWeek(corpus)))) ||
      repeats < 1) {
    std::fprintf(stderr,
                 "usage: extraction_instructions ours|pugixml CORPUS fixture|NKiB|NMiB [repeats]\n"
                 "       (fixture: week and week_cdata only)\n"
                 "       extraction_instructions ours|pugixml file PATH [repeats]\n");
    return 2;
  }
  const std::string own = ownFile ? fileText(argv[3]) : std::string();
  const std::string& text = ownFile ? own : bench::corpusDocument(corpus, bytes);
  if (text.empty()) {
    std::fprintf(stderr, "%s could not be read\n", ownFile ? argv[3] : bench::fixtureName(corpus));
    return 1;
  }
  std::size_t events = 0;
  for (int repeat = 0; repeat < repeats; ++repeat) {
    events = implementation == "ours" ? runOurs(text) : countedPugixml(text);
  }
  std::printf("%s %s %s: %zu bytes, %zu events, %d times\n", argv[1], argv[2], argv[3], text.size(),
              events, repeats);
  return events > 0 ? 0 : 1;
}
