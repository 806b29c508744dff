/*
 * Checks JSON values from building to writing and reading back. The tests build values with set,
 * push, array and object, write them with dump and read them with parseJson, which gives an empty
 * optional for text it refuses. sample() holds a mix of kinds that the tests of layout and of the
 * round trip share; the others make their own input. Lookups, escapes, quoting byte by byte and
 * numbers at the edge of what JSON can hold are tested apart.
 */
#include "relay/json_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace quillon::relay {
namespace {

JsonValue sample() {
  JsonValue value;
  // The first set turns the null value into an object. Members keep the order in which they are
  // set here, and the expected texts rely on it.
  value.set("a", JsonValue::array({1, JsonValue::object({{"b", nullptr}, {"c", "x"}})}));
  value.set("d", JsonValue::object());
  value.set("e", JsonValue::array());
  value.set("f", 0.1);
  value.set("g", true);
  value.set("h", -2);
  return value;
}

TEST(JsonValue, WritesAsTheStateFilesAlwaysWereWritten) {
  // Compact, and one member or item a line: as the state files always were.
  EXPECT_EQ(sample().dump(),
            R"({"a": [1, {"b": null, "c": "x"}], "d": {}, "e": [], "f": 0.1, "g": true, "h": -2})");
  // An indent of 1 puts one more blank before each deeper level, while an empty object or array
  // stays closed on its member's line.
  EXPECT_EQ(sample().dump(1), R"({
 "a": [
  1,
  {
   "b": null,
   "c": "x"
  }
 ],
 "d": {},
 "e": [],
 "f": 0.1,
 "g": true,
 "h": -2
})");
}

TEST(JsonValue, ReadsBackWhatItWrites) {
  JsonValue value = sample();
  // The NUL is appended as a character, since a literal converted to std::string would end at it.
  value.set("text",
            std::string("quote \" backslash \\ tab \t nl \n cr \r nul ") + '\0' + " bell \x07 é 😀");
  // Just below 2 to the 53rd, which is 9007199254740992, so a double too holds it exactly.
  value.set("big", std::int64_t{9007199254740000});
  value.set("negative", -12.5);
  value.set("nested", JsonValue::array({JsonValue::array({JsonValue::array({"deep"})})}));
  for (const int indent : {-1, 1, 2}) {
    const std::optional<JsonValue> read = parseJson(value.dump(indent));
    ASSERT_TRUE(read) << value.dump(indent);
    EXPECT_EQ(*read, value) << indent;
  }
}

TEST(JsonValue, KeepsMembersInTheOrderTheyWereSetAndReplacesInPlace) {
  JsonValue value;
  value.set("z", 1);
  value.set("a", 2);
  // Setting a name again keeps its first place: z stays before a and only its value changes.
  value.set("z", 3);
  EXPECT_EQ(value.dump(), R"({"z": 3, "a": 2})");
  JsonValue list;
  list.push("x");
  list.push(JsonValue());
  EXPECT_EQ(list.dump(), R"(["x", null])");
}

TEST(JsonValue, AnswersForMissingMembersAndOtherKinds) {
  const std::optional<JsonValue> read =
      parseJson(R"({"n": 3, "f": 2.5, "s": "text", "b": true, "o": {"x": 1}, "huge": 1e300})");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->integerAt("n"), 3);
  // A fraction is not rounded, and 1e300 below is not clipped to the integer range: both give no
  // integer.
  EXPECT_EQ(read->integerAt("f"), std::nullopt);
  EXPECT_EQ(read->numberAt("f"), 2.5);
  EXPECT_EQ(read->integerAt("huge"), std::nullopt);
  EXPECT_EQ(read->integerAt("s"), std::nullopt);
  EXPECT_EQ(read->text("s"), "text");
  EXPECT_EQ(read->text("n", "fallback"), "fallback");
  EXPECT_EQ(read->text("missing", "fallback"), "fallback");
  EXPECT_TRUE(read->flag("b"));
  EXPECT_TRUE(read->flag("s", true));
  EXPECT_TRUE((*read)["missing"].isNull());
  EXPECT_TRUE((*read)["o"]["x"].isNumber());
  // Looking a name up in a string or a number gives null, as a missing member does, so lookups can
  // be chained without a check at each step.
  EXPECT_TRUE((*read)["s"]["x"].isNull());
  EXPECT_TRUE(JsonValue(5)["x"].isNull());
  EXPECT_EQ(JsonValue::orNull(std::nullopt), JsonValue());
  EXPECT_EQ(JsonValue::orNull(std::string("x")), JsonValue("x"));
}

TEST(JsonValue, ReadsTheEscapesOfJson) {
  // The pair d83d de00 is one character: 0x3D shifted left by ten bits, plus 0x200, plus 0x10000
  // is U+1F600. In the last case the lone high half is replaced but the A after it is kept.
  const struct {
    const char* text;
    // A std::string and not a const char*, since one expected value is a single NUL byte.
    std::string value;
  } cases[] = {
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u00e9\u65e5")", "é日"},
      {R"("\u0000")", std::string(1, '\0')},
      {R"("\ud83d\ude00")", "😀"},
      {R"("\uD83D\uDE00")", "😀"},
      // A half of a pair alone stands for no character: the replacement character takes its
      // place, so that what is read is UTF-8.
      {R"("\ud800x")", "\xef\xbf\xbdx"},
      {R"("\udc00")", "\xef\xbf\xbd"},
      {R"("\ud800\u0041")",
       "\xef\xbf\xbd"
       "A"},
  };
  for (const auto& c : cases) {
    const std::optional<JsonValue> read = parseJson(c.text);
    ASSERT_TRUE(read) << c.text;
    ASSERT_TRUE(read->string()) << c.text;
    EXPECT_EQ(*read->string(), c.value) << c.text;
  }
}

TEST(JsonValue, RefusesWhatIsNotJson) {
  // Well-formed, and refused for its depth alone: 100 levels are too many, while the 60 at the end
  // of this test are read.
  const std::string deep = std::string(100, '[') + std::string(100, ']');
  for (const std::string& text : {std::string(),
                                  std::string("   "),
                                  std::string("{"),
                                  std::string("[1,]"),
                                  std::string("[1 2]"),
                                  std::string(R"({"a" 1})"),
                                  std::string(R"({"a": 1,})"),
                                  std::string(R"({a: 1})"),
                                  std::string("\"unclosed"),
                                  std::string("\"bad \\x escape\""),
                                  std::string("\"\\u12\""),
                                  std::string("\"\\u12g4\""),
                                  std::string("\"tab\tinside\""),
                                  std::string("tru"),
                                  std::string("nul"),
                                  std::string("1 2"),
                                  std::string("{} x"),
                                  std::string("-"),
                                  std::string("1e999"),
                                  std::string("NaN"),
                                  std::string("0x10"),
                                  std::string("1.2.3"),
                                  deep}) {
    EXPECT_FALSE(parseJson(text)) << text;
  }
  EXPECT_TRUE(parseJson(std::string(60, '[') + std::string(60, ']')));
}

TEST(JsonValue, WritesUtf8AsItStandsAndAnyOtherByteEscaped) {
  const struct {
    std::string bytes, quoted;
  } cases[] = {
      {"plain", "\"plain\""},
      {"é日本😀", "\"é日本😀\""},
      {"\"\\\n\r\t", "\"\\\"\\\\\\n\\r\\t\""},
      {std::string("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\\u007f\""},
      {"\xff", "\"\\u00ff\""},
      {"\x80", "\"\\u0080\""},
      {"\xc3", "\"\\u00c3\""},                                   // cut short
      {"\xc0\xaf", "\"\\u00c0\\u00af\""},                        // an overlong '/'
      {"\xe0\x80\xaf", "\"\\u00e0\\u0080\\u00af\""},             // an overlong '/' in three bytes
      {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},             // a surrogate
      {"\xf0\x80\x80\xaf", "\"\\u00f0\\u0080\\u0080\\u00af\""},  // an overlong in four bytes
      {"\xf4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""},  // beyond U+10FFFF
      {"\xef\xbf\xbf", "\"\xef\xbf\xbf\""},                      // U+FFFF is UTF-8 all the same
      {"\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},              // U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(jsonQuoted(c.bytes), c.quoted) << c.quoted;
}

TEST(JsonValue, WritesNumbersThatReadBack) {
  EXPECT_EQ(JsonValue(0.1).dump(), "0.1");
  EXPECT_EQ(JsonValue(1.5e300).dump(), "1.5e+300");
  EXPECT_EQ(JsonValue(-3).dump(), "-3");
  EXPECT_EQ(JsonValue(std::int64_t{1} << 52).dump(), "4503599627370496");
  for (const double number : {0.1, 1.0 / 3, 1e-300, 123456.789, 1e16, -2.5e-7}) {
    const std::optional<JsonValue> read = parseJson(JsonValue(number).dump());
    ASSERT_TRUE(read) << number;
    // Compared exactly, without a tolerance: the digits written must be enough to give back the
    // same double.
    EXPECT_EQ(read->number(), number);
  }
  // No number JSON can hold: null, so that the file still reads.
  for (const double number :
       {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN()}) {
    const JsonValue value = JsonValue::object({{"n", number}});
    EXPECT_EQ(value.dump(), R"({"n": null})");
    EXPECT_TRUE(parseJson(value.dump()));
  }
}

}  // namespace
}  // namespace quillon::relay
