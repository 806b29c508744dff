// The single-pass extraction must give exactly the records of the plain field-by-field search,
// on the sample weeks and on many generated documents full of broken and misplaced tags.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "newsfilter/calendar_event.h"
#include "newsfilter/calendar_fields.h"
#include "newsfilter/event_list.h"
#include "tests/support/fixtures.h"
#include "tests/support/record_compare.h"
#include "tests/support/reference_extraction.h"

namespace quillon {
namespace {

using reference::ReferenceEvent;

// parseCalendar against the plain field-by-field search, record by record.
void expectMatchesReference(const std::string& text) {
  const std::vector<ReferenceEvent> expected = reference::extractEvents(text);
  EventList list;
  ASSERT_TRUE(parseCalendar(text, list));
  ASSERT_EQ(list.size(), expected.size());
  std::size_t index = 0;
  for (const CalendarEvent& actual : list) {
    const std::string_view differs = compare::firstDifference(actual, expected[index]);
    ASSERT_TRUE(differs.empty()) << "record " << index << ": " << differs
                                 << " differs\n  library:   " << compare::describe(actual)
                                 << "\n  reference: " << compare::describe(expected[index]);
    ++index;
  }
}

std::string readFixture(const std::string& name) {
  std::string text = fixtures::readFixture(name);
  EXPECT_FALSE(text.empty()) << "cannot read the fixture " << name;
  return text;
}

// Pieces that documents are built from: every tag that matters (each field's from the field
// table), near misses of them, field texts that exercise the date and time rules, and stray
// markup.
const std::vector<std::string>& pieces() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> list = {"<event>",  "</event>", "<Event>", "<event id=\"7\">",
                                     "<event/>", "< event>", "<even",   "<events>",
                                     "<"};
    for (const CalendarTextField& field : calendarTexts) {
      const std::string n(field.name);
      list.insert(list.end(),
                  {"<" + n + ">", "</" + n + ">", "<" + n + "/>", "<" + n + " a=\"1\">",
                   "</" + n + " >", "<" + n.substr(0, 2), "</" + n.substr(0, 3), "<" + n + "s>"});
    }
    list.insert(list.end(), {"12-14-2026",
                             "12/20/2026",
                             "2026-12-14",
                             " 1-2-3",
                             "8:30am",
                             "12:15am",
                             "12:00pm",
                             "1:00pm",
                             ":30pm",
                             "25:75",
                             "All Day",
                             "USD",
                             "EUR",
                             "High",
                             "Low",
                             "Medium",
                             "0.3%",
                             "<![CDATA[",
                             "]]>",
                             "&amp;",
                             "\n",
                             " ",
                             "x",
                             std::string(1, '\0'),
                             "<<",
                             ">",
                             "</",
                             "<title><![CDATA[a</title>]]></title>",
                             "\t",
                             "\r\n",
                             "<![CDATA[12-14-2026]]>",
                             "<![CDATA[8:30pm]]>",
                             "<![CDATA[High]]>",
                             "<![CDATA[]]>",
                             "]]]>",
                             "<![CDATA[x]]><![CDATA[y]]>",
                             "<![CDATA[a]b]]>",
                             "<![CDATA[abcdefghijklm]]>",
                             "<![CDATA[abcdefghijklmn]]>",
                             "<![CDATA[abcdefghijklmnopqrstuvwxyz0123456789]]>",
                             "]]]]]]]]]]]]]]]]"});
    return list;
  }();
  return all;
}

std::string randomDocument(std::mt19937& random) {
  const std::vector<std::string>& from = pieces();
  std::uniform_int_distribution<std::size_t> pick(0, from.size() - 1);
  std::uniform_int_distribution<std::size_t> length(0, 80);
  std::string document;
  for (std::size_t count = length(random); count > 0; --count) document += from[pick(random)];
  return document;
}

// A few random edits: cut a range, copy a range elsewhere, insert a piece, or overwrite a byte
// with '<', '>' or a zero byte. Finally the text may be cut short at any byte.
std::string mutated(std::string text, std::mt19937& random) {
  const std::vector<std::string>& from = pieces();
  std::uniform_int_distribution<int> kind(0, 3);
  std::uniform_int_distribution<std::size_t> edits(1, 6);
  for (std::size_t count = edits(random); count > 0 && !text.empty(); --count) {
    std::uniform_int_distribution<std::size_t> position(0, text.size() - 1);
    const std::size_t at = position(random);
    std::uniform_int_distribution<std::size_t> span(1,
                                                    std::min<std::size_t>(400, text.size() - at));
    switch (kind(random)) {
      case 0:
        text.erase(at, span(random));
        break;
      case 1: {
        const std::string copy = text.substr(at, span(random));
        text.insert(position(random), copy);
        break;
      }
      case 2:
        text.insert(at,
                    from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)]);
        break;
      default: {
        constexpr std::array<char, 3> bytes = {'<', '>', '\0'};
        text[at] = bytes[std::uniform_int_distribution<std::size_t>(0, 2)(random)];
        break;
      }
    }
  }
  if (!text.empty() && std::bernoulli_distribution(0.3)(random)) {
    text.resize(std::uniform_int_distribution<std::size_t>(0, text.size())(random));
  }
  return text;
}

TEST(ExtractionDifferentialTest, SampleWeek) {
  expectMatchesReference(readFixture("calendar_week.xml"));
  expectMatchesReference(readFixture("calendar_week_cdata.xml"));
}

TEST(ExtractionDifferentialTest, HandWrittenOddities) {
  using namespace std::string_literals;
  for (const std::string& text : {
           ""s,
           "<event>"s,
           "<event><event><event>"s,
           "</title><event><title>a</title><event></title><title>b"s,
           "<event><title></title><title>x</title><event>"s,
           "<event><date>12-14-2026</date>\0<event><date>12-15-2026</date>"s,
           "<title>x</title><event>"s,
           "<event></impact></impact><impact>High<event><impact>Low</impact>"s,
           "<event><time>12:15am</time><event><time>12:15pm</time><event>"s,
           // time texts that run to the end and overlap: the colon and the hour
           // digits are found past later events' tags
           "<event></time><time> \t 7<event></time><time>x<event></time><time>  11:5pm"s,
           "<event></time><time>12<event></time><time> -3<event></time><time>:45pm"s,
           "<event></time><time>    <event></time><time>99999999999999:30am<event>"s,
           // sections that run to the end, share their last bytes, or hold a "]]>" of the next
           "<event></title><title> <![CDATA[a<event></title><title><![CDATA[b]]> \n"s,
           "<event><title><![CDATA[a]]></title><event><title><![CDATA[b</title>]]>"s,
           "<event><title>\n<![CDATA[]]>\n</title><impact>\t<![CDATA[High]]></impact>"s,
       }) {
    SCOPED_TRACE(text);
    expectMatchesReference(text);
  }
}

// Contents of every length up to past three 16-byte blocks, without a ']', with one at the
// start, the middle or the end, with "]]" or "]>" at the end, or with a "]]>" inside (so the
// text is not one section): short ones are told by one compare, longer ones by the block search,
// those with a ']' by the exact search.
std::vector<std::string> sectionContents() {
  std::vector<std::string> contents;
  for (std::size_t length = 0; length <= 50; ++length) {
    std::string plain;
    for (std::size_t at = 0; at < length; ++at) plain += static_cast<char>('a' + at % 26);
    contents.push_back(plain);
    for (const std::size_t at : {std::size_t{0}, length / 2, length - 1}) {
      if (at >= length) continue;
      std::string bracket = plain;
      bracket[at] = ']';
      contents.push_back(bracket);
      contents.push_back(plain.substr(0, at) + "]]>" + plain.substr(at));
    }
    contents.push_back(plain + "]");
    contents.push_back(plain + "]]");
    contents.push_back(plain + "]>");
  }
  return contents;
}

// Each content as a section tight between its tags, among blanks, and with text after it, in a
// title and a date; in an event read the usual way, then in one that lacks its forecast (so
// its record is built by the general scan), then in one whose title runs to the document's end.
TEST(ExtractionDifferentialTest, SectionsOfEveryLength) {
  for (const std::string& content : sectionContents()) {
    for (const std::string& section :
         {"<![CDATA[" + content + "]]>", "\n  <![CDATA[" + content + "]]>\t\r\n",
          "<![CDATA[" + content + "]]>x"}) {
      const std::string usual = "<event><title>" + section +
                                "</title><country>USD</country><date>" + section +
                                "</date><time>8:30am</time><impact>High</impact>" +
                                "<forecast>1</forecast><previous>2</previous></event>\n";
      const std::string lacking = "<event><title>" + section + "</title><date>" + section +
                                  "</date><previous>3</previous></event>\n";
      const std::string text =
          "<weeklyevents>\n" + usual + lacking + usual + "<event></title><title>" + section;
      SCOPED_TRACE(text);
      expectMatchesReference(text);
      if (HasFatalFailure()) return;
    }
  }
}

TEST(ExtractionDifferentialTest, RandomDocuments) {
  std::mt19937 random(20261214u);
  for (int round = 0; round < 300; ++round) {
    const std::string text = randomDocument(random);
    SCOPED_TRACE(testing::Message() << "round " << round << ": " << text);
    expectMatchesReference(text);
    if (HasFatalFailure()) return;
  }
}

TEST(ExtractionDifferentialTest, MutatedSampleWeeks) {
  const std::string week = readFixture("calendar_week.xml");
  std::mt19937 random(7u);
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    expectMatchesReference(mutated(week, random));
    if (HasFatalFailure()) return;
  }
}

TEST(ExtractionDifferentialTest, MutatedCdataWeeks) {
  const std::string week = readFixture("calendar_week_cdata.xml");
  std::mt19937 random(11u);
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    expectMatchesReference(mutated(week, random));
    if (HasFatalFailure()) return;
  }
}

TEST(ExtractionDifferentialTest, MutatedRandomDocuments) {
  std::mt19937 random(99u);
  for (int round = 0; round < 200; ++round) {
    const std::string text = mutated(randomDocument(random), random);
    SCOPED_TRACE(testing::Message() << "round " << round << ": " << text);
    expectMatchesReference(text);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace quillon
