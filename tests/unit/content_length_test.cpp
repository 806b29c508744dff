// The Content-Length headers of a response, as both backends read them: one plain number is the
// length, copies that agree are one, and anything else leaves the length unreadable.
#include "platform/content_length.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

struct LengthCase {
  const char* what;
  std::vector<std::string> values;  // one per header, in the order they came
  std::int64_t announced;
};

constexpr std::int64_t unreadable = platform::unreadableLength;

const LengthCase cases[] = {
    {"none", {}, platform::noAnnouncedLength},
    {"one", {"8000"}, 8000},
    {"zero", {"0"}, 0},
    {"blanks around it", {" \t 42\t "}, 42},
    {"leading zeros", {"007"}, 7},
    {"twice the same", {"42", "42"}, 42},
    {"the same number written apart", {"42", " 042"}, 42},
    {"two that differ", {"4000", "8000"}, unreadable},
    {"two that differ, the other way", {"8000", "4000"}, unreadable},
    {"agreeing, then one that differs", {"42", "42", "43"}, unreadable},
    {"a number and a word", {"8000 bytes"}, unreadable},
    {"digits after a word", {"about 8000"}, unreadable},
    {"empty", {""}, unreadable},
    {"only blanks", {"  "}, unreadable},
    {"negative", {"-1"}, unreadable},
    {"signed", {"+42"}, unreadable},
    {"a list of copies in one header", {"42, 42"}, unreadable},
    {"a number, then an empty copy", {"42", ""}, unreadable},
    {"beyond 64 bits",
     {"123456789012345678901234567890"},
     std::numeric_limits<std::int64_t>::max()},
};

std::int64_t narrowReading(const LengthCase& c) {
  platform::ContentLengthHeaders lengths;
  for (const std::string& value : c.values) lengths.add(value.data(), value.size());
  return lengths.announced();
}

// WinINet hands the values over as UTF-16.
std::int64_t wideReading(const LengthCase& c) {
  platform::ContentLengthHeaders lengths;
  for (const std::string& value : c.values) {
    const std::u16string wide(value.begin(), value.end());
    lengths.add(wide.data(), wide.size());
  }
  return lengths.announced();
}

TEST(ContentLengthHeaders, OnePlainNumberOrCopiesThatAgreeAreTheLengthAndAnythingElseIsUnreadable) {
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(narrowReading(c), c.announced);
    EXPECT_EQ(wideReading(c), c.announced);
  }
}

TEST(ContentLengthHeaders, OnlyTheGivenUnitsAreRead) {
  // A value is the header's text alone, whatever follows it in the caller's buffer.
  platform::ContentLengthHeaders lengths;
  const char line[] = "42\r\nX-Next: 7";
  lengths.add(line, 2);
  EXPECT_EQ(lengths.announced(), 42);
}

}  // namespace
