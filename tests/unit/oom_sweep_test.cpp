// Out-of-memory sweeps: fail allocation 1, 2, ... until the operation
// completes. Each run must keep the documented state, escape nothing and leak
// nothing.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <tuple>
#include <vector>

#include "newsfilter/calendar_event.h"
#include "newsfilter/calendar_store.h"
#include "tests/support/failing_allocator.h"
#include "tests/support/fixtures.h"
#include "tests/support/stub_calendar_platform.h"

namespace {

using quillon::CalendarEvent;
using quillon::EventList;

auto fields(const CalendarEvent& e) {
  return std::tuple(e.title, e.country, e.date, e.time, e.impact, e.forecast, e.previous, e.year,
                    e.month, e.day, e.hour, e.minute);
}

// The records of `list` are exactly the first records of `complete`.
void expectPrefix(const EventList& list, const std::vector<CalendarEvent>& complete,
                  std::size_t run) {
  ASSERT_LE(list.size(), complete.size()) << "run " << run;
  std::size_t index = 0;
  for (const CalendarEvent& event : list) {
    ASSERT_TRUE(fields(event) == fields(complete[index])) << "run " << run << " record " << index;
    ++index;
  }
}

std::vector<CalendarEvent> completeParse(const std::string& text, EventList& keeper) {
  quillon::parseCalendar(text, keeper);
  return {keeper.begin(), keeper.end()};
}

TEST(OutOfMemorySweep, ParseCalendarKeepsTheRecordsAppendedBeforeTheFailure) {
  const std::string text = fixtures::readFixture("calendar_week.xml");
  EventList keeper;
  const std::vector<CalendarEvent> complete = completeParse(text, keeper);
  ASSERT_GT(complete.size(), 100u);

  std::size_t run = 1;
  for (;; ++run) {
    const std::size_t liveBefore = failing_allocator::liveAllocations();
    bool threw = false;
    {
      EventList list;
      std::string copy = text;
      failing_allocator::failAllocation(run);
      try {
        quillon::parseCalendar(std::move(copy), list);
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      failing_allocator::disarm();
      const bool fired = failing_allocator::failureFired();
      ASSERT_EQ(threw, fired) << "run " << run;
      expectPrefix(list, complete, run);
      if (!fired) {
        EXPECT_EQ(list.size(), complete.size());
        break;
      }
      EXPECT_LT(list.size(), complete.size()) << "run " << run;
    }
    ASSERT_EQ(failing_allocator::liveAllocations(), liveBefore) << "leak in run " << run;
  }
  EXPECT_GT(run, complete.size()) << "every record should cost at least one allocation";
}

// The fourteenth of the month, every time.
int fourteenth() { return 14; }
constexpr platform::LocalClockMethods fixedClock{fourteenth};
const platform::LocalClockMethods* fixedDay() { return &fixedClock; }

TEST(OutOfMemorySweep, InitializeEscapesNothingAndKeepsTheDocumentedList) {
  // Several reads' worth, so the text grows while it is gathered.
  const std::string text = fixtures::readFixture("calendar_week.xml");
  ASSERT_GT(text.size(), 3 * 4095u);
  EventList keeper;
  const std::vector<CalendarEvent> complete = completeParse(text, keeper);

  std::size_t run = 1;
  std::size_t emptyRuns = 0;
  for (;; ++run) {
    const std::size_t liveBefore = failing_allocator::liveAllocations();
    const int messagesBefore = stubs::messagesShown();
    bool fired = false;
    {
      quillon::CalendarStore store(stubs::stubCalendarPlatform(fixedDay));
      stubs::serveOnce(&text);
      failing_allocator::failAllocation(run);
      store.initialize();  // noexcept: anything escaping would end the program
      failing_allocator::disarm();
      fired = failing_allocator::failureFired();
      EXPECT_EQ(stubs::messagesShown(), messagesBefore) << "run " << run;
      EXPECT_EQ(store.lastRefreshDay(), 14) << "run " << run;
      const auto events = store.events();
      if (!events) {
        ++emptyRuns;  // failed while the text was gathered: the list stays empty
        EXPECT_TRUE(fired) << "run " << run;
      } else {
        expectPrefix(*events, complete, run);
        if (!fired) {
          EXPECT_EQ(events->size(), complete.size());
        }
      }
    }
    ASSERT_EQ(failing_allocator::liveAllocations(), liveBefore) << "leak in run " << run;
    if (!fired) break;
  }
  EXPECT_GT(emptyRuns, 1u) << "the sweep should have failed while gathering the text";
}

}  // namespace
