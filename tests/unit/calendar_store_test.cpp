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
    return {.clock = fakes::fakeLocalClock,
            .internet = fakes::fakeInternet,
            .messageBox = fakes::fakeMessageBox,
            .server = u"localhost"};
  }

  fakes::InternetScript& script = fakes::internetScript();
};

TEST_F(CalendarStoreTest, FirstCallRefreshesAndKeepsTheEventsInDocumentOrder) {
  quillon::CalendarStore store(fakePlatform());
  EXPECT_EQ(store.events(), nullptr);  // empty before the first call
  script.date.day = 31;
  store.initialize();
  EXPECT_EQ(downloads(), 1);
  EXPECT_EQ(store.lastRefreshDate(), (platform::LocalDate{2026, 12, 31}));
  const auto events = store.events();
  ASSERT_NE(events, nullptr);
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ(events->begin()->title, "A");
  EXPECT_EQ(std::next(events->begin())->title, "B");
  EXPECT_EQ(std::next(events->begin())->hour, 0);  // 12:15am
  EXPECT_NE(events->index(), nullptr);             // queries read it through its index
}

TEST_F(CalendarStoreTest, RefreshesOnlyWhenTheLocalDateChanges) {
  quillon::CalendarStore store(fakePlatform());
  script.date.day = 14;
  store.initialize();
  const auto first = store.events();

  // The same date again: only the clocks are read.
  script.calls.clear();
  store.initialize();
  store.initialize();
  EXPECT_EQ(script.ops(), (std::vector{InternetOp::localDate, InternetOp::localDate}));
  EXPECT_EQ(store.events(), first);

  // Another day: a new download replaces the list.
  serve("<event><title>C</title></event>");
  script.date.day = 15;
  store.initialize();
  EXPECT_EQ(downloads(), 1);
  ASSERT_NE(store.events(), nullptr);
  EXPECT_EQ(store.events()->begin()->title, "C");
  EXPECT_EQ(first->size(), 2u);  // a query still holding the old list keeps it whole
}

// A terminal left open with no calls (a machine suspended, a script stopped) from the 5th of
// one month to the 5th of another: that is another date, whatever its day of the month.
TEST_F(CalendarStoreTest, TheSameDayOfALaterMonthOrYearRefreshes) {
  quillon::CalendarStore store(fakePlatform());
  script.date = {2026, 2, 5};
  store.initialize();
  const auto february = store.events();
  ASSERT_NE(february, nullptr);
  script.date = {2026, 3, 5};
  script.monotonicMs += 28 * 24 * 3'600'000ULL;
  serve("<event><title>March</title></event>");
  store.initialize();
  EXPECT_EQ(downloads(), 2);
  ASSERT_NE(store.events(), nullptr);
  EXPECT_EQ(store.events()->begin()->title, "March");
  EXPECT_EQ(store.lastRefreshDate(), (platform::LocalDate{2026, 3, 5}));
  script.date = {2027, 3, 5};
  serve("<event><title>A year on</title></event>");
  store.initialize();
  EXPECT_EQ(downloads(), 3);
  EXPECT_EQ(store.events()->begin()->title, "A year on");
}

// The feed is down on the 5th: the message is shown once, the retries grow to 30 minutes. On
// the 5th of the next month that is a new date: tried at once, shown again, retried after 1
// minute.
TEST_F(CalendarStoreTest, AFeedDownOnTheSameDayOfALaterMonthIsShownAndRetriedAfresh) {
  quillon::CalendarStore store(fakePlatform());
  script.date = {2026, 2, 5};
  script.sendResult = false;
  store.initialize();
  for (const std::uint64_t waitMinutes : {1, 2, 4, 8, 16, 30}) {
    script.monotonicMs += waitMinutes * 60'000;
    store.initialize();
  }
  EXPECT_EQ(downloads(), 7);
  script.monotonicMs += 29 * 60'000;  // the 30-minute step: not yet
  store.initialize();
  EXPECT_EQ(downloads(), 7);
  EXPECT_EQ(script.messages, std::vector<std::string>{"Send request failed."});

  script.date = {2026, 3, 5};
  script.monotonicMs += 28 * 24 * 3'600'000ULL;
  store.initialize();
  EXPECT_EQ(downloads(), 8);
  EXPECT_EQ(script.messages,
            (std::vector<std::string>{"Send request failed.", "Send request failed."}));
  script.monotonicMs += 59'999;
  store.initialize();
  EXPECT_EQ(downloads(), 8);
  script.monotonicMs += 1;  // one minute after the attempt began, as after a first failure
  script.sendResult = true;
  serve(twoEvents);
  store.initialize();
  EXPECT_EQ(downloads(), 9);
  ASSERT_NE(store.events(), nullptr);
  EXPECT_EQ(store.events()->size(), 2u);
  EXPECT_EQ(script.messages.size(), 2u);
}

TEST_F(CalendarStoreTest, AFailedRefreshKeepsTheLastGoodListAndIsRetriedTheSameDay) {
  quillon::CalendarStore store(fakePlatform());
  script.date.day = 3;
  store.initialize();
  const auto good = store.events();
  ASSERT_NE(good, nullptr);

  script.date.day = 4;
  script.sendResult = false;
  store.initialize();
  EXPECT_EQ(store.events(), good);  // the last good week, not nothing
  EXPECT_EQ(script.messages, std::vector<std::string>{"Send request failed."});
  EXPECT_EQ(store.lastRefreshDate(), (platform::LocalDate{2026, 12, 4}));

  // The network is back; the retry waits its minute.
  script.sendResult = true;
  serve(twoEvents);
  script.calls.clear();
  script.monotonicMs += 59'999;
  store.initialize();
  EXPECT_EQ(downloads(), 0);
  script.monotonicMs += 1;
  store.initialize();
  EXPECT_EQ(downloads(), 1);
  ASSERT_NE(store.events(), nullptr);
  EXPECT_NE(store.events(), good);
  EXPECT_EQ(store.events()->size(), 2u);
  EXPECT_EQ(good->size(), 2u);  // a query still holding the old list keeps it whole
}

TEST_F(CalendarStoreTest, BeforeAnySuccessTheListStaysEmpty) {
  quillon::CalendarStore store(fakePlatform());
  script.openResult = nullptr;
  store.initialize();
  EXPECT_EQ(store.events(), nullptr);
  EXPECT_EQ(script.messages, std::vector<std::string>{"Failed to create internet connection."});
  script.monotonicMs += 60'000;
  store.initialize();
  EXPECT_EQ(store.events(), nullptr);
  EXPECT_EQ(script.messages.size(), 1u);  // later failures of the day show nothing
}

TEST_F(CalendarStoreTest, AQueryDuringTheDownloadReadsTheLastGoodList) {
  quillon::CalendarStore store(fakePlatform());
  script.date.day = 3;
  store.initialize();
  const auto good = store.events();
  quillon::SharedEventList seenDuringDownload;
  script.onCall = [&](InternetOp op) {
    if (op == InternetOp::readFile) seenDuringDownload = store.events();
  };
  script.date.day = 4;
  serve(twoEvents);
  store.initialize();
  script.onCall = nullptr;
  EXPECT_EQ(seenDuringDownload, good);
  EXPECT_NE(store.events(), good);
}

TEST_F(CalendarStoreTest, ANewLoadRefreshesAgain) {
  script.date.day = 20;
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

TEST_F(CalendarStoreTest, AnEmptyBodyIsAFailureThatSaysSo) {
  script.reads.clear();
  quillon::CalendarStore store(fakePlatform());
  store.initialize();
  EXPECT_EQ(script.messages, std::vector<std::string>{"The calendar held no events."});
  EXPECT_EQ(script.closed().size(), 3u);
  EXPECT_EQ(store.events(), nullptr);
}

TEST_F(CalendarStoreTest, AMessageThatCouldNotBeShownIsShownByTheDaysNextFailure) {
  // A box needs a thread of its own; with none to be had, the day's failure is not yet told.
  quillon::CalendarStore store(fakePlatform());
  script.sendResult = false;
  script.messageShown = false;
  store.initialize();
  script.messageShown = true;
  script.monotonicMs += 60'000;
  store.initialize();
  EXPECT_EQ(script.messages,
            (std::vector<std::string>{"Send request failed.", "Send request failed."}));
  script.monotonicMs += 120'000;
  store.initialize();
  EXPECT_EQ(script.messages.size(), 2u);  // told once it was shown
}

TEST_F(CalendarStoreTest, AnUnknownLocalTimeRefreshesNothing) {
  script.date = {};
  quillon::CalendarStore store(fakePlatform());
  store.initialize();
  EXPECT_EQ(downloads(), 0);
  EXPECT_EQ(store.lastRefreshDate(), platform::LocalDate{});
  script.date = {2026, 12, 2};
  store.initialize();
  EXPECT_EQ(downloads(), 1);
}

}  // namespace
