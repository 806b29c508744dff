// Callers on several threads at once are served one at a time: exactly one
// finds the slot empty, and exactly one handle is opened and closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

#include "signal/instance_lock.h"
#include "tests/support/fake_named_mutex.h"

namespace {

using fakes::MutexOp;

TEST(InstanceLockThreads, OneWinnerOneHandle) {
  constexpr int threadCount = 8;
  for (int round = 0; round < 20; ++round) {
    fakes::NamedMutexScript& script = fakes::namedMutexScript();
    script.reset();
    corvanth::InstanceLock lock{fakes::fakeNamedMutex};
    std::atomic<int> locked{0};
    std::atomic<int> closed{0};
    std::barrier start(threadCount);
    std::vector<std::thread> threads;
    for (int i = 0; i < threadCount; ++i) {
      threads.emplace_back([&] {
        start.arrive_and_wait();
        locked += lock.lock();
        closed += lock.unlock();
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(locked, 1);
    EXPECT_EQ(closed, 1);
    const std::vector<MutexOp> ops = script.ops();
    EXPECT_EQ(std::count(ops.begin(), ops.end(), MutexOp::createOrOpen), 1);
    EXPECT_EQ(std::count(ops.begin(), ops.end(), MutexOp::close), 1);
  }
}

}  // namespace
