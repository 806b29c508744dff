// A feed's answer judged against the week that contains today: the dates it may hold, every
// event readable, and the weeks it is cut into for the archive.
#include "calendar/feed_answer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "calendar/limits.h"
#include "tests/calendar/calendar_documents.h"

namespace quillon::calendar {
namespace {

using testing::day;
using testing::eventXml;
using testing::feedDate;
using testing::titlesOf;
using testing::weekXml;
using testing::zone;

using Kind = CalendarFailureKind;

// The events of a week given as (title, ISO date) pairs, all at 8:30am.
std::string weekOf(std::initializer_list<std::pair<const char*, const char*>> events) {
  std::string text = "<?xml version=\"1.0\"?>\n<weeklyevents>\n";
  for (const auto& [title, date] : events) text += eventXml(title, feedDate(date)) + "\n";
  return text + "</weeklyevents>\n";
}

struct SpanCase {
  const char* what;
  std::string body;
  std::vector<const char*> weeks;  // the Sundays of the parts; empty: refused as otherWeek
  const char* refusal = nullptr;
};

// Today is Wednesday 2027-03-17: the current week runs from Sunday 03-14 to Saturday 03-20, and
// an answer may hold 03-13 to 03-28.
TEST(FeedAnswerTest, AnAnswerIsAcceptedFromTheSaturdayBeforeToTheSundayAfterNextWeek) {
  const SpanCase cases[] = {
      {"the current week", weekOf({{"a", "2027-03-14"}, {"b", "2027-03-20"}}), {"2027-03-14"}},
      {"Monday to Sunday",
       weekOf({{"a", "2027-03-15"}, {"b", "2027-03-19"}, {"c", "2027-03-21"}}),
       {"2027-03-14", "2027-03-21"}},
      {"from the Saturday before",
       weekOf({{"a", "2027-03-13"}, {"b", "2027-03-16"}}),
       {"2027-03-07", "2027-03-14"}},
      {"next week and the Sunday after",
       weekOf({{"a", "2027-03-21"}, {"b", "2027-03-28"}}),
       {"2027-03-21", "2027-03-28"}},
      {"a day too early",
       weekOf({{"a", "2027-03-12"}, {"b", "2027-03-17"}}),
       {},
       "the feed answered 03-12-2027 to 03-17-2027, not this week"},
      {"a day too late",
       weekOf({{"a", "2027-03-17"}, {"b", "2027-03-29"}}),
       {},
       "the feed answered 03-17-2027 to 03-29-2027, not this week"},
      {"another week over the new year",
       weekOf({{"a", "2026-12-27"}, {"b", "2027-01-02"}}),
       {},
       "the feed answered 12-27-2026 to 01-02-2027, not this week"},
      {"last in document order but earliest",
       weekOf({{"a", "2027-03-17"}, {"b", "2027-03-18"}, {"c", "2027-03-01"}}),
       {},
       "the feed answered 03-01-2027 to 03-18-2027, not this week"},
  };
  for (const SpanCase& c : cases) {
    SCOPED_TRACE(c.what);
    const AnswerJudgement judged = judgeAnswer(c.body, day("2027-03-17"), std::nullopt);
    ASSERT_TRUE(judged.first && judged.last);
    if (c.weeks.empty()) {
      ASSERT_FALSE(judged.accepted);
      ASSERT_TRUE(judged.failure);
      EXPECT_EQ(judged.failure->kind, Kind::otherWeek);
      EXPECT_EQ(judged.failure->message(), c.refusal);
      continue;
    }
    ASSERT_TRUE(judged.accepted) << judged.failure->message();
    EXPECT_FALSE(judged.failure);
    std::vector<std::string> sundays;
    for (const WeekPart& part : judged.accepted->weeks) sundays.push_back(dayName(part.sunday));
    EXPECT_EQ(sundays, std::vector<std::string>(c.weeks.begin(), c.weeks.end()));
    EXPECT_EQ(judged.accepted->first, *judged.first);
    EXPECT_EQ(judged.accepted->last, *judged.last);
  }
}

// Each week's part holds that week's events only, as the feed wrote them, with the answer's
// head and tail, so that it is a document of its own.
TEST(FeedAnswerTest, AnAcceptedAnswerIsCutIntoItsWeeks) {
  const std::string body = weekOf(
      {{"sat", "2027-03-13"}, {"mon", "2027-03-15"}, {"sun", "2027-03-21"}, {"tue", "2027-03-16"}});
  const AnswerJudgement judged = judgeAnswer(body, day("2027-03-15"), std::nullopt);
  ASSERT_TRUE(judged.accepted);
  EXPECT_EQ(judged.accepted->events, 4u);
  EXPECT_EQ(dayName(judged.accepted->first), "2027-03-13");
  EXPECT_EQ(dayName(judged.accepted->last), "2027-03-21");
  const std::vector<WeekPart>& weeks = judged.accepted->weeks;
  ASSERT_EQ(weeks.size(), 3u);
  EXPECT_EQ(titlesOf(weeks[0].document), "sat");
  EXPECT_EQ(titlesOf(weeks[1].document), "mon,tue");
  EXPECT_EQ(titlesOf(weeks[2].document), "sun");
  EXPECT_EQ(weeks[1].events, 2u);
  EXPECT_EQ(dayName(weeks[1].first), "2027-03-15");
  EXPECT_EQ(dayName(weeks[1].last), "2027-03-16");
  for (const WeekPart& part : weeks) {
    EXPECT_TRUE(part.document.starts_with("<?xml version=\"1.0\"?>\n<weeklyevents>\n<event>"));
    EXPECT_TRUE(part.document.ends_with("</event>\n</weeklyevents>\n"));
    EXPECT_TRUE(checkCalendar(part.document).keep);
  }
}

// The weeks are the feed's own: an event late on Saturday stays in its week even when the
// terminal's clock has it on Sunday, and the parts keep the feed's dates and times.
TEST(FeedAnswerTest, WeeksAreJudgedOnTheFeedsOwnDates) {
  const TimeZone calendarClock = zone("UTC");
  const TimeZone terminalClock = zone("UTC+05:00");
  const std::optional<ConversionZones> zones = ConversionZones{calendarClock, terminalClock};
  const std::string body = weekXml({eventXml("late", "03-20-2027", "11:30pm")});
  const AnswerJudgement judged = judgeAnswer(body, day("2027-03-17"), zones);
  ASSERT_TRUE(judged.accepted) << judged.failure->message();
  ASSERT_EQ(judged.accepted->weeks.size(), 1u);
  EXPECT_EQ(dayName(judged.accepted->weeks[0].sunday), "2027-03-14");
  EXPECT_EQ(judged.accepted->weeks[0].document, body);
  // An answer on the first day the terminal shows but not the feed is another week's.
  const AnswerJudgement early =
      judgeAnswer(weekXml({eventXml("early", "03-12-2027", "11:30pm")}), day("2027-03-17"), zones);
  ASSERT_TRUE(early.failure);
  EXPECT_EQ(early.failure->kind, Kind::otherWeek);
}

struct ReadableCase {
  const char* what;
  std::string body;
  bool zones;
  std::optional<Kind> refusedAs;  // nothing: accepted
  const char* message = nullptr;
};

// Every event has a date the library reads and, when the times are moved between clocks, a
// time the move reads; the first event that has not names the refusal.
TEST(FeedAnswerTest, EveryEventOfAnAcceptedAnswerIsReadable) {
  const std::string good = eventXml("good", "03-16-2027");
  const ReadableCase cases[] = {
      {"a feed's time, moved", weekXml({good, eventXml("t", "03-17-2027", "2:00pm")}), true, {}},
      {"all day, moved", weekXml({good, eventXml("t", "03-17-2027", "All Day")}), true, {}},
      {"tentative, moved", weekXml({good, eventXml("t", "03-17-2027", "Tentative")}), true, {}},
      {"a 24-hour time, kept as it is",
       weekXml({good, eventXml("t", "03-17-2027", "14:00")}),
       false,
       {}},
      {"a 24-hour time, moved", weekXml({good, eventXml("t", "03-17-2027", "14:00")}), true,
       Kind::timeNotFeedFormat,
       "event 2 (\"t\") has the time '14:00', which the library reads as a time of day but which "
       "is not written as the feed writes one (h:mmam or h:mmpm), so it cannot be moved to the "
       "terminal's clock"},
      {"capitals, moved", weekXml({good, eventXml("t", "03-17-2027", "2:00PM")}), true,
       Kind::timeNotFeedFormat},
      {"February 29th of 2027",
       weekXml({good, eventXml("leap", "02-29-2027"), eventXml("x", "02-30-2027")}), false,
       Kind::undatedEvent,
       "event 2 (\"leap\") has the date '02-29-2027', which the library does not read as a date "
       "(MM-DD-YYYY, a real day of the years 1 to 9999)"},
      {"zeros", weekXml({eventXml("zero", "00-00-0000"), good}), false, Kind::undatedEvent,
       "event 1 (\"zero\") has the date '00-00-0000', which the library does not read as a date "
       "(MM-DD-YYYY, a real day of the years 1 to 9999)"},
      {"words", weekXml({good, eventXml("w", "Tomorrow")}), true, Kind::undatedEvent},
      {"the date written ISO", weekXml({good, eventXml("w", "2027-03-17")}), false,
       Kind::undatedEvent},
  };
  const TimeZone calendarClock = zone("America/New_York");
  const TimeZone terminalClock = zone("Europe/Athens");
  for (const ReadableCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<ConversionZones> zones;
    if (c.zones) zones.emplace(ConversionZones{calendarClock, terminalClock});
    const AnswerJudgement judged = judgeAnswer(c.body, day("2027-03-17"), zones);
    if (!c.refusedAs) {
      ASSERT_TRUE(judged.accepted) << judged.failure->message();
      continue;
    }
    ASSERT_FALSE(judged.accepted);
    ASSERT_TRUE(judged.failure);
    EXPECT_EQ(judged.failure->kind, *c.refusedAs) << judged.failure->message();
    if (c.message != nullptr) {
      EXPECT_EQ(judged.failure->message(), c.message);
    }
    // The dates it did hold are there for the status.
    EXPECT_TRUE(judged.first);
  }
}

// An event without a field of its own would read the next event's: an answer is judged with
// each lacking field written empty, and refused when a field runs over its element's end.
TEST(FeedAnswerTest, EveryEventIsJudgedOnItsOwnFields) {
  const std::string good = eventXml("good", "03-16-2027");
  std::string noDate = eventXml("no date", "");
  noDate.erase(noDate.find("<date></date>"), 13);
  std::string noForecast = eventXml("no forecast", "03-17-2027");
  noForecast.erase(noForecast.find("<forecast>1.0%</forecast>"), 25);
  std::string overTheEnd = eventXml("over", "03-17-2027");
  overTheEnd.erase(overTheEnd.find("</previous>"), 11);

  // Without a <date>, it would read the next event's and pass.
  const AnswerJudgement undated = judgeAnswer(weekXml({noDate, good}), day("2027-03-17"), {});
  ASSERT_TRUE(undated.failure);
  EXPECT_EQ(undated.failure->kind, Kind::undatedEvent);
  EXPECT_EQ(undated.failure->event(), 1u);

  const AnswerJudgement lacking = judgeAnswer(weekXml({noForecast, good}), day("2027-03-17"), {});
  ASSERT_TRUE(lacking.accepted) << lacking.failure->message();
  ASSERT_EQ(lacking.accepted->weeks.size(), 1u);
  const CheckedCalendar part = checkCalendar(lacking.accepted->weeks[0].document);
  ASSERT_TRUE(part.keep);
  ASSERT_EQ(part.checked.size(), 2u);
  EXPECT_EQ(part.checked[0].record->forecast, "");
  EXPECT_EQ(part.checked[1].record->forecast, "1.0%");

  const AnswerJudgement outside = judgeAnswer(weekXml({overTheEnd, good}), day("2027-03-17"), {});
  ASSERT_TRUE(outside.failure);
  EXPECT_EQ(outside.failure->kind, Kind::fieldOutsideElement);
  EXPECT_EQ(outside.failure->message(),
            "event 1 (\"over\") reads its previous from outside its own element, so it cannot "
            "be served");
}

struct YearsCase {
  const char* today;
  const char* date;
  std::optional<Kind> refusedAs;
};

// Dates at the ends of the years a date can be written in are judged like any other, and a
// week that cannot be named is refused, never kept under a name that cannot be read back.
TEST(FeedAnswerTest, DatesAtTheEndsOfTheYearsAreJudgedWithAReason) {
  const YearsCase cases[] = {
      {"0001-01-03", "01-01-0001", Kind::weekOutOfYears},  // in the week of 0000-12-31
      {"0001-01-03", "01-06-0001", Kind::weekOutOfYears},
      {"0001-01-03", "01-07-0001", std::nullopt},
      {"0001-01-03", "01-14-0001", std::nullopt},
      {"0001-01-03", "01-15-0001", Kind::otherWeek},
      {"0001-01-10", "01-01-0001", Kind::otherWeek},
      {"9999-12-22", "12-25-9999", std::nullopt},
      {"9999-12-22", "12-26-9999", Kind::weekOutOfYears},  // to 10000-01-01
      {"9999-12-29", "12-31-9999", Kind::weekOutOfYears},
      {"9999-12-29", "12-25-9999", std::nullopt},  // the Saturday before
      {"9999-12-29", "12-24-9999", Kind::otherWeek},
  };
  const TimeZone calendarClock = zone("UTC");
  const TimeZone terminalClock = zone("UTC-05:00");
  for (const YearsCase& c : cases) {
    for (const bool moved : {false, true}) {
      SCOPED_TRACE(std::string(c.date) + " on " + c.today + (moved ? ", moved" : ""));
      std::optional<ConversionZones> zones;
      if (moved) zones.emplace(ConversionZones{calendarClock, terminalClock});
      const AnswerJudgement judged =
          judgeAnswer(weekXml({eventXml("edge", c.date, "12:30am")}), day(c.today), zones);
      if (!c.refusedAs) {
        ASSERT_TRUE(judged.accepted) << judged.failure->message();
        for (const WeekPart& part : judged.accepted->weeks) {
          EXPECT_TRUE(weekWithinYears(part.sunday));
          EXPECT_EQ(dayFromName(dayName(part.sunday)), part.sunday);
        }
        continue;
      }
      ASSERT_TRUE(judged.failure);
      EXPECT_FALSE(judged.accepted);
      EXPECT_EQ(judged.failure->kind, *c.refusedAs) << judged.failure->message();
    }
  }
}

TEST(FeedAnswerTest, ABodyThatIsNoCalendarIsRefusedAsADocument) {
  const std::string whole = weekXml({eventXml("a", "03-16-2027")});
  const std::string cut = whole.substr(0, whole.size() - 20);
  const AnswerJudgement judged = judgeAnswer(cut, day("2027-03-17"), std::nullopt);
  ASSERT_TRUE(judged.failure);
  EXPECT_EQ(judged.failure->group(), FailureGroup::document);
  EXPECT_FALSE(judged.first);
  const AnswerJudgement large =
      judgeAnswer(std::string(maxCalendarBytes + 1, ' '), day("2027-03-17"), {});
  ASSERT_TRUE(large.failure);
  EXPECT_EQ(large.failure->kind, Kind::documentTooLarge);
}

}  // namespace
}  // namespace quillon::calendar
