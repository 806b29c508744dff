// The archive's weekly documents: a document cut into its weeks, and a week's entry after an
// answer brought some of its dates.
#include "calendar/week_documents.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "calendar/event_fields.h"
#include "tests/calendar/calendar_documents.h"

namespace quillon::calendar {
namespace {

using testing::day;
using testing::eventXml;
using testing::feedDate;
using testing::kept;
using testing::titlesOf;

// The title names the event; its date is the ISO date given.
std::string event(const char* title, const char* date) { return eventXml(title, feedDate(date)); }

// A document whose events are separated by different bytes, so that the test sees which
// separators are copied.
const std::string head = "<?xml version=\"1.0\"?>\n<!-- a week -->\n<weeklyevents>\n  ";
const std::string tail = "\n</weeklyevents>\n";

std::string documentOf(const std::vector<std::pair<std::string, std::string>>& events) {
  std::string text = head;
  for (const auto& [separator, element] : events) text += separator + element;
  return text + tail;
}

TEST(WeekDocumentsTest, ADocumentOfOneWeekIsItsOwnOnlyPart) {
  const std::string text = documentOf({{"", event("a", "2027-03-14")},
                                       {"\n  ", event("b", "2027-03-17")},
                                       {"\n\n<!-- x -->  ", event("c", "2027-03-20")}});
  const CheckedCalendar calendar = kept(text);
  const std::vector<WeekPart> parts = splitByWeek(calendar);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].document, text);
  EXPECT_EQ(dayName(parts[0].sunday), "2027-03-14");
  EXPECT_EQ(parts[0].events, 3u);
  EXPECT_EQ(dayName(parts[0].first), "2027-03-14");
  EXPECT_EQ(dayName(parts[0].last), "2027-03-20");
  EXPECT_EQ(headOf(calendar), head);
  EXPECT_EQ(tailOf(calendar), tail);
  EXPECT_EQ(separatorBefore(calendar, 0), eventSeparator);
  EXPECT_EQ(separatorBefore(calendar, 2), "\n\n<!-- x -->  ");
  EXPECT_EQ(elementOf(calendar, 1), event("b", "2027-03-17"));
}

// Weeks oldest first, each holding its events in document order; events that followed one
// another keep the bytes between them, the others are joined by a new line.
TEST(WeekDocumentsTest, ADocumentIsCutIntoItsWeeksOldestFirst) {
  const std::string text = documentOf({{"", event("next1", "2027-03-21")},
                                       {" ", event("cur1", "2027-03-20")},
                                       {"\t", event("cur2", "2027-03-14")},
                                       {"\r\n", event("prev", "2027-03-13")},
                                       {"  ", event("next2", "2027-03-27")}});
  const std::vector<WeekPart> parts = splitByWeek(kept(text));
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].document, documentOf({{"", event("prev", "2027-03-13")}}));
  EXPECT_EQ(parts[1].document,
            documentOf({{"", event("cur1", "2027-03-20")}, {"\t", event("cur2", "2027-03-14")}}));
  EXPECT_EQ(parts[2].document,
            documentOf({{"", event("next1", "2027-03-21")}, {"\n", event("next2", "2027-03-27")}}));
  EXPECT_EQ(dayName(parts[1].first), "2027-03-14");
  EXPECT_EQ(dayName(parts[1].last), "2027-03-20");
  for (const WeekPart& part : parts) {
    const CheckedCalendar checked = checkCalendar(part.document);
    EXPECT_TRUE(checked.keep) << checked.reason();
    EXPECT_EQ(checked.checked.size(), part.events);
  }
}

struct MergeCase {
  const char* what;
  std::vector<std::pair<const char*, const char*>> held;  // nothing: the week had no entry
  std::vector<std::pair<const char*, const char*>> part;
  const char* first;  // of the whole answer
  const char* last;
  const char* titles;
};

std::string weekDocument(const std::vector<std::pair<const char*, const char*>>& events) {
  std::vector<std::pair<std::string, std::string>> elements;
  for (const auto& [title, date] : events) {
    elements.emplace_back(elements.empty() ? "" : "\n  ", event(title, date));
  }
  return documentOf(elements);
}

// The events the week held on the answer's dates give way to the answer's; those before and
// after stay where they were, even when the answer brought nothing for some of its dates.
TEST(WeekDocumentsTest, AnAnswerReplacesOnlyTheDatesFromItsFirstToItsLastEvent) {
  const MergeCase cases[] = {
      {"no entry yet", {}, {{"A", "2027-03-15"}}, "2027-03-15", "2027-03-15", "A"},
      {"the middle of the week",
       {{"sun", "2027-03-14"}, {"mon", "2027-03-15"}, {"wed", "2027-03-17"}, {"sat", "2027-03-20"}},
       {{"MON", "2027-03-15"}, {"TUE", "2027-03-16"}},
       "2027-03-15",
       "2027-03-16",
       "sun,MON,TUE,wed,sat"},
      {"a date of the answer's without events",
       {{"mon", "2027-03-15"}, {"wed", "2027-03-17"}, {"thu", "2027-03-18"}},
       {{"MON", "2027-03-15"}, {"THU", "2027-03-18"}},
       "2027-03-15",
       "2027-03-18",
       "MON,THU"},
      {"the whole week",
       {{"sun", "2027-03-14"}, {"sat", "2027-03-20"}},
       {{"SUN", "2027-03-14"}, {"SAT", "2027-03-20"}},
       "2027-03-14",
       "2027-03-20",
       "SUN,SAT"},
      // An answer from Saturday 03-13 to 03-19: last week's entry loses only its Saturday.
      {"the Saturday before the current week",
       {{"sun", "2027-03-07"}, {"tue", "2027-03-09"}, {"sat", "2027-03-13"}, {"fri", "2027-03-12"}},
       {{"SAT", "2027-03-13"}},
       "2027-03-13",
       "2027-03-19",
       "sun,tue,fri,SAT"},
      // An answer from Monday 03-15 to Sunday 03-21: next week's entry loses only its Sunday.
      {"the Sunday of next week",
       {{"sun", "2027-03-21"}, {"mon", "2027-03-22"}, {"fri", "2027-03-26"}},
       {{"SUN", "2027-03-21"}},
       "2027-03-15",
       "2027-03-21",
       "SUN,mon,fri"},
      {"held out of date order",
       {{"fri", "2027-03-19"}, {"sun", "2027-03-14"}, {"wed", "2027-03-17"}, {"mon", "2027-03-15"}},
       {{"WED", "2027-03-17"}},
       "2027-03-16",
       "2027-03-17",
       "sun,mon,WED,fri"},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<CheckedCalendar> held;
    if (!c.held.empty()) held = kept(weekDocument(c.held));
    const CheckedCalendar part = kept(weekDocument(c.part));
    const std::string merged =
        mergeIntoWeek(held ? &*held : nullptr, part, day(c.first), day(c.last));
    EXPECT_EQ(titlesOf(merged), c.titles);
    const CheckedCalendar checked = checkCalendar(merged);
    ASSERT_TRUE(checked.keep) << checked.reason();
    EXPECT_EQ(headOf(checked), head);
    EXPECT_EQ(tailOf(checked), tail);
    // Every element copied whole: a self-contained held entry and part stay so.
    const SelfContainedFields fields = selfContainedFields(checked);
    EXPECT_FALSE(fields.rewritten);
    EXPECT_FALSE(fields.failure);
  }
}

// The answer's part comes as it was written, the bytes between its events included; the
// held events before and after it keep theirs.
TEST(WeekDocumentsTest, AMergedWeekKeepsTheBytesBetweenEventsThatFollowedOneAnother) {
  const CheckedCalendar held = kept(documentOf({{"", event("sun", "2027-03-14")},
                                                {"<!-- 1 -->", event("mon", "2027-03-15")},
                                                {"<!-- 2 -->", event("fri", "2027-03-19")},
                                                {"<!-- 3 -->", event("sat", "2027-03-20")}}));
  const CheckedCalendar part = kept("<root>" + event("TUE", "2027-03-16") + "<!-- p -->" +
                                    event("WED", "2027-03-17") + "</root>");
  EXPECT_EQ(mergeIntoWeek(&held, part, day("2027-03-16"), day("2027-03-17")),
            "<root>" + event("sun", "2027-03-14") + "<!-- 1 -->" + event("mon", "2027-03-15") +
                "\n" + event("TUE", "2027-03-16") + "<!-- p -->" + event("WED", "2027-03-17") +
                "\n" + event("fri", "2027-03-19") + "<!-- 3 -->" + event("sat", "2027-03-20") +
                "</root>");
}

// The first and last days that can be written lie in weeks that reach past the years; they are
// cut into them all the same, for the callers to refuse by weekWithinYears.
TEST(WeekDocumentsTest, DatesAtTheEndsOfTheYearsAreCutIntoTheirWeeks) {
  const std::vector<WeekPart> parts = splitByWeek(
      kept(testing::weekXml({eventXml("last", "12-31-9999"), eventXml("first", "01-01-0001"),
                             eventXml("named", "01-07-0001"), eventXml("leap", "02-29-2000")})));
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0].sunday, day("0001-01-07") - 7);
  EXPECT_FALSE(weekWithinYears(parts[0].sunday));
  EXPECT_EQ(titlesOf(parts[0].document), "first");
  EXPECT_EQ(dayName(parts[1].sunday), "0001-01-07");
  EXPECT_EQ(dayName(parts[2].sunday), "2000-02-27");
  EXPECT_EQ(dayName(parts[3].sunday), "9999-12-26");
  EXPECT_FALSE(weekWithinYears(parts[3].sunday));
  EXPECT_EQ(dayName(parts[3].last), "9999-12-31");
}

TEST(WeekDocumentsTest, OnlyAKeptDocumentHasPieces) {
  const CheckedCalendar cut = checkCalendar("<weeklyevents>" + event("a", "2027-03-14"));
  ASSERT_FALSE(cut.keep);
  EXPECT_THROW(headOf(cut), std::logic_error);
  EXPECT_THROW(splitByWeek(cut), std::logic_error);
  const CheckedCalendar undated =
      kept(testing::weekXml({event("a", "2027-03-14"), eventXml("b", "soon")}));
  EXPECT_THROW(splitByWeek(undated), std::logic_error);
}

TEST(WeekDocumentsTest, ABuilderPutsTheSeparatorOnlyBetweenEvents) {
  DocumentBuilder builder("<w>");
  builder.addEvents("|", "", 0);
  builder.addEvent("|", "<event>1</event>");
  builder.addEvents("|", "<event>2</event>;<event>3</event>", 2);
  EXPECT_EQ(builder.events(), 3u);
  EXPECT_EQ(std::move(builder).finish("</w>"),
            "<w><event>1</event>|<event>2</event>;<event>3</event></w>");
}

}  // namespace
}  // namespace quillon::calendar
