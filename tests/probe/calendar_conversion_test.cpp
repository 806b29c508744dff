// Moving a kept week to the terminal's clock: only the date and time texts of clock times
// change, where the library read them (inside CDATA too), and an event that the library reads
// at a time of day but that cannot be moved stops the conversion instead of keeping its old
// clock in silence.
#include "calendar/conversion.h"

#include <gtest/gtest.h>

#include <string>

#include "calendar/checked_document.h"
#include "calendar/time_zone.h"

namespace quillon::probe {
namespace {

calendar::TimeZone zone(const char* name) {
  std::string error;
  auto loaded = calendar::TimeZone::load(name, error);
  if (!loaded) throw std::runtime_error(error);
  return std::move(*loaded);
}

std::string event(const std::string& date, const std::string& time,
                  const std::string& title = "t") {
  return "<event>\n<title>" + title + "</title>\n<date>" + date + "</date>\n<time>" + time +
         "</time>\n<impact>High</impact>\n</event>";
}

std::string document(const std::string& events) {
  return "<?xml version=\"1.0\"?>\n<weeklyevents>\n" + events + "\n</weeklyevents>\n";
}

// The converted events, or the reason they could not be.
std::string converted(const std::string& text, const char* from, const char* to) {
  const calendar::CheckedCalendar calendar = calendar::checkCalendar(text);
  if (!calendar.keep) return "not kept: " + calendar.reason();
  const calendar::TimeZone calendarZone = zone(from), terminalZone = zone(to);
  std::optional<calendar::CalendarFailure> failure;
  const auto events = calendar::convertEvents(
      calendar, calendar::ConversionZones{calendarZone, terminalZone}, failure);
  return events ? events->bytes : "refused: " + failure->message();
}

// New York's calendar in the clock of a server that keeps New York time plus seven hours, over
// the night New York skips 2:00 to 3:00 (2027-03-14).
TEST(CalendarConversionTest, RewritesOnlyTheDateAndTimeTextsOfClockTimes) {
  struct Case {
    std::string before, after;
  };
  const Case cases[] = {
      {event("03-13-2027", "8:30am"), event("03-13-2027", "3:30pm")},
      {event("03-13-2027", "11:30pm"), event("03-14-2027", "6:30am")},
      {event("03-14-2027", "12:05am"), event("03-14-2027", "7:05am")},
      // Skipped: read with the offset before the jump, so 2:30 EST is 3:30 EDT.
      {event("03-14-2027", "2:30am"), event("03-14-2027", "10:30am")},
      {event("03-14-2027", "5:00pm"), event("03-15-2027", "12:00am")},
      // The feed's own ways around the texts stay, CDATA and blanks included.
      {event(" <![CDATA[03-14-2027]]>\n", "<![CDATA[9:45am]]>"),
       event(" <![CDATA[03-14-2027]]>\n", "<![CDATA[4:45pm]]>")},
      // Any separator is read; the ten bytes read are written back as the feed writes dates,
      // and whatever follows them stays.
      {event("03/14/2027 (Sun)", "9:00am"), event("03-14-2027 (Sun)", "4:00pm")},
      // No clock time: left as it is.
      {event("03-14-2027", "All Day"), event("03-14-2027", "All Day")},
      {event("03-14-2027", "<![CDATA[Tentative]]>"), event("03-14-2027", "<![CDATA[Tentative]]>")},
      {event("03-14-2027", ""), event("03-14-2027", "")},
      {event("02-30-2027", "8:30am"), event("02-30-2027", "8:30am")},  // no real date
  };
  std::string before, after;
  for (const Case& c : cases) {
    before += c.before + "\n";
    after += c.after + "\n";
  }
  // A real date somewhere, so that the week with the undated event alone is kept too.
  for (const Case& c : cases) {
    EXPECT_EQ(converted(document(event("03-01-2027", "All Day") + "\n" + c.before),
                        "America/New_York", "America/New_York+07:00"),
              event("03-01-2027", "All Day") + "\n" + c.after);
  }
  // All in one week: the bytes between the events stay too.
  after.pop_back();
  EXPECT_EQ(converted(document(before), "America/New_York", "America/New_York+07:00"), after);
}

TEST(CalendarConversionTest, WithoutZonesTheEventsStayByteForByte) {
  const std::string text = document(event("03-14-2027", "2:30am") + "\n \n" +
                                    event(" <![CDATA[03-15-2027]]> ", "9:00am"));
  const calendar::CheckedCalendar calendar = calendar::checkCalendar(text);
  ASSERT_TRUE(calendar.keep);
  std::optional<calendar::CalendarFailure> failure;
  const auto events = calendar::convertEvents(calendar, std::nullopt, failure);
  ASSERT_TRUE(events);
  const std::size_t first = text.find("<event>");
  EXPECT_EQ(events->bytes, text.substr(first, text.rfind("</event>") + 8 - first));
  EXPECT_EQ(events->events, 2u);
  EXPECT_FALSE(events->example);
}

TEST(CalendarConversionTest, NamesTheFirstEventMoved) {
  const calendar::CheckedCalendar calendar = calendar::checkCalendar(
      document(event("03-14-2027", "All Day") + event("03-14-2027", "1:30am", "CPI") +
               event("03-14-2027", "3:30am", "GDP")));
  const calendar::TimeZone newYork = zone("America/New_York"), london = zone("Europe/London");
  std::optional<calendar::CalendarFailure> failure;
  const auto events =
      calendar::convertEvents(calendar, calendar::ConversionZones{newYork, london}, failure);
  ASSERT_TRUE(events) << failure->message();
  ASSERT_TRUE(events->example);
  EXPECT_EQ(events->example->calendar, "2027-03-14 01:30");
  EXPECT_EQ(events->example->terminal, "2027-03-14 06:30");
  EXPECT_EQ(events->example->title, "CPI");
}

TEST(CalendarConversionTest, RefusesAnEventItCannotMove) {
  struct Case {
    std::string events;
    const char* reason;
  };
  const Case cases[] = {
      {event("03-14-2027", "08:30"),
       "event 1 (\"t\") has the time '08:30', which the library "
       "reads as a time of day but which is not written as the "
       "feed writes one (h:mmam or h:mmpm)"},
      {event("03-14-2027", "All Day") + event("03-14-2027", "8:30 am", "CPI"),
       "event 2 (\"CPI\") has the time '8:30 am'"},
      // No time of its own: the library reads the next event's.
      {"<event><title>a</title><date>03-14-2027</date></event>" + event("03-15-2027", "8:30am"),
       "event 1 (\"a\") reads its date or time from outside its own element"},
      {event("03-14-2038", "8:30am"),
       "event 1 (\"t\") on 2038-03-14 lies after 2037-11-01, the last change the system's zone "
       "database lists for America/New_York"},
  };
  for (const Case& c : cases) {
    const std::string result = converted(document(c.events), "America/New_York", "UTC");
    EXPECT_NE(result.find("refused: " + std::string(c.reason)), std::string::npos) << result;
  }
  // A time the library reads as midnight or not at all is no moment to move.
  EXPECT_EQ(converted(document(event("03-14-2027", "Day 1")), "America/New_York", "UTC"),
            event("03-14-2027", "Day 1"));
}

}  // namespace
}  // namespace quillon::probe
