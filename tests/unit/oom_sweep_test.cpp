// Out-of-memory sweeps: fail allocation 1, 2, ... until the operation
// completes. Each run must keep the documented state, escape nothing and leak
// nothing.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "newsfilter/calendar_event.h"
#include "newsfilter/calendar_store.h"
#include "tests/support/failing_allocator.h"
#include "tests/support/fixtures.h"
#include "tests/support/record_compare.h"
#include "tests/support/stub_calendar_platform.h"

namespace {

using quillon::CalendarEvent;
using quillon::EventList;
namespace compare = quillon::compare;

// The records from `begin` to `end` are exactly those of `complete`.
void expectRecords(const CalendarEvent* begin, const CalendarEvent* end,
                   const std::vector<CalendarEvent>& complete, std::size_t run) {
  ASSERT_EQ(static_cast<std::size_t>(end - begin), complete.size()) << "run " << run;
  for (std::size_t index = 0; index < complete.size(); ++index) {
    ASSERT_EQ(compare::firstDifference(begin[index], complete[index]), "")
        << "run " << run << " record " << index;
  }
}

std::vector<CalendarEvent> completeParse(const std::string& text, EventList& keeper) {
  EXPECT_TRUE(quillon::parseCalendar(text, keeper));
  return {keeper.begin(), keeper.end()};
}

TEST(OutOfMemorySweep, ParseCalendarAppendsEveryRecordOrNone) {
  const std::string text = fixtures::readFixture("calendar_week.xml");
  EventList keeper;
  const std::vector<CalendarEvent> complete = completeParse(text, keeper);
  ASSERT_GT(complete.size(), 100u);

  std::size_t run = 1;
  for (;; ++run) {
    const std::size_t liveBefore = failing_allocator::liveAllocations();
    {
      EventList list;
      ASSERT_TRUE(quillon::parseCalendar("<event><title>earlier</title>", list));
      failing_allocator::failAllocation(run);
      const bool parsed = quillon::parseCalendar(text, list);  // noexcept: nothing can escape
      failing_allocator::disarm();
      const bool fired = failing_allocator::failureFired();
      ASSERT_EQ(parsed, !fired) << "run " << run;
      ASSERT_GE(list.size(), 1u);
      EXPECT_EQ(list.begin()->title, "earlier") << "run " << run;
      if (fired) {
        EXPECT_EQ(list.size(), 1u) << "run " << run;  // the list as it was
      } else {
        expectRecords(list.begin() + 1, list.end(), complete, run);
        break;
      }
    }
    ASSERT_EQ(failing_allocator::liveAllocations(), liveBefore) << "leak in run " << run;
  }
  EXPECT_GT(run, 1u) << "the sweep should have failed some allocation";
}

// A clock whose day the test sets and whose monotonic count stands still.
int today = 14;
platform::LocalDate localDate() { return {2026, 12, today}; }
std::uint64_t noon() { return 43'200'000; }
constexpr platform::LocalClockMethods testClock{.localDate = localDate,
                                                .monotonicMilliseconds = noon};
const platform::LocalClockMethods* clock() { return &testClock; }

TEST(OutOfMemorySweep, InitializeEscapesNothingAndKeepsTheLastGoodWeek) {
  const std::string week = fixtures::readFixture("calendar_week.xml");
  ASSERT_GT(week.size(), 3 * 4095u);  // several reads' worth, so the text grows as it comes
  const std::string earlier = "<event><title>earlier</title><date>12-07-2026</date></event>";
  EventList keeper;
  const std::vector<CalendarEvent> complete = completeParse(week, keeper);

  std::size_t run = 1;
  std::size_t keptRuns = 0;
  for (;; ++run) {
    const std::size_t liveBefore = failing_allocator::liveAllocations();
    const int messagesBefore = stubs::messagesShown();
    bool fired = false;
    {
      quillon::CalendarStore store(stubs::stubCalendarPlatform(clock));
      today = 14;
      stubs::serveOnce(&earlier);
      store.initialize();
      const quillon::SharedEventList last = store.events();
      ASSERT_NE(last, nullptr);

      today = 15;
      stubs::serveOnce(&week);
      failing_allocator::failAllocation(run);
      store.initialize();  // noexcept: anything escaping would end the program
      failing_allocator::disarm();
      fired = failing_allocator::failureFired();
      EXPECT_EQ(stubs::messagesShown(), messagesBefore) << "run " << run;  // no message for it
      const quillon::SharedEventList now = store.events();
      ASSERT_NE(now, nullptr) << "run " << run;
      if (now == last) {
        ++keptRuns;  // the refresh ran out of memory: the last good week stays
        EXPECT_TRUE(fired) << "run " << run;
      } else {
        expectRecords(now->begin(), now->end(), complete, run);
      }
    }
    ASSERT_EQ(failing_allocator::liveAllocations(), liveBefore) << "leak in run " << run;
    if (!fired) break;
  }
  EXPECT_GT(keptRuns, 1u) << "the sweep should have failed while the text was gathered";
}

}  // namespace
