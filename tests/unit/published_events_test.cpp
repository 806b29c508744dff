// The list the queries read: never freed under a query, held by no thread that stopped querying,
// reading slots given back by threads that end, and the same answers without slots.
#include "newsfilter/published_events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "newsfilter/calendar_event.h"
#include "newsfilter/event_list.h"
#include "newsfilter/shared_event_list.h"
#include "tests/support/fake_thread_slots.h"

namespace quillon {
namespace {

SharedEventList listOf(const std::string& title, int events) {
  std::string text;
  for (int i = 0; i < events; ++i) text += "<event><title>" + title + "</title></event>";
  EventList list;
  EXPECT_TRUE(parseCalendar(text, list));
  return SharedEventList::adopt(list);
}

// The title every record of `list` has, or "" when they differ or the list is missing.
std::string titleOf(const EventList* list) {
  if (list == nullptr || list->empty()) return "";
  const std::string title(list->begin()->title);
  for (const CalendarEvent& event : *list) {
    if (event.title != title) return "";
  }
  return title;
}

std::string currentTitle(const PublishedEvents& published) {
  return published.read([](const EventList* list) { return titleOf(list); });
}

// A door a thread waits at until the test opens it.
class Gate {
 public:
  void open() {
    {
      const std::lock_guard hold(guard_);
      open_ = true;
    }
    opened_.notify_all();
  }
  void wait() {
    std::unique_lock hold(guard_);
    opened_.wait(hold, [&] { return open_; });
  }

 private:
  std::mutex guard_;
  std::condition_variable opened_;
  bool open_ = false;
};

// A read held open on a thread of its own until finish(): what a reader sees of the list it
// read while the list is replaced under it. Its title and size: freed memory would show there.
class HeldRead {
 public:
  explicit HeldRead(const PublishedEvents& published)
      : reader_([this, &published] {
          seen_ = published.read([this](const EventList* list) {
            entered_.open();
            mayFinish_.wait();
            return titleOf(list) + std::to_string(list->size());
          });
        }) {
    entered_.wait();
  }
  HeldRead(const HeldRead&) = delete;
  HeldRead& operator=(const HeldRead&) = delete;

  std::string finish() {
    mayFinish_.open();
    reader_.join();
    return seen_;
  }

 private:
  Gate entered_;
  Gate mayFinish_;
  std::string seen_;
  std::thread reader_;  // last: it starts once the rest is made
};

class PublishedEventsTest : public ::testing::Test {
 protected:
  void SetUp() override { fakes::threadSlotFaults().reset(); }
  void TearDown() override { fakes::threadSlotFaults().reset(); }
};

TEST_F(PublishedEventsTest, AListReplacedDuringAReadIsFreedOnlyAfterTheRead) {
  PublishedEvents published(platform::defaultThreadSlots());
  EXPECT_EQ(currentTitle(published), "");  // nothing published yet
  published.publish(listOf("A", 40));
  HeldRead read(published);
  published.publish(listOf("B", 60));
  EXPECT_EQ(currentTitle(published), "B");
  EXPECT_EQ(published.retiredCount(), 1u);
  published.reclaim();
  EXPECT_EQ(published.retiredCount(), 1u);  // still read
  EXPECT_TRUE(published.hasRetired());
  EXPECT_EQ(read.finish(), "A40");
  published.reclaim();
  EXPECT_EQ(published.retiredCount(), 0u);
  EXPECT_FALSE(published.hasRetired());
}

TEST_F(PublishedEventsTest, AThreadThatStoppedQueryingHoldsNoList) {
  PublishedEvents published(platform::defaultThreadSlots());
  published.publish(listOf("A", 5));
  Gate queried;
  Gate mayEnd;
  std::thread idle([&] {
    EXPECT_EQ(currentTitle(published), "A");
    queried.open();
    mayEnd.wait();  // alive, and querying no more
  });
  queried.wait();
  EXPECT_EQ(published.slotsTaken(), 1u);
  published.publish(listOf("B", 5));
  EXPECT_EQ(published.retiredCount(), 0u);  // freed at once
  mayEnd.open();
  idle.join();
  EXPECT_EQ(published.slotsTaken(), 0u);  // given back when the thread ended
}

TEST_F(PublishedEventsTest, SlotsOfThreadsThatEndAreTakenAgain) {
  PublishedEvents published(platform::defaultThreadSlots());
  published.publish(listOf("A", 3));
  for (std::size_t i = 0; i < 3 * PublishedEvents::slotCount; ++i) {
    std::string seen;
    std::thread([&] { seen = currentTitle(published); }).join();
    ASSERT_EQ(seen, "A") << "thread " << i;
    ASSERT_EQ(published.slotsTaken(), 0u) << "thread " << i;
  }
}

TEST_F(PublishedEventsTest, MoreThreadsThanSlotsStillReadTheCurrentList) {
  PublishedEvents published(platform::defaultThreadSlots());
  published.publish(listOf("A", 3));
  Gate mayEnd;
  std::atomic<std::size_t> holding{0};
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < PublishedEvents::slotCount; ++i) {
    threads.emplace_back([&] {
      EXPECT_EQ(currentTitle(published), "A");
      ++holding;
      mayEnd.wait();
    });
  }
  while (holding < PublishedEvents::slotCount) std::this_thread::yield();
  EXPECT_EQ(published.slotsTaken(), PublishedEvents::slotCount);
  // One thread too many: it reads through a counted reference.
  HeldRead extra(published);
  published.publish(listOf("B", 3));
  EXPECT_EQ(published.retiredCount(), 0u);  // its reference keeps the list, not a slot
  EXPECT_EQ(extra.finish(), "A3");
  mayEnd.open();
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(published.slotsTaken(), 0u);
  EXPECT_EQ(currentTitle(published), "B");
}

TEST_F(PublishedEventsTest, WithoutPerThreadValuesEveryReadHoldsACountedReference) {
  for (const bool noKey : {true, false}) {
    fakes::threadSlotFaults().createFails = noKey;
    fakes::threadSlotFaults().setFails = !noKey;
    PublishedEvents published(fakes::faultyThreadSlots());
    published.publish(listOf("A", 3));
    HeldRead read(published);
    published.publish(listOf("B", 3));
    EXPECT_EQ(published.retiredCount(), 0u);
    EXPECT_EQ(read.finish(), "A3");
    EXPECT_EQ(currentTitle(published), "B");
    EXPECT_EQ(published.slotsTaken(), 0u);  // a slot whose value could not be kept went back
  }
}

TEST_F(PublishedEventsTest, TheKeyIsGivenBackWithThePublishedList) {
  {
    PublishedEvents published(fakes::faultyThreadSlots());
    published.publish(listOf("A", 1));
    EXPECT_EQ(currentTitle(published), "A");
    EXPECT_EQ(published.slotsTaken(), 1u);
    const SharedEventList held = published.hold();
    ASSERT_TRUE(held);
    EXPECT_EQ(titleOf(&*held), "A");
  }
  EXPECT_EQ(fakes::threadSlotFaults().keysCreated, 1);
  EXPECT_EQ(fakes::threadSlotFaults().keysDestroyed, 1);
}

}  // namespace
}  // namespace quillon
