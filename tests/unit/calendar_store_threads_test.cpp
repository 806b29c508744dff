// The calendar across threads: one refresh at a time, queries that never wait
// for a download, never a half-built list, and never a list freed under a query.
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
          .server = u"localhost",
          .threadSlots = platform::defaultThreadSlots};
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

// What a query finds in one list: the calendar it is, checked whole, and its answer.
struct Reading {
  bool isA = false;
  bool whole = false;
  bool near = false;
};

Reading readWhole(const quillon::EventList& events) {
  Reading reading;
  reading.isA = !events.empty() && events.begin()->title == "A";
  reading.whole = events.size() == (reading.isA ? 40U : 60U);
  for (const quillon::CalendarEvent& event : events) {
    reading.whole = reading.whole && event.title == (reading.isA ? "A" : "B");
  }
  reading.near = quillon::isNearEvent(events, "2026.12.14 08:20", "USD", "High", 10, 0);
  return reading;
}

// Refreshes repeat while queries run, as the export reads them (no lock, a slot per thread),
// from threads that live long and from threads that come and go: every list a query sees is one
// whole calendar, the query answers as that calendar does, and nothing is freed under it (the
// sanitizers see to that).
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
  std::atomic<long> broken{0};
  const auto query = [&] {
    const bool ok = store.readEvents([&](const quillon::EventList* events) {
      if (events == nullptr) return true;
      const Reading reading = readWhole(*events);
      return reading.whole && reading.near == reading.isA;
    });
    ++(ok ? checked : broken);
  };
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
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      while (!stop) query();
    });
  }
  threads.emplace_back([&] {  // threads that query a little and end, giving their slots back
    while (!stop) {
      std::thread([&] {
        for (int i = 0; i < 50; ++i) query();
      }).join();
    }
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (served < 20 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  stop = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_GE(served, 20);
  EXPECT_GT(checked, 0);
  EXPECT_EQ(broken, 0);
  script.onCall = nullptr;
  // No query runs now: the next call frees whatever a query still read when it was replaced.
  store.initialize();
  EXPECT_EQ(store.listsAwaitingRelease(), 0u);
  // The long-lived readers have ended too, and gave their slots back.
  EXPECT_EQ(store.readerSlotsTaken(), 0u);
}

}  // namespace
