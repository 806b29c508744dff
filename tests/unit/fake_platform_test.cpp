// The fakes that the logic tests stand on: scripted answers in order, logs
// that hold every argument, and a fault wrapper that fails exactly the call
// it was told to.
#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fake_internet.h"
#include "tests/support/fake_named_mutex.h"
#include "tests/support/fault_wrapper.h"

namespace {

using platform::InternetHandle;
using platform::WaitResult;

// The script is reached by reference and the mutex table answers from that same object, so results
// queued on `script` decide what calls through `mutex` return. The script outlives a test, which
// is why SetUp resets it first: leftover queues, defaults, hooks or log entries would otherwise
// leak into the next test.
class FakeNamedMutex : public ::testing::Test {
 protected:
  void SetUp() override { script.reset(); }
  fakes::NamedMutexScript& script = fakes::namedMutexScript();
  const platform::NamedMutexMethods* mutex = fakes::fakeNamedMutex();
};

// Each queue gets fewer entries than its method has calls. The last call of each method therefore
// finds its queue used up and must return the default.
TEST_F(FakeNamedMutex, QueuedResultsComeFirstThenTheDefault) {
  script.createResults = {nullptr};
  script.takeResults = {WaitResult::timedOut, WaitResult::abandoned};
  script.releaseResults = {false};
  script.closeResults = {0};
  EXPECT_EQ(mutex->createOrOpen(u"Corvanth", true), nullptr);
  EXPECT_EQ(mutex->createOrOpen(u"Corvanth", true), fakes::fakeMutexHandle(0));
  // The null handle does not matter here, because the answers come from the script. Two queued
  // results serve the first two calls, and the third falls back to `acquired`.
  EXPECT_EQ(mutex->tryTake(nullptr), WaitResult::timedOut);
  EXPECT_EQ(mutex->tryTake(nullptr), WaitResult::abandoned);
  EXPECT_EQ(mutex->tryTake(nullptr), WaitResult::acquired);
  EXPECT_FALSE(mutex->release(nullptr));
  EXPECT_TRUE(mutex->release(nullptr));
  EXPECT_EQ(mutex->close(nullptr), 0);
  EXPECT_EQ(mutex->close(nullptr), 1);
}

// The handles are chosen to differ: 3 for the created one and 5 for the release. A log that
// repeated the previous handle, or noted the usual default 0, would fail the comparisons below.
TEST_F(FakeNamedMutex, LogsEachCallWithItsArgumentsAndTheHandleCreated) {
  script.createDefault = fakes::fakeMutexHandle(3);
  platform::MutexHandle handle = mutex->createOrOpen(u"Corvanth", true);
  mutex->tryTake(handle);
  mutex->release(fakes::fakeMutexHandle(5));
  mutex->close(handle);
  using Op = fakes::MutexOp;
  EXPECT_EQ(script.ops(), (std::vector<Op>{Op::createOrOpen, Op::tryTake, Op::release, Op::close}));
  ASSERT_EQ(script.calls.size(), 4u);
  EXPECT_EQ(script.calls[0].name, u"Corvanth");
  EXPECT_TRUE(script.calls[0].requestInitialOwnership);
  // For createOrOpen the logged handle is the one returned, since the call takes none. For the
  // other three operations it is the argument.
  EXPECT_EQ(script.calls[0].handle, fakes::fakeMutexHandle(3));
  EXPECT_EQ(script.calls[1].handle, fakes::fakeMutexHandle(3));
  EXPECT_EQ(script.calls[2].handle, fakes::fakeMutexHandle(5));
  EXPECT_EQ(script.calls[3].handle, fakes::fakeMutexHandle(3));
}

TEST_F(FakeNamedMutex, ResetRestoresTheDefaultsAndEmptiesTheLog) {
  // Both the queue and the default are changed, because either one surviving the reset would show
  // in the tryTake below: `failed` from the queue, `timedOut` from the default.
  script.takeResults = {WaitResult::failed};
  script.takeDefault = WaitResult::timedOut;
  script.onCall = [](fakes::MutexOp) { FAIL() << "the hook outlived reset"; };
  script.reset();
  EXPECT_EQ(mutex->tryTake(nullptr), WaitResult::acquired);
  EXPECT_EQ(script.calls.size(), 1u);
}

// The hook changes the default while a tryTake is under way, and that same call must already
// return the new value. So the fake runs the hook first and picks its answer afterwards.
TEST_F(FakeNamedMutex, TheHookRunsBeforeTheCallAndMayChangeTheScript) {
  std::vector<std::size_t> logLengthsSeen;
  script.onCall = [&](fakes::MutexOp) {
    logLengthsSeen.push_back(script.calls.size());
    script.takeDefault = WaitResult::abandoned;  // would deadlock if the hook ran under the lock
  };
  EXPECT_EQ(mutex->tryTake(nullptr), WaitResult::abandoned);
  mutex->close(nullptr);
  // The lengths show that a call is logged after its hook: the tryTake hook sees 0 entries, and
  // the close hook sees 1, the finished tryTake.
  EXPECT_EQ(logLengthsSeen, (std::vector<std::size_t>{0, 1}));
}

// Same arrangement as the mutex fixture: the script is shared with the function table behind
// `internet`, and must be reset before each test so that no answers or log entries carry over.
class FakeInternet : public ::testing::Test {
 protected:
  void SetUp() override { script.reset(); }
  fakes::InternetScript& script = fakes::internetScript();
  const platform::InternetMethods* internet = fakes::fakeInternet();
};

// One expected read. `bytes` must stay shorter than the test's 16-byte buffer, because the byte
// just after it is checked to be untouched.
struct ReadStep {
  std::uint32_t bytesToRead;
  bool ok;
  std::string bytes;    // what the read placed in the buffer
  std::uint32_t count;  // *bytesRead afterwards, set to 99 before the call
};

// A queue of scripted chunks and the reads that consume it. A queue entry is a text with an
// optional success flag, so {"", false} is a failing read while {""} is a successful read of 0
// bytes.
struct ReadCase {
  const char* what;
  std::deque<fakes::ReadResult> queue;
  std::vector<ReadStep> steps;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter, so a
// failure names the case.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.what; }

class FakeReads : public FakeInternet, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(FakeReads, HandOutTheQueueInOrder) {
  // The script gets its own copy of the queue, so reads can use it up while the parameter stays as
  // it was.
  script.reads = GetParam().queue;
  for (const ReadStep& step : GetParam().steps) {
    std::string buffer(16, '.');
    // 99 is a count none of the cases can read, so it tells a count set to 0 from one left alone.
    // A failing read must leave it at 99.
    std::uint32_t count = 99;
    EXPECT_EQ(internet->readFile(nullptr, buffer.data(), step.bytesToRead, &count), step.ok);
    EXPECT_EQ(count, step.count);
    EXPECT_EQ(buffer.substr(0, step.bytes.size()), step.bytes);
    EXPECT_EQ(buffer[step.bytes.size()], '.');  // nothing written beyond the bytes read
  }
}

// In the split case, a read of 4 takes "abcd" from "abcdef", the next read gets the remaining "ef"
// with count 2, and the third finds nothing and returns 0 bytes. A read never joins two chunks,
// even when the buffer has room, as "abc" and "de" show.
INSTANTIATE_TEST_SUITE_P(
    Queues, FakeReads,
    ::testing::Values(
        ReadCase{"an empty queue is the end of the body", {}, {{8, true, "", 0}, {8, true, "", 0}}},
        ReadCase{"chunks come whole and in order",
                 {{"abc"}, {"de"}},
                 {{8, true, "abc", 3}, {8, true, "de", 2}, {8, true, "", 0}}},
        ReadCase{"a chunk longer than the read is split",
                 {{"abcdef"}},
                 {{4, true, "abcd", 4}, {4, true, "ef", 2}, {4, true, "", 0}}},
        ReadCase{"a failure fails one read and leaves the count",
                 {{"ab"}, {"", false}, {"c"}},
                 {{8, true, "ab", 2}, {8, false, "", 99}, {8, true, "c", 1}}},
        ReadCase{"an empty chunk reads as 0 bytes, then the queue goes on",
                 {{""}, {"x"}},
                 {{8, true, "", 0}, {8, true, "x", 1}}}));

// Makes a call of each operation with recognisable arguments, then checks the order of the log,
// its coverage and the recorded arguments in turn.
TEST_F(FakeInternet, LogsEveryArgumentOfEveryStep) {
  script.date.day = 14;
  EXPECT_EQ(fakes::fakeLocalClock()->localDate(), (platform::LocalDate{2026, 12, 14}));
  InternetHandle h = internet->open(u"agent", 0);
  InternetHandle c = internet->connect(h, u"host", 80, platform::httpService);
  EXPECT_EQ(internet->attemptConnect(0), 0u);
  // The empty referrer here and the null one in the next call are a pair: the log must keep them
  // apart, as an empty text and as no value.
  InternetHandle r = internet->openRequest(c, u"GET", u"/x.xml", u"HTTP/1.0", u"", 0x200000);
  internet->openRequest(c, u"GET", u"/x.xml", nullptr, nullptr, 0);
  internet->limitTime(r, 1234);
  // The length 11 covers only "Header: v\r\n" (nine characters plus two), while the text itself
  // goes on to "Beyond".
  EXPECT_TRUE(internet->sendRequest(r, u"Header: v\r\nBeyond", 11));
  // Status and announced length are set after the request was sent. The fake reads them when
  // asked, so the order of these lines against sendRequest does not matter.
  script.status = 503;
  script.announced = 77;
  EXPECT_EQ(internet->responseStatus(r), 503u);
  EXPECT_EQ(internet->announcedLength(r), 77);
  // The value 5 shows that the log keeps the count as it was on entry, before the fake overwrites
  // it.
  std::uint32_t count = 5;
  char buffer[4];
  internet->readFile(r, buffer, 4, &count);
  internet->readFile(r, buffer, 4, nullptr);
  EXPECT_TRUE(fakes::fakeMessageBox()->show("Read file failed."));
  for (InternetHandle handle : {r, c, h}) internet->closeHandle(handle);

  using Op = fakes::InternetOp;
  EXPECT_EQ(script.ops(),
            (std::vector<Op>{Op::localDate, Op::open, Op::connect, Op::attemptConnect,
                             Op::openRequest, Op::openRequest, Op::limitTime, Op::sendRequest,
                             Op::responseStatus, Op::announcedLength, Op::readFile, Op::readFile,
                             Op::showMessage, Op::closeHandle, Op::closeHandle, Op::closeHandle}));
  // Every call the fake logs is made above: a new step's call and arguments belong here too.
  const std::vector<Op> ops = script.ops();
  // The loop walks the operations by number from 0 and ends at `localDate`, so an operation
  // declared after that one would not be checked unless the bound moves with it.
  for (int op = 0; op <= static_cast<int>(Op::localDate); ++op) {
    EXPECT_TRUE(std::find(ops.begin(), ops.end(), static_cast<Op>(op)) != ops.end())
        << "no call of " << static_cast<Op>(op) << " in this test";
  }
  // By operation, so that a new step's call moves none of these.
  const auto call = [&](Op op, std::size_t nth = 0) { return script.callsOf(op).at(nth); };
  EXPECT_EQ(call(Op::open).agent, u"agent");
  EXPECT_EQ(call(Op::open).accessType, 0u);
  EXPECT_EQ(call(Op::open).result, fakes::fakeInternetHandle(0));
  EXPECT_EQ(call(Op::connect).handle, h);
  EXPECT_EQ(call(Op::connect).server, u"host");
  EXPECT_EQ(call(Op::connect).port, 80);
  EXPECT_EQ(call(Op::connect).service, platform::httpService);
  EXPECT_EQ(call(Op::openRequest).handle, c);
  EXPECT_EQ(call(Op::openRequest).verb, u"GET");
  EXPECT_EQ(call(Op::openRequest).object, u"/x.xml");
  EXPECT_EQ(call(Op::openRequest).version, u"HTTP/1.0");
  EXPECT_EQ(call(Op::openRequest).referrer, u"");
  EXPECT_EQ(call(Op::openRequest).flags, 0x200000u);
  EXPECT_EQ(call(Op::openRequest, 1).version, std::nullopt);  // null and empty texts stay apart
  EXPECT_EQ(call(Op::openRequest, 1).referrer, std::nullopt);
  EXPECT_EQ(call(Op::limitTime).handle, r);
  EXPECT_EQ(call(Op::limitTime).milliseconds, 1234u);
  // The whole text, so that a wrong length shows.
  EXPECT_EQ(call(Op::sendRequest).headers, u"Header: v\r\nBeyond");
  EXPECT_EQ(call(Op::sendRequest).headersLength, 11u);
  EXPECT_EQ(call(Op::responseStatus).handle, r);
  EXPECT_EQ(call(Op::announcedLength).handle, r);
  EXPECT_EQ(call(Op::readFile).bytesToRead, 4u);
  EXPECT_EQ(call(Op::readFile).bytesReadOnEntry, 5u);
  EXPECT_EQ(call(Op::readFile, 1).bytesReadOnEntry, std::nullopt);
  EXPECT_EQ(call(Op::showMessage).message, "Read file failed.");
  EXPECT_EQ(script.messages, std::vector<std::string>{"Read file failed."});
  EXPECT_EQ(script.closed(), (std::vector<InternetHandle>{r, c, h}));
}

// Sets non-default answers and logs one message call before the reset, then checks that the
// defaults are back and both logs are empty.
TEST_F(FakeInternet, ResetRestoresTheDefaultsAndEmptiesTheLogs) {
  script.openResult = platform::allOnesHandle();
  script.sendResult = false;
  script.reads = {{"left over"}};
  script.date.day = 9;
  script.messageShown = false;
  EXPECT_FALSE(fakes::fakeMessageBox()->show("x"));
  script.reset();
  EXPECT_TRUE(script.messageShown);
  EXPECT_TRUE(script.calls.empty());
  EXPECT_TRUE(script.messages.empty());
  EXPECT_EQ(internet->open(u"a", 0), fakes::fakeInternetHandle(0));
  EXPECT_TRUE(internet->sendRequest(nullptr, nullptr, 0));
  std::uint32_t count = 1;
  // The null buffer is fine only because an empty queue copies nothing, so the "left over" chunk
  // must be gone by now. The count starts at 1 to show that 0 is really written.
  EXPECT_TRUE(internet->readFile(nullptr, nullptr, 8, &count));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(fakes::fakeLocalClock()->localDate(), (platform::LocalDate{2026, 12, 1}));
  EXPECT_EQ(internet->responseStatus(nullptr), 200u);
  EXPECT_EQ(internet->announcedLength(nullptr), -1);
}

// One call of `function` with null and zero arguments; whether it failed by the step's own
// failure test (an answer that is judged fails when it is `faultAnswer`).
template <class Result, class... Args>
bool failedCall(Result (*function)(Args...), platform::StepFailure failure,
                std::int64_t faultAnswer) {
  // A step that returns nothing has no answer to judge, so it counts as not failed.
  if constexpr (std::is_void_v<Result>) {
    function(Args{}...);
    return false;
  } else {
    // `Args{}...` value-initialises each parameter, which gives null for pointers and zero for
    // numbers, so one template can call steps with different signatures.
    const Result result = function(Args{}...);
    if constexpr (std::is_same_v<Result, InternetHandle>) {
      // Either null or the all-ones handle counts as failure.
      return result == nullptr || result == platform::allOnesHandle();
    } else if constexpr (std::is_same_v<Result, bool>) {
      return !result;
    } else if (failure == platform::StepFailure::nonzero) {
      // Steps of this kind report success as 0, so the test is the reverse of the one for bool
      // results.
      return result != 0;
    } else {
      // The answer is converted to the step's own result type first, so that signed and unsigned
      // results are compared alike.
      return result == static_cast<Result>(faultAnswer);
    }
  }
}

// Turns a step chosen at run time into a call of the matching function in the table. The cases are
// generated from the PLATFORM_INTERNET_STEPS list, each with its own failure kind, so a step added
// to that list gets its case here too.
bool failedCall(const platform::InternetMethods* table, platform::InternetStep step,
                std::int64_t faultAnswer) {
  switch (step) {
#define FAILED_CALL_CASE(name, result, parameters, failure) \
  case platform::InternetStep::name:                        \
    return failedCall(table->name, platform::StepFailure::failure, faultAnswer);
    PLATFORM_INTERNET_STEPS(FAILED_CALL_CASE)
#undef FAILED_CALL_CASE
  }
  return false;
}

// Must differ from what the fake answers after a reset, 200 for the status and -1 for the
// announced length. Otherwise a call that passed through would be taken for a failed one.
constexpr std::int64_t faultAnswer = 404;

TEST_F(FakeInternet, TheFaultWrapperFailsEachStepByItsOwnTestAndPassesTheOthersThrough) {
  for (const platform::InternetStepFacts& chosen : platform::internetSteps) {
    SCOPED_TRACE(chosen.name);
    // The log size is checked for each chosen step, so calls left from the previous round have to
    // go.
    script.reset();
    const fakes::InternetFault fault(
        internet,
        {.step = chosen.step, .failedHandle = platform::allOnesHandle(), .answer = faultAnswer});
    // A step without a failure kind cannot be made to fail: its call goes through to the fake, is
    // logged once, and the fault never counts as fired.
    const bool canFail = chosen.failure != platform::StepFailure::none;
    EXPECT_EQ(failedCall(fault.methods(), chosen.step, faultAnswer), canFail);
    EXPECT_EQ(fault.fired(), canFail);
    EXPECT_EQ(script.calls.size(), canFail ? 0u : 1u);  // a failed call never reaches the table
    // This loop comes after the log size check because its calls pass through and add entries of
    // their own.
    for (const platform::InternetStepFacts& other : platform::internetSteps) {
      if (other.step != chosen.step) {
        EXPECT_FALSE(failedCall(fault.methods(), other.step, faultAnswer)) << other.name;
      }
    }
  }
}

// `nth` counts calls of the chosen step from 1. With `once` only that call fails; with
// `persistent` that call and the later ones do, so `persistent` with 2 gives "pff".
struct FaultCase {
  fakes::InternetStep step;
  fakes::FaultMode mode;
  int nth;
  std::string outcomes;  // one per call: 'p' passes through, 'f' fails
};

class FaultWrapper : public FakeInternet, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultWrapper, FailsExactlyTheChosenCallsWithoutReachingTheTable) {
  const FaultCase& c = GetParam();
  fakes::InternetFault fault(internet, {.step = c.step,
                                        .mode = c.mode,
                                        .nth = c.nth,
                                        .failedHandle = platform::allOnesHandle(),
                                        .answer = faultAnswer});
  int passed = 0;
  int failed = 0;
  for (char outcome : c.outcomes) {
    EXPECT_EQ(failedCall(fault.methods(), c.step, faultAnswer), outcome == 'f');
    (outcome == 'p' ? passed : failed)++;
  }
  // Only calls that passed are in the fake's log, while the wrapper counts them all: for "pfp" the
  // log holds 2, failures() is 1 and calls() is 3. These checks must come before the extra calls
  // below, which are logged as well.
  EXPECT_EQ(script.calls.size(), static_cast<std::size_t>(passed));
  EXPECT_EQ(fault.fired(), failed > 0);
  EXPECT_EQ(fault.failures(), failed);
  EXPECT_EQ(fault.calls(), static_cast<int>(c.outcomes.size()));
  // The other steps pass through untouched.
  for (auto other : {fakes::InternetStep::open, fakes::InternetStep::readFile})
    if (other != c.step) {
      EXPECT_FALSE(failedCall(fault.methods(), other, faultAnswer));
    }
  // Closing has to work whatever step is failing, and the handle must arrive unchanged. Handle 4
  // is used so that it cannot be mistaken for the default handle 0.
  fault.methods()->closeHandle(fakes::fakeInternetHandle(4));
  EXPECT_EQ(script.closed(), std::vector<InternetHandle>{fakes::fakeInternetHandle(4)});
}

using Step = fakes::InternetStep;
using Mode = fakes::FaultMode;
// The last case sets the fault on call 5 but makes only four calls, so nothing fails and fired()
// must stay false.
INSTANTIATE_TEST_SUITE_P(
    Faults, FaultWrapper,
    ::testing::Values(FaultCase{Step::open, Mode::once, 1, "fpp"},
                      FaultCase{Step::connect, Mode::once, 2, "pfp"},
                      FaultCase{Step::attemptConnect, Mode::persistent, 1, "fff"},
                      FaultCase{Step::openRequest, Mode::persistent, 2, "pff"},
                      FaultCase{Step::sendRequest, Mode::once, 1, "fp"},
                      FaultCase{Step::responseStatus, Mode::once, 2, "pfp"},
                      FaultCase{Step::announcedLength, Mode::persistent, 1, "ff"},
                      FaultCase{Step::readFile, Mode::persistent, 3, "ppff"},
                      FaultCase{Step::readFile, Mode::once, 5, "pppp"}));

}  // namespace
