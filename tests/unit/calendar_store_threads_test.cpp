// The calendar across threads: one refresh at a time, queries that never wait
// for a download, and never a half-built list.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <string>
#include <thread>
#include <vector>

#include "newsfilter/calendar_store.h"
#include "newsfilter/news_query.h"
#include "tests/support/fake_internet.h"

namespace {

using fakes::InternetOp;

quillon::CalendarPlatform fakePlatform() {
  return {.clock = fakes::fakeLocalClock,
          .internet = fakes::fakeInternet,
          .messageBox = fakes::fakeMessageBox,
          .server = u"localhost"};
}

std::string calendarOf(const std::string& title, int events, const std::string& time) {
  std::string text;
  for (int i = 0; i < events; ++i) {
    text += "<event><title>" + title + "</title><country>USD</country><date>12-14-2026</date>" +
            "<time>" + time + "</time><impact>High</impact></event>\n";
  }
  return text;
}

TEST(CalendarStoreThreads, ConcurrentFirstCallsMakeOneRefreshAndQueriesDoNotWait) {
  fakes::InternetScript& script = fakes::internetScript();
  script.reset();
  script.date.day = 14;
  script.reads = {{calendarOf("A", 3, "8:30am")}};
  std::mutex gate;
  std::condition_variable opened;
  bool downloadMayGoOn = false;
  std::atomic<bool> downloading{false};
  script.onCall = [&](InternetOp op) {
    if (op != InternetOp::readFile) return;
    downloading = true;
    std::unique_lock hold(gate);
    opened.wait(hold, [&] { return downloadMayGoOn; });
  };

  quillon::CalendarStore store(fakePlatform());
  constexpr int callers = 8;
  std::barrier start(callers);
  std::vector<std::thread> threads;
  for (int i = 0; i < callers; ++i) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      store.initialize();
    });
  }
  while (!downloading) std::this_thread::yield();
  // The download is stuck; every other caller and every query still returns.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(store.events(), nullptr);
  {
    const std::lock_guard hold(gate);
    downloadMayGoOn = true;
  }
  opened.notify_all();
  for (std::thread& thread : threads) thread.join();

  const std::vector<InternetOp> ops = script.ops();
  EXPECT_EQ(std::count(ops.begin(), ops.end(), InternetOp::open), 1);
  ASSERT_NE(store.events(), nullptr);
  EXPECT_EQ(store.events()->size(), 3u);
  script.onCall = nullptr;
}

// Refreshes repeat while queries run: every list a query sees is the empty
// list or one whole calendar, and the query answers as that calendar does.
TEST(CalendarStoreThreads, QueriesDuringRepeatedRefreshesSeeWholeLists) {
  fakes::InternetScript& script = fakes::internetScript();
  script.reset();
  const std::string calendars[2] = {calendarOf("A", 40, "8:30am"), calendarOf("B", 60, "3:00pm")};
  std::atomic<int> served{0};
  script.onCall = [&](InternetOp op) {
    if (op != InternetOp::open) return;
    const std::lock_guard hold(script.guard);
    const std::string& body = calendars[served++ % 2];
    script.reads = {{body.substr(0, 1000)}, {body.substr(1000)}};
  };
  script.date.day = 1;

  quillon::CalendarStore store(fakePlatform());
  std::atomic<bool> stop{false};
  std::atomic<long> checked{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {  // the clock: a new day every little while
    for (int day = 2; !stop; day = day % 31 + 1) {
      {
        const std::lock_guard hold(script.guard);
        script.date.day = day;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] {
      while (!stop) store.initialize();
    });
  }
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] {
      while (!stop) {
        const auto events = store.events();
        if (!events) continue;
        const bool isA = !events->empty() && events->begin()->title == "A";
        const std::size_t expectedSize = isA ? 40 : 60;
        for (const quillon::CalendarEvent& event : *events) {
          ASSERT_EQ(event.title, isA ? "A" : "B");
        }
        ASSERT_EQ(events->size(), expectedSize);
        const bool near = quillon::isNearEvent(*events, "2026.12.14 08:20", "USD", "High", 10, 0);
        ASSERT_EQ(near, isA);
        ++checked;
      }
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (served < 20 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  stop = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_GE(served, 20);
  EXPECT_GT(checked, 0);
  script.onCall = nullptr;
}

}  // namespace
