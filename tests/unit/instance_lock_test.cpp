#include "signal/instance_lock.h"

#include <gtest/gtest.h>

#include "tests/support/fake_named_mutex.h"

namespace {

using fakes::MutexOp;
using fakes::namedMutexScript;
using platform::WaitResult;

class InstanceLockTest : public ::testing::Test {
 protected:
  void SetUp() override { namedMutexScript().reset(); }
  fakes::NamedMutexScript& script = namedMutexScript();
  corvanth::InstanceLock lock{fakes::fakeNamedMutex};
};

TEST_F(InstanceLockTest, FirstLockOpensWithoutInitialOwnershipAndTakesOneLevel) {
  EXPECT_EQ(lock.lock(), 1);
  ASSERT_EQ(script.ops(), (std::vector{MutexOp::createOrOpen, MutexOp::tryTake}));
  EXPECT_EQ(script.calls[0].name, u"Corvanth");
  EXPECT_FALSE(script.calls[0].requestInitialOwnership);
  EXPECT_EQ(script.calls[1].handle, fakes::fakeMutexHandle(0));
}

TEST_F(InstanceLockTest, HoldingAndSpentSlotsMakeNoPlatformCall) {
  ASSERT_EQ(lock.lock(), 1);
  script.calls.clear();
  EXPECT_EQ(lock.lock(), 0);  // holding
  EXPECT_TRUE(script.calls.empty());

  EXPECT_EQ(lock.unlock(), 1);
  ASSERT_EQ(script.ops(), (std::vector{MutexOp::release, MutexOp::close}));
  EXPECT_EQ(script.calls[0].handle, fakes::fakeMutexHandle(0));
  EXPECT_EQ(script.calls[1].handle, fakes::fakeMutexHandle(0));

  script.calls.clear();
  EXPECT_EQ(lock.lock(), 0);  // spent for the rest of the load
  EXPECT_EQ(lock.unlock(), 0);
  EXPECT_TRUE(script.calls.empty());
}

TEST_F(InstanceLockTest, UnlockOnAnEmptySlotDoesNothing) {
  EXPECT_EQ(lock.unlock(), 0);
  EXPECT_TRUE(script.calls.empty());
  EXPECT_EQ(lock.lock(), 1);  // and the slot is still empty afterwards
}

TEST_F(InstanceLockTest, EveryWaitResultButAcquiredAnswersZeroAndKeepsTheHandle) {
  for (WaitResult result : {WaitResult::timedOut, WaitResult::abandoned, WaitResult::failed}) {
    script.reset();
    script.createDefault = fakes::fakeMutexHandle(3);
    script.takeResults = {result};
    corvanth::InstanceLock fresh{fakes::fakeNamedMutex};
    EXPECT_EQ(fresh.lock(), 0) << result;
    EXPECT_EQ(fresh.lock(), 0) << result;  // no second try
    EXPECT_EQ(script.ops(), (std::vector{MutexOp::createOrOpen, MutexOp::tryTake})) << result;
    // The kept handle is released (which gives back an abandoned level) and closed.
    script.closeResults = {7};
    EXPECT_EQ(fresh.unlock(), 7) << result;
    EXPECT_EQ(script.calls.back().handle, fakes::fakeMutexHandle(3));
  }
}

TEST_F(InstanceLockTest, UnlockAnswersTheCloseResultWhateverTheRelease) {
  script.releaseResults = {false};  // the calling thread does not own it
  script.closeResults = {0};
  ASSERT_EQ(lock.lock(), 1);
  EXPECT_EQ(lock.unlock(), 0);
  EXPECT_EQ(script.ops().back(), MutexOp::close);
  script.calls.clear();
  EXPECT_EQ(lock.unlock(), 0);  // spent even though closing failed
  EXPECT_TRUE(script.calls.empty());
}

TEST_F(InstanceLockTest, FailedCreateLeavesTheSlotEmptySoTheNextCallTriesAgain) {
  script.createResults = {nullptr, nullptr};
  script.takeResults = {WaitResult::failed, WaitResult::failed};
  EXPECT_EQ(lock.lock(), 0);
  EXPECT_EQ(lock.lock(), 0);
  EXPECT_EQ(lock.unlock(), 0);  // nothing to give back
  EXPECT_EQ(lock.lock(), 1);    // the name is free again
  EXPECT_EQ(script.ops(),
            (std::vector{MutexOp::createOrOpen, MutexOp::tryTake, MutexOp::createOrOpen,
                         MutexOp::tryTake, MutexOp::createOrOpen, MutexOp::tryTake}));
  // The wait is made on the null handle, where it fails.
  EXPECT_EQ(script.calls[1].handle, nullptr);
}

}  // namespace
