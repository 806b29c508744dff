// The POSIX named mutex against the results the single-instance lock relies
// on: levels of ownership, other threads and processes, abandonment, and
// names held by objects that are not ours.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/named_mutex.h"
#include "platform/posix/named_mutex_name.h"

namespace {

using platform::MutexHandle;
using platform::WaitResult;

// Widens unit by unit with no decoding, so it is right only for ASCII: a byte of 0x80 or more
// would not become the character it encodes.
std::u16string widen(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }

// Each test gets a name of its own and removes its object afterwards, since
// the object would otherwise outlive the test run.
class PosixNamedMutex : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    // The process id keeps test processes running at once apart, and the counter keeps the tests
    // of one process apart: the first test in process 4242 gets CorvanthTest-4242-1.
    name_ = widen("CorvanthTest-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
    // Process ids are reused, so a run that died before its TearDown may have left an object of
    // this name. When there is none the call fails, which does no harm.
    shm_unlink(objectName().c_str());
  }
  void TearDown() override { shm_unlink(objectName().c_str()); }

  std::string objectName() const { return platform::posixMutexObjectName(name_.c_str()); }
  MutexHandle open(bool requestInitialOwnership) const {
    return mutex_->createOrOpen(name_.c_str(), requestInitialOwnership);
  }
  // Gives back every level this thread owns and tells how many there were.
  int releaseAll(MutexHandle handle) const {
    // The release that fails ends the loop and is not counted. The bound of 100 stops a release
    // that never fails from hanging the test.
    int levels = 0;
    while (levels < 100 && mutex_->release(handle)) ++levels;
    return levels;
  }
  // The join lets the lambda write `result` by reference and means the thread has ended on return.
  // A take that succeeds without releaseAfter therefore leaves the mutex abandoned.
  WaitResult tryTakeOnOtherThread(MutexHandle handle, bool releaseAfter = false) const {
    WaitResult result = WaitResult::failed;
    std::thread([&] {
      result = mutex_->tryTake(handle);
      if (releaseAfter) mutex_->release(handle);
    }).join();
    return result;
  }

  const platform::NamedMutexMethods* mutex_ = platform::defaultNamedMutex();
  std::u16string name_;
};

struct OwnershipCase {
  bool requestInitialOwnership;
  // Creation with ownership gives one level and the take adds another, so true expects 2 and false
  // expects 1.
  int levelsAfterOneTake;
};

class InitialOwnership : public PosixNamedMutex,
                         public ::testing::WithParamInterface<OwnershipCase> {};

TEST_P(InitialOwnership, CreatorOwnsTheRequestedLevelsPlusEachTake) {
  MutexHandle handle = open(GetParam().requestInitialOwnership);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(mutex_->tryTake(handle), WaitResult::acquired);
  EXPECT_EQ(releaseAll(handle), GetParam().levelsAfterOneTake);
  EXPECT_NE(mutex_->close(handle), 0);
}

INSTANTIATE_TEST_SUITE_P(Create, InitialOwnership,
                         ::testing::Values(OwnershipCase{true, 2}, OwnershipCase{false, 1}));

TEST_F(PosixNamedMutex, OpeningAnExistingMutexGrantsNoOwnership) {
  MutexHandle creator = open(false);
  MutexHandle opener = open(true);
  ASSERT_NE(creator, nullptr);
  ASSERT_NE(opener, nullptr);
  // Both handles are used by this one thread, so a level granted to the opener would let this
  // release succeed.
  EXPECT_FALSE(mutex_->release(opener));
  EXPECT_NE(mutex_->close(opener), 0);
  EXPECT_NE(mutex_->close(creator), 0);
}

TEST_F(PosixNamedMutex, TakesNestAndEachReleaseGivesOneLevelBack) {
  MutexHandle handle = open(false);
  ASSERT_NE(handle, nullptr);
  for (int level = 0; level < 5; ++level) EXPECT_EQ(mutex_->tryTake(handle), WaitResult::acquired);
  EXPECT_EQ(releaseAll(handle), 5);
  mutex_->close(handle);
}

TEST_F(PosixNamedMutex, AnotherThreadTimesOutUntilTheOwnerReleases) {
  MutexHandle handle = open(true);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(tryTakeOnOtherThread(handle), WaitResult::timedOut);
  // Starts as true so that the check passes only if the other thread's release really returned
  // false.
  bool releasedByOther = true;
  std::thread([&] { releasedByOther = mutex_->release(handle); }).join();
  EXPECT_FALSE(releasedByOther);
  // Still one level: the refused release of the other thread took nothing from the owner.
  EXPECT_EQ(releaseAll(handle), 1);
  EXPECT_EQ(tryTakeOnOtherThread(handle, true), WaitResult::acquired);
  mutex_->close(handle);
}

TEST_F(PosixNamedMutex, ClosingTheHandleKeepsTheOwnership) {
  MutexHandle creator = open(true);
  ASSERT_NE(creator, nullptr);
  EXPECT_NE(mutex_->close(creator), 0);
  MutexHandle other = open(false);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(tryTakeOnOtherThread(other), WaitResult::timedOut);
  EXPECT_EQ(releaseAll(other), 1);  // this thread still owns its level, through any handle
  mutex_->close(other);
}

TEST_F(PosixNamedMutex, AThreadThatEndsHoldingItLeavesItAbandoned) {
  MutexHandle handle = open(false);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(tryTakeOnOtherThread(handle), WaitResult::acquired);
  // An abandoned result still hands over the mutex, and it is reported once: the next take is a
  // plain nested one, so two levels are there to release.
  EXPECT_EQ(mutex_->tryTake(handle), WaitResult::abandoned);
  EXPECT_EQ(mutex_->tryTake(handle), WaitResult::acquired);
  EXPECT_EQ(releaseAll(handle), 2);
  EXPECT_EQ(tryTakeOnOtherThread(handle, true), WaitResult::acquired);
  mutex_->close(handle);
}

TEST_F(PosixNamedMutex, AProcessThatEndsHoldingItLeavesItAbandoned) {
  MutexHandle handle = open(false);
  ASSERT_NE(handle, nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child opens the mutex by name and takes it through that handle, not through the one
    // inherited across the fork.
    MutexHandle own = open(false);
    // _exit ends the child while it owns the mutex, without running TearDown, which would unlink
    // the name the parent still uses. Exit code 0 tells the parent that the take succeeded.
    _exit(own != nullptr && mutex_->tryTake(own) == WaitResult::acquired ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(mutex_->tryTake(handle), WaitResult::abandoned);
  // The abandoned take made this thread a real owner, so others are shut out until its single
  // level is released.
  EXPECT_EQ(tryTakeOnOtherThread(handle), WaitResult::timedOut);
  EXPECT_EQ(releaseAll(handle), 1);
  mutex_->close(handle);
}

class ForeignObject : public PosixNamedMutex, public ::testing::WithParamInterface<off_t> {};

TEST_P(ForeignObject, ANameHeldByAnotherKindOfObjectCannotBeOpened) {
  // O_EXCL makes this fail if the name already exists, so the object is surely the one made here.
  // ftruncate then fills it with zeros up to the size under test.
  const int fd = shm_open(objectName().c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, GetParam()), 0);
  EXPECT_EQ(open(true), nullptr);
  EXPECT_EQ(open(true), nullptr);  // and it stays so: nothing replaced the foreign object
  close(fd);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ForeignObject, ::testing::Values(1, 4096));

TEST(PosixNamedMutexNoHandle, EveryOperationFailsWithoutTouchingAnything) {
  const auto* mutex = platform::defaultNamedMutex();
  EXPECT_EQ(mutex->createOrOpen(nullptr, true), nullptr);
  EXPECT_EQ(mutex->createOrOpen(u"Corvanth/Test", true), nullptr);  // not a valid object name
  EXPECT_EQ(mutex->tryTake(nullptr), WaitResult::failed);
  EXPECT_FALSE(mutex->release(nullptr));
  EXPECT_EQ(mutex->close(nullptr), 0);
}

struct NameCase {
  std::u16string name;
  std::string utf8;
};

class ObjectName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ObjectName, CarriesTheNameInUtf8AndTheUserId) {
  // For user id 1000, the name Corvanth gives /Corvanth.1000.
  EXPECT_EQ(platform::posixMutexObjectName(GetParam().name.c_str()),
            "/" + GetParam().utf8 + "." + std::to_string(getuid()));
}

// The cases cover UTF-8 sequences of one to four bytes, the last from a surrogate pair. A lone
// surrogate, 0xD800, becomes the replacement character U+FFFD (EF BF BD), and the x after it is
// kept.
INSTANTIATE_TEST_SUITE_P(Names, ObjectName,
                         ::testing::Values(NameCase{u"Corvanth", "Corvanth"}, NameCase{u"", ""},
                                           NameCase{u"\u00e9\u20ac", "\xc3\xa9\xe2\x82\xac"},
                                           NameCase{u"\U0001F600", "\xf0\x9f\x98\x80"},
                                           NameCase{std::u16string(1, char16_t{0xD800}) + u"x",
                                                    "\xef\xbf\xbdx"}));

}  // namespace
