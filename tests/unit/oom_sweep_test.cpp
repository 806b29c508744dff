// Out-of-memory sweeps: fail allocation 1, 2, ... until the operation
// completes. Each run must keep the documented state, escape nothing and leak
// nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string>
#include <tuple>
#include <vector>

#include "newsfilter/calendar_event.h"
#include "newsfilter/calendar_store.h"
#include "tests/support/failing_allocator.h"
#include "tests/support/fixtures.h"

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

// A platform that allocates nothing itself, so every counted allocation is the
// library's: it serves one document in reads of at most the requested size.
struct StubPlatform {
  static inline std::string_view body;
  static inline std::size_t offset = 0;
  static inline int messages = 0;

  static int day() { return 14; }
  static platform::InternetHandle handle(int n) {
    return reinterpret_cast<platform::InternetHandle>(static_cast<std::uintptr_t>(n));
  }
  static bool read(platform::InternetHandle, void* buffer, std::uint32_t size,
                   std::uint32_t* count) {
    const std::size_t n = std::min<std::size_t>(size, body.size() - offset);
    std::memcpy(buffer, body.data() + offset, n);
    offset += n;
    *count = static_cast<std::uint32_t>(n);
    return true;
  }

  static inline const platform::LocalClockMethods clock{&day};
  static inline const platform::InternetMethods internet{
      [](const char16_t*, std::uint32_t) { return handle(1); },
      [](platform::InternetHandle, const char16_t*, std::uint16_t, std::uint32_t) {
        return handle(2);
      },
      [](std::uint32_t) { return std::uint32_t{0}; },
      [](platform::InternetHandle, const char16_t*, const char16_t*, const char16_t*,
         const char16_t*) { return handle(3); },
      [](platform::InternetHandle, const char16_t*, std::uint32_t) { return true; },
      &read,
      [](platform::InternetHandle) {},
  };
  static inline const platform::MessageBoxMethods messageBox{[](const char*) { ++messages; }};

  static quillon::CalendarPlatform services() {
    return {[] { return &clock; }, [] { return &internet; }, [] { return &messageBox; },
            u"localhost"};
  }
};

TEST(OutOfMemorySweep, InitializeEscapesNothingAndKeepsTheDocumentedList) {
  // Several reads' worth, so the text grows while it is gathered.
  const std::string text = fixtures::readFixture("calendar_week.xml");
  ASSERT_GT(text.size(), 3 * 4095u);
  StubPlatform::body = text;
  EventList keeper;
  const std::vector<CalendarEvent> complete = completeParse(text, keeper);

  std::size_t run = 1;
  std::size_t emptyRuns = 0;
  for (;; ++run) {
    const std::size_t liveBefore = failing_allocator::liveAllocations();
    StubPlatform::offset = 0;
    StubPlatform::messages = 0;
    bool fired = false;
    {
      quillon::CalendarStore store(StubPlatform::services());
      failing_allocator::failAllocation(run);
      store.initialize();  // noexcept: anything escaping would end the program
      failing_allocator::disarm();
      fired = failing_allocator::failureFired();
      EXPECT_EQ(StubPlatform::messages, 0) << "run " << run;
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
