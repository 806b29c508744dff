// The status page: whole for a live relay, its rows for the other states, and no text of the
// facts (a reason, a title, a zone, a name) able to add markup to it.
#include "relay/status_page.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "tests/relay/status_facts.h"

namespace quillon::relay {
namespace {

using testing::factsOf;

// Counts matches that do not overlap, since each search resumes past the end of the last match:
// "aa" is found twice in "aaaa", not three times. The part must not be empty, because the search
// would then stay where it is and the loop would not end.
std::size_t countOf(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

// The part of the page between two texts, both excluded; empty when either is missing.
std::string between(const std::string& page, std::string_view from, std::string_view to) {
  // The second text is looked for only after the end of the first, and its first occurrence there
  // ends the part. A character that belongs to the first text can therefore not also begin the
  // second. An empty result has two readings: a text is missing, or the two stand side by side.
  const std::size_t start = page.find(from);
  if (start == std::string::npos) return {};
  const std::size_t end = page.find(to, start + from.size());
  if (end == std::string::npos) return {};
  return page.substr(start + from.size(), end - start - from.size());
}

TEST(StatusPage, TheWholePageOfALiveRelay) {
  // Compared byte for byte, so a change of a style, a line break or a word in the page shows here.
  // Apostrophes tell the two kinds of text apart: a row's text is escaped (next week&#x27;s),
  // while the page's own sentences and the alt text keep theirs plain. The example in the clocks
  // row follows from the zones: the terminal is 7 hours ahead, so 08:30 becomes 15:30.
  EXPECT_EQ(
      statusPage(factsOf(testing::liveFacts), true),
      "<!DOCTYPE html>\n"
      "<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"refresh\" content=\"60\">\n"
      "<title>Calendar relay</title>\n"
      "<style>\n"
      "body { font: 15px/1.45 sans-serif; margin: 1.5em auto; max-width: 70em; padding: 0 1em;\n"
      "       color: #1d2125; }\n"
      "h1 { font-size: 1.4em; margin-bottom: 0.2em; }\n"
      ".now { font-size: 1.15em; padding: 0.6em 0.9em; border-radius: 4px; }\n"
      ".ok { background: #e3f4e1; } .down { background: #fbe3e1; }\n"
      "table { border-collapse: collapse; margin: 1em 0; }\n"
      "th { text-align: left; vertical-align: top; padding: 0.3em 1.2em 0.3em 0; white-space: "
      "nowrap; }\n"
      "td { padding: 0.3em 0; }\n"
      "img { max-width: 100%; border: 1px solid #ccd; }\n"
      ".small { color: #667; font-size: 0.9em; }\n"
      "</style></head>\n"
      "<body>\n"
      "<h1>Calendar relay</h1>\n"
      "<p class=\"now ok\">Terminals asking\n"
      "<code>http://localhost/ffcal_week_this.xml</code> get the calendar: 11 events from "
      "2026-03-29 to 2026-04-04</p>\n"
      "<table>\n"
      "<tr><th>week</th><td>the week of 2026-03-29, served; next week&#x27;s copy not held "
      "yet</td></tr>\n"
      "<tr><th>feed</th><td>https://feed.example.test:8443</td></tr>\n"
      "<tr><th>last good fetch</th><td>2026-03-30 11:58:00 UTC, the week of 2026-03-29, 11 "
      "events</td></tr>\n"
      "<tr><th>last failure</th><td>none</td></tr>\n"
      "<tr><th>next fetch</th><td>2026-03-30 12:58:00 UTC</td></tr>\n"
      "<tr><th>clocks</th><td>calendar America/New_York, terminal America/New_York+07:00; for "
      "example \u201c"
      "CPI m/m\u201d: 08:30 on 2026-03-30 in America/New_York is 15:30 on 2026-03-30 at the "
      "terminal</td></tr>\n"
      "<tr><th>archive</th><td>1 week, from 2026-03-29 to 2026-04-04</td></tr>\n"
      "<tr><th>nginx</th><td>pid 4250</td></tr>\n"
      "</table>\n"
      "<h2>The week at the terminal</h2>\n"
      "<p class=\"small\">When IsNearEvent answers 1 in the terminal's clock "
      "(America/New_York+07:00), for every currency, Medium and High impact, 30 minutes before "
      "to 15 after.</p>\n"
      "<img src=\"/week.svg\" alt=\"the week's blocked windows\">\n"
      "<p class=\"small\">Written 2026-03-30 12:00:05 UTC by calendar-relay\n"
      "2.3.0; the page shows the relay's state at that moment.</p>\n"
      "</body></html>\n");
}

// Every state's rows are the status command's lines but the first, which the page says
// above its table, coloured by whether the terminals get the calendar.
TEST(StatusPage, RowsAndColourOfEachState) {
  // The facts are JSON text that factsOf turns into a value for each case. The second member is
  // the whole class attribute of the paragraph above the table, and the rows are held without the
  // line breaks next to the table's own tags.
  struct Case {
    std::string_view facts;
    const char* now;
    std::string rows;
  };
  // Rows keep one order, and a fact that does not apply leaves its row out: the refused case has
  // ten rows, the waiting one eight, and the offline one five, with nothing about fetches. A
  // failed write and a refused answer still give "now ok", because the terminals go on getting the
  // copy already published; only the 503 case is "now down".
  const Case cases[] = {
      {testing::refusedFacts, "now ok",
       "<tr><th>write problem</th><td>cannot write status.json: No space left on device; the "
       "relay goes on serving what it published</td></tr>\n"
       "<tr><th>week</th><td>the week of 2026-03-29, served; next week&#x27;s copy (the week of "
       "2026-04-05) already held</td></tr>\n"
       "<tr><th>feed</th><td>https://feed.example.test</td></tr>\n"
       "<tr><th>last good fetch</th><td>2026-04-01 18:00:00 UTC, the week of 2026-03-29, 304 "
       "events</td></tr>\n"
       "<tr><th>last failure</th><td>2026-04-02 05:00:00 UTC: the feed answered HTTP "
       "429</td></tr>\n"
       "<tr><th>last refused answer</th><td>2026-04-02 06:00:00 UTC: the answer holds the week "
       "of 2026-03-22, not the current one; the copy served stays</td></tr>\n"
       "<tr><th>next fetch</th><td>2026-04-02 06:15:04 UTC (the feed asked to wait 4 "
       "s)</td></tr>\n"
       "<tr><th>clocks</th><td>calendar Europe/London, terminal Australia/Adelaide</td></tr>\n"
       "<tr><th>archive</th><td>5 weeks, from 2026-03-01 to 2026-04-11; served with the current "
       "week: 2 weeks before it (--history 3); left out to stay within the library&#x27;s "
       "limits (8 MiB, 65,536 events): 2026-03-08, 2026-03-15; 2026-03-01 left out, the probe "
       "could not publish it (08:30 is no time of the feed&#x27;s format); never served, "
       "failing their check: 2026-02-22.xml (holds 2 weeks); 2026-03-01.xml (not a week of "
       "the feed&#x27;s format)</td></tr>\n"
       "<tr><th>nginx</th><td>pid 4301, restarted 1 time; nginx ended; restarted at "
       "2026-04-01T20:00:00Z</td></tr>"},
      {testing::offlineFacts, "now ok",
       "<tr><th>week</th><td>the week of 2026-03-29, served; next week&#x27;s copy not held "
       "yet</td></tr>\n"
       "<tr><th>feed</th><td>none: offline, serving the archive (no out-of-date "
       "rule)</td></tr>\n"
       "<tr><th>clocks</th><td>the feed&#x27;s own clock, unchanged (no --calendar-zone and "
       "--terminal-zone)</td></tr>\n"
       "<tr><th>archive</th><td>2 weeks, from 2026-03-22 to 2026-04-04; served with the "
       "current week: 1 week before it (all)</td></tr>\n"
       "<tr><th>nginx</th><td>not running, restarted 2 times</td></tr>"},
      {testing::waitingFacts, "now down",
       "<tr><th>week</th><td>the week of 2026-03-29, awaited; next week&#x27;s copy not held "
       "yet</td></tr>\n"
       "<tr><th>feed</th><td>http://127.0.0.1:8080</td></tr>\n"
       "<tr><th>last good fetch</th><td>none yet</td></tr>\n"
       "<tr><th>last failure</th><td>2026-03-30 00:00:09 UTC: the feed answered HTTP "
       "503</td></tr>\n"
       "<tr><th>next fetch</th><td>now</td></tr>\n"
       "<tr><th>clocks</th><td>the feed&#x27;s own clock, unchanged (no --calendar-zone and "
       "--terminal-zone)</td></tr>\n"
       "<tr><th>archive</th><td>empty; served with the current week: 0 weeks before it "
       "(--history 1)</td></tr>\n"
       "<tr><th>nginx</th><td>pid 4250</td></tr>"},
  };
  for (const Case& c : cases) {
    const std::string page = statusPage(factsOf(c.facts), false);
    // Both markers include a line break, which is why the expected rows neither begin nor end with
    // one. Comparing everything between them also catches a row that is extra or out of order.
    EXPECT_EQ(between(page, "<table>\n", "\n</table>"), c.rows);
    // The closing quote and bracket are part of the search, so a paragraph with a further class
    // would not match.
    EXPECT_NE(page.find(std::string("<p class=\"") + c.now + "\">"), std::string::npos);
  }
  // The reason for the 503 is told in the paragraph and not in the rows, so the row comparison
  // above cannot see it. Ending the search with the closing tag shows that nothing follows the
  // reason.
  const std::string waiting = statusPage(factsOf(testing::waitingFacts), false);
  EXPECT_NE(waiting.find("get 503: no copy of the week of 2026-03-29 yet: the feed answered "
                         "HTTP 503</p>"),
            std::string::npos);
}

TEST(StatusPage, ThePictureOnlyWhenThereIsOne) {
  // These facts name no zones, so the picture's caption has to speak of the feed's clock, where
  // the live page names the terminal's clock with its zone in brackets.
  const JsonValue facts = factsOf(testing::offlineFacts);
  const std::string with = statusPage(facts, true);
  const std::string without = statusPage(facts, false);
  EXPECT_EQ(countOf(with, "<img src=\"/week.svg\""), 1u);
  EXPECT_NE(with.find("When IsNearEvent answers 1 in the feed's clock, for every currency"),
            std::string::npos);
  // Searched by the bare start of the tag, so an image with another source would be found too.
  EXPECT_EQ(countOf(without, "<img"), 0u);
  EXPECT_EQ(countOf(without, "<h2>"), 0u);
  // Nothing else differs.
  EXPECT_EQ(between(with, "</table>\n", "\n<p class=\"small\">Written").find("<h2>"), 0u);
  // When the footer follows the table directly, the single line break between them is used up by
  // the first marker. The second marker then has none left to begin with, and the result is empty.
  // With the picture, the heading stands at position 0 of the same part.
  EXPECT_EQ(between(without, "</table>\n", "\n<p class=\"small\">Written"), "");
}

// Texts that come from outside (the feed's answer, its events' titles, names of files, zones
// given on the command line) reach the page as text: each of their markup characters escaped,
// the page's own markup unchanged.
TEST(StatusPage, HostileTextsAreEscapedEverywhere) {
  // Holds all five characters that htmlEscaped replaces. Its tail would close a cell and a row and
  // open another row if it got through unescaped, which the tag counts below would show.
  const std::string_view hostile = R"(<script>alert("x")</script> & 'y' </td></tr><tr>)";
  // Spelled out by hand rather than made with htmlEscaped, so that a mistake in that function
  // cannot appear on both sides of a comparison.
  const std::string escaped =
      "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; &#x27;y&#x27; "
      "&lt;/td&gt;&lt;/tr&gt;&lt;tr&gt;";
  // Starts from the refused facts because they fill all ten rows, which gives the hostile text the
  // most places to reach.
  JsonValue facts = factsOf(testing::refusedFacts);
  // A 503 brings its reason into the paragraph above the table; with status 200 that paragraph
  // would tell the events and dates instead.
  JsonValue serving = JsonValue::object({{"status", 503}, {"reason", hostile}});
  facts.set("serving", serving);
  facts.set("version", hostile);
  facts.set("updatedAt", hostile);
  facts.set("writeProblem", hostile);
  // Nested objects are taken out, changed and set back, so members not named here, such as the
  // last good fetch, keep their rows.
  JsonValue feed = facts["feed"];
  feed.set("url", hostile);
  // Both the time and the reason are hostile. A time that is no instant is shown as it stands, so
  // it reaches the page too and this row counts twice.
  feed.set("lastFailure", JsonValue::object({{"at", hostile}, {"reason", hostile}}));
  // The time stays a real instant here, so this row adds only one hostile text, its reason.
  feed.set("lastRefused", JsonValue::object({{"at", "2026-04-02T06:00:00Z"}, {"reason", hostile}}));
  feed.set("waitNote", hostile);
  facts.set("feed", feed);
  // The example's two moments keep the form of a day, a space and a clock. Without it the example
  // would be left out, and its hostile title and zone would not be tested.
  facts.set("zones",
            JsonValue::object({{"calendar", hostile},
                               {"terminal", hostile},
                               {"example", JsonValue::object({{"title", hostile},
                                                              {"calendar", "2026-03-30 08:30"},
                                                              {"terminal", "2026-03-30 15:30"},
                                                              {"calendarZone", hostile}})}}));
  JsonValue history = facts["history"];
  history.set("leftOut", JsonValue::array({hostile}));
  // The name of the member is hostile as well as its value, and both are printed: two places from
  // one entry. The archive's problems below do the same, which with the one week left out makes
  // five.
  history.set("refused", JsonValue::object({{std::string(hostile), hostile}}));
  facts.set("history", history);
  JsonValue archive = facts["archive"];
  archive.set("problems", JsonValue::object({{std::string(hostile), hostile}}));
  facts.set("archive", archive);
  JsonValue nginx = facts["nginx"];
  nginx.set("problem", hostile);
  facts.set("nginx", nginx);

  const std::string page = statusPage(facts, true);
  // Each of these three needs a different character escaped: the angle bracket, the double quote
  // and the apostrophe. They look for pieces of the hostile text, since the page's own markup
  // rightly holds quotes and apostrophes.
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("alert(\""), std::string::npos);
  EXPECT_EQ(page.find("'y'"), std::string::npos);
  // The page's own markup: one table, its rows and cells, one picture, one paragraph now.
  EXPECT_EQ(countOf(page, "<tr>"), 10u);
  EXPECT_EQ(countOf(page, "</td></tr>"), 10u);
  EXPECT_EQ(countOf(page, "<table>"), 1u);
  EXPECT_EQ(countOf(page, "<img"), 1u);
  EXPECT_EQ(countOf(page, "<p class=\"now down\">"), 1u);
  // Every place a text reaches: the paragraph now; the rows of the write problem, the feed,
  // the failure (its time and reason), the refusal, the wait, the clocks (both zones, the
  // example's title and zone), the archive (left out, refused, failing its check) and nginx;
  // the picture's clock; the footer's time and version.
  const std::size_t places = 1 + (1 + 1 + 2 + 1 + 1 + 4 + 5 + 1) + 1 + 2;
  // The sum is 1 + 16 + 1 + 2 = 20. An exact count also catches a text that is dropped, or one
  // escaped twice, where &lt; would become &amp;lt; and no longer match.
  EXPECT_EQ(countOf(page, escaped), places);
  EXPECT_NE(page.find("get 503: " + escaped + "</p>"), std::string::npos);
  EXPECT_NE(page.find("<tr><th>write problem</th><td>" + escaped +
                      "; the relay goes on serving what it published</td></tr>"),
            std::string::npos);
  // The count alone does not tell where the copies stand; this and its neighbours pin the
  // paragraph, the first row, the caption and the footer.
  EXPECT_NE(page.find("the terminal's clock (" + escaped + ")"), std::string::npos);
  EXPECT_NE(page.find("Written " + escaped + " by calendar-relay\n" + escaped + ";"),
            std::string::npos);
}

TEST(StatusPage, HtmlEscapedLeavesOtherBytesAsTheyAre) {
  EXPECT_EQ(htmlEscaped("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&#x27;f");
  // Typographic quotes take several bytes each, and the byte ff is not valid UTF-8 at all. Both
  // pass through, as does the tab: the function replaces its five characters and neither checks
  // nor repairs the encoding.
  EXPECT_EQ(htmlEscaped("\u201cCPI\u201d \xff\t"), "\u201cCPI\u201d \xff\t");
  EXPECT_EQ(htmlEscaped(""), "");
}

}  // namespace
}  // namespace quillon::relay
