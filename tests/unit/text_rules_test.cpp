#include "newsfilter/text_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace quillon {
namespace {

struct FindCase {
  std::string_view text;
  std::string_view needle;
  std::size_t from;
  std::size_t expected;
};

TEST(FindTextTest, FollowsTheSearchRules) {
  const FindCase cases[] = {
      {"abcabc", "abc", 0, 0},
      {"abcabc", "abc", 1, 3},
      {"abcabc", "abc", 3, 3},
      {"abcabc", "abc", 4, notFound},
      {"abcabc", "c", 5, 5},
      {"abcabc", "ABC", 0, notFound},  // case counts
      {"abc", "abcd", 0, notFound},    // longer than the text
      {"abcab", "abc", 2, notFound},   // longer than what remains
      {"abc", "c", 3, notFound},       // start at the end
      {"abc", "c", 99, notFound},      // start past the end
      {"", "", 0, 0},                  // empty needle in empty text
      {"abc", "", 0, 0},
      {"abc", "", 2, 2},
      {"abc", "", 3, 3},         // empty needle at the very end
      {"abc", "", 4, notFound},  // but not beyond it
      {"", "a", 0, notFound},
      {"aaab", "aab", 0, 1},  // partial match must restart
  };
  for (const FindCase& c : cases) {
    EXPECT_EQ(findText(c.text, c.needle, c.from), c.expected)
        << "'" << c.text << "' / '" << c.needle << "' from " << c.from;
  }
}

TEST(FindTextTest, ComparesZeroBytesLikeAnyOther) {
  const std::string text("a\0b\0c", 5);
  EXPECT_EQ(findText(text, std::string_view("\0c", 2), 0), 3u);
}

TEST(TextEqualsTest, NeedsSameLengthAndBytes) {
  EXPECT_TRUE(textEquals("", ""));
  EXPECT_TRUE(textEquals("High", "High"));
  EXPECT_FALSE(textEquals("High", "high"));
  EXPECT_FALSE(textEquals("High", "High "));
  EXPECT_FALSE(textEquals("Hig", "High"));
  EXPECT_FALSE(textEquals(std::string_view("Low\0", 4), "Low"));
}

struct DecimalCase {
  std::string_view slice;
  std::int32_t expected;
};

TEST(DecimalValueTest, ConvertsLeadingNumber) {
  const DecimalCase cases[] = {
      {"", 0},
      {"42", 42},
      {"007", 7},
      {"+5", 5},
      {"-5", -5},
      {" \t\n\v\f\r12", 12},  // every white-space byte is skipped
      {"3x", 3},
      {"x3", 0},
      {" 7", 7},
      {"-", 0},
      {"+-1", 0},  // one sign only
      {"- 1", 0},  // no space after the sign
      {"1 2", 1},
      {"\x01"
       "5",
       0},  // other control bytes are not white space
      {"2147483647", 2147483647},
      {"2147483648", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"-2147483649", -2147483647 - 1},
      {"99999999999999999999999", 2147483647},
      {"-99999999999999999999999", -2147483647 - 1},
      {"000000000000000000000012", 12},  // leading zeros do not saturate
  };
  for (const DecimalCase& c : cases) {
    EXPECT_EQ(decimalValue(c.slice), c.expected) << "'" << c.slice << "'";
  }
}

TEST(DecimalValueTest, NeverReadsPastTheSlice) {
  // The digits right after each slice must not be taken in.
  const std::string_view text = "12345";
  EXPECT_EQ(decimalValue(text.substr(0, 2)), 12);
  EXPECT_EQ(decimalValue(text.substr(1, 0)), 0);
  const std::string_view spaces = "   9";
  EXPECT_EQ(decimalValue(spaces.substr(0, 3)), 0);
  const std::string_view sign = "-9";
  EXPECT_EQ(decimalValue(sign.substr(0, 1)), 0);
}

}  // namespace
}  // namespace quillon
