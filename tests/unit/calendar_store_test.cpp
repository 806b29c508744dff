// The daily refresh rule against a scripted clock and internet client.
#include "newsfilter/calendar_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/fake_internet.h"

namespace {

using fakes::InternetOp;

constexpr const char* twoEvents =
    "<event><title>A</title><country>USD</country><date>12-14-2026</date><time>8:30am</time>"
    "<impact>High</impact><forecast>1</forecast><previous>2</previous></event>"
    "<event><title>B</title><country>EUR</country><date>12-15-2026</date><time>12:15am</time>"
    "<impact>Low</impact><forecast></forecast><previous></previous></event>";

class CalendarStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    script.reset();
    serve(twoEvents);
  }
  void serve(const std::string& body) { script.reads = {{body}}; }
  int downloads() const {
    const std::vector<InternetOp> ops = script.ops();
    return static_cast<int>(std::count(ops.begin(), ops.end(), InternetOp::open));
  }
  static quillon::CalendarPlatform fakePlatform() {
    return {fakes::fakeLocalClock, fakes::fakeInternet, fakes::fakeMessageBox, u"localhost"};
  }

  fakes::InternetScript& script = fakes::internetScript();
};

TEST_F(CalendarStoreTest, FirstCallRefreshesAndKeepsTheEventsInDocumentOrder) {
  quillon::CalendarStore store(fakePlatform());
  EXPECT_EQ(store.events(), nullptr);  // empty before the first call
  script.day = 31;
  store.initialize();
  EXPECT_EQ(downloads(), 1);
  EXPECT_EQ(store.lastRefreshDay(), 31);
  const auto events = store.events();
  ASSERT_NE(events, nullptr);
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ(events->begin()->title, "A");
  EXPECT_EQ(std::next(events->begin())->title, "B");
  EXPECT_EQ(std::next(events->begin())->hour, 0);  // 12:15am
}

TEST_F(CalendarStoreTest, RefreshesOnlyWhenTheDayOfTheMonthChanges) {
  quillon::CalendarStore store(fakePlatform());
  script.day = 14;
  store.initialize();
  const auto first = store.events();

  // Same day, and the same day of a later month: only the clock is read.
  script.calls.clear();
  store.initialize();
  store.initialize();
  EXPECT_EQ(script.ops(), (std::vector{InternetOp::dayOfMonth, InternetOp::dayOfMonth}));
  EXPECT_EQ(store.events(), first);

  // Another day: a new download replaces the list.
  serve("<event><title>C</title></event>");
  script.day = 15;
  store.initialize();
  EXPECT_EQ(downloads(), 1);
  ASSERT_NE(store.events(), nullptr);
  EXPECT_EQ(store.events()->begin()->title, "C");
  EXPECT_EQ(first->size(), 2u);  // a query still holding the old list keeps it whole
}

TEST_F(CalendarStoreTest, AFailedRefreshEmptiesTheListUntilAnotherDay) {
  quillon::CalendarStore store(fakePlatform());
  script.day = 3;
  store.initialize();
  ASSERT_NE(store.events(), nullptr);

  script.day = 4;
  script.sendResult = false;
  store.initialize();
  EXPECT_EQ(store.events(), nullptr);  // not the previous day's events
  EXPECT_EQ(script.messages, std::vector<std::string>{"Send request failed."});

  script.sendResult = true;
  serve(twoEvents);
  script.calls.clear();
  store.initialize();  // same day: not retried
  EXPECT_EQ(downloads(), 0);
  EXPECT_EQ(store.events(), nullptr);

  script.day = 5;
  store.initialize();
  EXPECT_EQ(downloads(), 1);
  ASSERT_NE(store.events(), nullptr);
  EXPECT_EQ(store.events()->size(), 2u);
}

TEST_F(CalendarStoreTest, ANewLoadRefreshesAgain) {
  script.day = 20;
  {
    quillon::CalendarStore store(fakePlatform());
    store.initialize();
  }
  serve(twoEvents);
  quillon::CalendarStore reloaded(fakePlatform());
  reloaded.initialize();
  EXPECT_EQ(downloads(), 2);
  ASSERT_NE(reloaded.events(), nullptr);
}

TEST_F(CalendarStoreTest, AnEmptyBodyShowsNothingAndLeavesTheListEmpty) {
  script.reads.clear();
  quillon::CalendarStore store(fakePlatform());
  store.initialize();
  EXPECT_TRUE(script.messages.empty());
  EXPECT_EQ(script.closed().size(), 3u);
  EXPECT_TRUE(store.events() == nullptr || store.events()->empty());
}

TEST_F(CalendarStoreTest, AnUnknownLocalTimeRefreshesNothing) {
  script.day = 0;
  quillon::CalendarStore store(fakePlatform());
  store.initialize();
  EXPECT_EQ(downloads(), 0);
  EXPECT_EQ(store.lastRefreshDay(), 0);
  script.day = 2;
  store.initialize();
  EXPECT_EQ(downloads(), 1);
}

}  // namespace
