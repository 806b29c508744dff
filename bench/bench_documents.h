#pragma once
// The calendar texts that the benchmarks read: the fixture weeks (plain and feed-shaped), their
// events repeated to a chosen size inside one root element, and hostile shapes that defeat a plain
// field search. Each text is built once and kept for the rest of the run.

#include <cstddef>
#include <string>
#include <string_view>

namespace bench {

enum class Corpus {
  week,             // the fixture week; scaled by repeating its events inside <weeklyevents>
  weekCdata,        // the same week with its values in CDATA sections, as feeds serve it
  noFields,         // "<event>" and filler text, no field element anywhere
  missingField,     // full events, each lacking one field, the missing one rotating
  closeBeforeOpen,  // "</title><title>x" etc.: every field runs to the end of the text
  bareEvents,       // "<event>" repeated
  openSections,     // close_before_open with every text a CDATA section of ']' that the last
                    // "]]>" of the text closes
};

inline constexpr std::size_t kib = std::size_t{1} << 10;
inline constexpr std::size_t mib = std::size_t{1} << 20;

// "week", "no_fields", ...: the name used in benchmark names and by the plot script.
const char* corpusName(Corpus corpus);

// The fixture file a week is read from: "calendar_week.xml" or "calendar_week_cdata.xml".
const char* fixtureName(Corpus corpus);

// The fixture when `bytes` is 0 for either week; otherwise a text of about `bytes` bytes (the week
// repeats whole events, so it lands within one week of the size; the hostile shapes are exact).
// Empty when the fixture file cannot be read.
const std::string& corpusDocument(Corpus corpus, std::size_t bytes);

// "fixture", "64KiB", "8MiB".
std::string sizeLabel(std::size_t bytes);

// Occurrences of "<event>", which is how many records the extraction appends.
std::size_t countEventTags(std::string_view text);

}  // namespace bench
