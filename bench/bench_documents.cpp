#include "bench/bench_documents.h"

#include "newsfilter/calendar_fields.h"
#include "tests/support/fixtures.h"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

namespace bench {

namespace {

constexpr std::string_view eventTag = "<event>";

// The fixture's events repeated between its own head and tail, so the result is still one
// well-formed <weeklyevents> document that pugixml reads to the end; as many whole copies as fit
// in `bytes`, so that a document of the download's limit is still one the download takes.
std::string scaledWeek(const std::string& fixture, std::size_t bytes) {
  const std::size_t first = fixture.find(eventTag);
  const std::size_t rootClose = fixture.rfind("</weeklyevents>");
  if (first == std::string::npos || rootClose == std::string::npos || rootClose < first) return {};
  const std::string_view head(fixture.data(), first);
  const std::string_view events(fixture.data() + first, rootClose - first);
  const std::string_view tail(fixture.data() + rootClose, fixture.size() - rootClose);
  const std::size_t frame = head.size() + tail.size();
  const std::size_t wanted = bytes > frame ? bytes - frame : 0;
  const std::size_t copies = std::max<std::size_t>(1, wanted / events.size());
  std::string text;
  text.reserve(frame + copies * events.size());
  text.append(head);
  for (std::size_t copy = 0; copy < copies; ++copy) text.append(events);
  text.append(tail);
  return text;
}

// Appends units from `next` while they fit, then pads with blanks to exactly `bytes`.
template <typename NextUnit>
std::string fillTo(std::size_t bytes, NextUnit next) {
  std::string text;
  text.reserve(bytes);
  for (std::size_t index = 0;; ++index) {
    const std::string unit = next(index);
    if (text.size() + unit.size() > bytes) break;
    text.append(unit);
  }
  text.append(bytes - text.size(), ' ');
  return text;
}

// A plausible value for each field, by name; the time has a colon so each record gets real
// numbers. A field without one here gets "x".
std::string_view valueOf(std::string_view name) {
  constexpr std::array<std::pair<std::string_view, std::string_view>, 7> values = {{
      {"title", "Retail Sales m/m"},
      {"country", "USD"},
      {"date", "12-15-2026"},
      {"time", "8:30am"},
      {"impact", "High"},
      {"forecast", "0.4%"},
      {"previous", "0.2%"},
  }};
  for (const auto& [field, value] : values) {
    if (field == name) return value;
  }
  return "x";
}

std::string missingFieldEvent(std::size_t index) {
  const std::size_t missing = index % quillon::calendarTexts.size();
  std::string unit = "<event>\n";
  for (std::size_t field = 0; field < quillon::calendarTexts.size(); ++field) {
    if (field == missing) continue;
    const std::string_view name = quillon::calendarTexts[field].name;
    unit.append("<").append(name).append(">");
    unit.append(valueOf(name));
    unit.append("</").append(name).append(">\n");
  }
  unit.append("</event>\n");
  return unit;
}

// No colon anywhere: the time text then also runs to the end without holding one, which is
// the worst case for finding the hour.
std::string closeBeforeOpenEvent() {
  std::string unit = "<event>";
  for (const quillon::CalendarTextField& field : quillon::calendarTexts) {
    const std::string_view name = field.name;
    unit.append("</").append(name).append("><").append(name).append(">x");
  }
  unit.append("\n");
  return unit;
}

// Every field runs to the end of the text, as in closeBeforeOpen, and each of its texts opens a
// CDATA section full of ']' that only the "]]>" at the very end closes: every section search
// would read to the end.
std::string openSectionsEvent() {
  std::string unit = "<event>";
  for (const quillon::CalendarTextField& field : quillon::calendarTexts) {
    const std::string_view name = field.name;
    unit.append("</").append(name).append("><").append(name).append("><![CDATA[]]]]]]]]");
  }
  unit.append("\n");
  return unit;
}

std::string hostile(Corpus corpus, std::size_t bytes) {
  switch (corpus) {
    case Corpus::noFields:
      return fillTo(bytes, [](std::size_t) {
        return std::string(eventTag) + " filler words and nothing else, no markup in here\n";
      });
    case Corpus::missingField:
      return fillTo(bytes, missingFieldEvent);
    case Corpus::closeBeforeOpen: {
      const std::string unit = closeBeforeOpenEvent();
      return fillTo(bytes, [&unit](std::size_t) { return unit; });
    }
    case Corpus::bareEvents:
      return fillTo(bytes, [](std::size_t) { return std::string(eventTag); });
    case Corpus::openSections: {
      const std::string unit = openSectionsEvent();
      if (bytes < 3) return {};  // no room for the closing "]]>"
      return fillTo(bytes - 3, [&unit](std::size_t) { return unit; }) + "]]>";
    }
    case Corpus::week:
    case Corpus::weekCdata:
      break;
  }
  return {};
}

}  // namespace

const char* fixtureName(Corpus corpus) {
  return corpus == Corpus::weekCdata ? "calendar_week_cdata.xml" : "calendar_week.xml";
}

const char* corpusName(Corpus corpus) {
  switch (corpus) {
    case Corpus::week:
      return "week";
    case Corpus::weekCdata:
      return "week_cdata";
    case Corpus::noFields:
      return "no_fields";
    case Corpus::missingField:
      return "missing_field";
    case Corpus::closeBeforeOpen:
      return "close_before_open";
    case Corpus::bareEvents:
      return "bare_events";
    case Corpus::openSections:
      return "open_sections";
  }
  return "unknown";
}

const std::string& corpusDocument(Corpus corpus, std::size_t bytes) {
  static std::map<std::pair<Corpus, std::size_t>, std::string> cache;
  const auto key = std::make_pair(corpus, bytes);
  if (const auto found = cache.find(key); found != cache.end()) return found->second;
  std::string text;
  if (corpus == Corpus::week || corpus == Corpus::weekCdata) {
    text = bytes == 0 ? fixtures::readFixture(fixtureName(corpus))
                      : scaledWeek(corpusDocument(corpus, 0), bytes);
  } else {
    text = hostile(corpus, bytes);
  }
  return cache.emplace(key, std::move(text)).first->second;
}

std::string sizeLabel(std::size_t bytes) {
  if (bytes == 0) return "fixture";
  if (bytes % mib == 0) return std::to_string(bytes / mib) + "MiB";
  if (bytes % kib == 0) return std::to_string(bytes / kib) + "KiB";
  return std::to_string(bytes) + "B";
}

std::size_t countEventTags(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = text.find(eventTag); at != std::string_view::npos;
       at = text.find(eventTag, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace bench
