// Every way a refresh can fail, one row each, driven through CalendarStore::initialize() with
// the fault wrapper over the scripted client and a scripted clock. For each: the message shown
// on the day's first failure and on no later one, the handles closed last opened first, the
// last good week kept for the queries, and the retry schedule (no attempt before its wait, one
// after it, at once on a new day). A new failure step is covered by one new row, and a test
// below fails until it has one; so does a new failure of the download.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "newsfilter/calendar_store.h"
#include "newsfilter/download_failure.h"
#include "newsfilter/retry_schedule.h"
#include "tests/support/fake_internet.h"
#include "tests/support/fault_wrapper.h"

namespace {

using fakes::FaultMode;
using fakes::InternetOp;
using fakes::InternetStep;
using platform::InternetHandle;

constexpr const char* goodWeek =
    "<event><title>Rate</title><country>USD</country><date>12-14-2026</date>"
    "<time>8:30am</time><impact>High</impact></event>";
constexpr const char* nextWeek =
    "<event><title>Rate</title><country>USD</country><date>12-21-2026</date>"
    "<time>8:30am</time><impact>High</impact></event>";

const platform::InternetMethods* activeTable = nullptr;
const platform::InternetMethods* wrappedInternet() { return activeTable; }

struct Row {
  const char* name;
  std::optional<fakes::Fault> fault;  // none: the scripted answer alone is the fault
  const char* body;                   // what a successful read serves
  const char* message;                // shown on the day's first failure only
  std::size_t closes;                 // handles opened, and so closed, before the failure
};

const Row rows[] = {
    {"open fails", fakes::Fault{.step = InternetStep::open}, nextWeek,
     "Failed to create internet connection.", 0},
    {"open gives the all-ones handle",
     fakes::Fault{.step = InternetStep::open, .failedHandle = platform::allOnesHandle()}, nextWeek,
     "Failed to create internet connection.", 0},
    {"connect fails", fakes::Fault{.step = InternetStep::connect}, nextWeek, "Connect failed.", 1},
    {"no network", fakes::Fault{.step = InternetStep::attemptConnect}, nextWeek, "Connect failed.",
     2},
    {"request fails", fakes::Fault{.step = InternetStep::openRequest}, nextWeek, "Request failed.",
     2},
    {"nobody answers", fakes::Fault{.step = InternetStep::sendRequest}, nextWeek,
     "Send request failed.", 3},
    {"no status line", fakes::Fault{.step = InternetStep::responseStatus, .answer = 0}, nextWeek,
     "Read file failed.", 3},
    {"redirect", fakes::Fault{.step = InternetStep::responseStatus, .answer = 301}, nextWeek,
     "The calendar host answered HTTP 301.", 3},
    {"not found", fakes::Fault{.step = InternetStep::responseStatus, .answer = 404}, nextWeek,
     "The calendar host answered HTTP 404.", 3},
    {"rate limited", fakes::Fault{.step = InternetStep::responseStatus, .answer = 429}, nextWeek,
     "The calendar host answered HTTP 429.", 3},
    {"server error", fakes::Fault{.step = InternetStep::responseStatus, .answer = 503}, nextWeek,
     "The calendar host answered HTTP 503.", 3},
    {"a part of the body, unasked",
     fakes::Fault{.step = InternetStep::responseStatus, .answer = 206}, nextWeek,
     "The calendar host answered HTTP 206.", 3},
    {"lengths that disagree or are no number",
     fakes::Fault{.step = InternetStep::announcedLength, .answer = platform::unreadableLength},
     nextWeek, "Read file failed.", 3},
    {"body cut short", fakes::Fault{.step = InternetStep::announcedLength, .answer = 100000},
     nextWeek, "Read file failed.", 3},
    {"read fails", fakes::Fault{.step = InternetStep::readFile}, nextWeek, "Read file failed.", 3},
    {"an empty body", std::nullopt, "", "The calendar held no events.", 3},
    {"a page without events", std::nullopt, "<html>Please log in</html>",
     "The calendar held no events.", 3},
};

class RefreshFaultSweep : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    script.reset();
    script.date.day = 14;
  }
  void TearDown() override { activeTable = nullptr; }

  // The store's first refresh, of the good week, through the plain scripted client.
  void loadGoodWeek(quillon::CalendarStore& store) {
    activeTable = fakes::fakeInternet();
    script.reads = {{goodWeek}};
    store.initialize();
    ASSERT_NE(store.events(), nullptr);
    activeTable = nullptr;
  }

  // Attempts made: internet handles asked for, failed ones included (those never reach the
  // scripted client).
  int attempts() const {
    const std::vector<InternetOp> ops = script.ops();
    const int opened = static_cast<int>(std::count(ops.begin(), ops.end(), InternetOp::open));
    return fault && GetParam().fault->step == InternetStep::open ? opened + fault->failures()
                                                                 : opened;
  }

  // Makes the row's fault, once or from then on, the store's internet client.
  void install(FaultMode mode) {
    if (!GetParam().fault) {
      activeTable = fakes::fakeInternet();
      return;
    }
    fakes::Fault chosen = *GetParam().fault;
    chosen.mode = mode;
    fault.emplace(fakes::fakeInternet(), chosen);
    activeTable = fault->methods();
  }

  // One initialize() after moving the clock on; whether it made an attempt.
  bool attemptAfter(quillon::CalendarStore& store, std::uint64_t milliseconds) {
    const int before = attempts();
    script.monotonicMs += milliseconds;
    if (GetParam().fault) script.reads = {{GetParam().body}};
    store.initialize();
    return attempts() > before;
  }

  static quillon::CalendarPlatform platform() {
    return {.clock = fakes::fakeLocalClock,
            .internet = wrappedInternet,
            .messageBox = fakes::fakeMessageBox,
            .server = u"calendar.test"};
  }

  fakes::InternetScript& script = fakes::internetScript();
  std::optional<fakes::InternetFault> fault;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// The closes of the last attempt: the first `count` handles, last opened first.
std::vector<InternetHandle> expectedCloses(std::size_t count) {
  std::vector<InternetHandle> closes;
  for (std::size_t i = count; i > 0; --i)
    closes.push_back(fakes::fakeInternetHandle(static_cast<int>(i - 1)));
  return closes;
}

std::vector<InternetHandle> closesSince(const fakes::InternetScript& script, std::size_t from) {
  std::vector<InternetHandle> closes;
  for (std::size_t i = from; i < script.calls.size(); ++i)
    if (script.calls[i].op == InternetOp::closeHandle) closes.push_back(script.calls[i].handle);
  return closes;
}

TEST_P(RefreshFaultSweep, FailingOnceShowsItKeepsTheWeekAndTheRetryAfterAMinuteSucceeds) {
  const Row& row = GetParam();
  quillon::CalendarStore store(platform());
  loadGoodWeek(store);
  const quillon::SharedEventList goodList = store.events();

  install(FaultMode::once);
  script.date.day = 15;
  script.reads = {{row.body}};
  const std::size_t logged = script.calls.size();
  store.initialize();
  if (fault) {
    EXPECT_TRUE(fault->fired());
  }
  EXPECT_EQ(script.messages, std::vector<std::string>{row.message});
  EXPECT_EQ(closesSince(script, logged), expectedCloses(row.closes));
  // The message comes before the first close.
  const std::vector<InternetOp> ops = script.ops();
  const auto shown =
      std::find(ops.begin() + static_cast<long>(logged), ops.end(), InternetOp::showMessage);
  EXPECT_TRUE(std::find(ops.begin() + static_cast<long>(logged), shown, InternetOp::closeHandle) ==
              shown);
  EXPECT_EQ(store.events(), goodList);  // the queries keep the last good week

  if (!row.fault) return;  // an answer that stays wrong: the persistent case covers it
  EXPECT_FALSE(attemptAfter(store, quillon::retryDelayMs(1) - 1));
  EXPECT_TRUE(attemptAfter(store, 1));
  ASSERT_NE(store.events(), nullptr);
  EXPECT_NE(store.events(), goodList);
  EXPECT_EQ(store.events()->begin()->day, 21);
  EXPECT_EQ(script.messages.size(), 1u);
  // Refreshed: nothing more today.
  EXPECT_FALSE(attemptAfter(store, quillon::longestRetryMs));
}

TEST_P(RefreshFaultSweep, FailingFromThenOnRetriesOnTheScheduleAndSaysSoOncePerDay) {
  const Row& row = GetParam();
  quillon::CalendarStore store(platform());
  loadGoodWeek(store);
  const quillon::SharedEventList goodList = store.events();

  install(FaultMode::persistent);
  script.date.day = 15;
  script.reads = {{row.body}};
  store.initialize();
  EXPECT_EQ(script.messages, std::vector<std::string>{row.message});

  // Waits of 1, 2, 4, 8, 16, then 30 minutes, each from the start of the failed attempt.
  for (int failures = 1; failures <= 8; ++failures) {
    SCOPED_TRACE(failures);
    script.reads = {{row.body}};
    EXPECT_FALSE(attemptAfter(store, quillon::retryDelayMs(failures) - 1));
    EXPECT_TRUE(attemptAfter(store, 1));
  }
  EXPECT_EQ(script.messages.size(), 1u);  // said once
  EXPECT_EQ(store.events(), goodList);

  // A new day tries at once, and says so again.
  script.date.day = 16;
  EXPECT_TRUE(attemptAfter(store, 0));
  EXPECT_EQ(script.messages, (std::vector<std::string>{row.message, row.message}));
  EXPECT_EQ(store.events(), goodList);
}

INSTANTIATE_TEST_SUITE_P(Faults, RefreshFaultSweep, ::testing::ValuesIn(rows));

// The message a row expects is the one the library writes for `failure`.
bool shows(const Row& row, quillon::DownloadFailure failure) {
  const bool statusFault = row.fault && row.fault->step == InternetStep::responseStatus;
  const auto status = statusFault ? static_cast<std::uint32_t>(row.fault->answer) : 0u;
  return std::string_view(quillon::failureMessage(failure, status).text) == row.message;
}

TEST(RefreshFaultSweepRows, FailEveryStepThatCanFailAndShowEveryFailure) {
  for (const platform::InternetStepFacts& step : platform::internetSteps) {
    if (step.failure == platform::StepFailure::none) continue;
    EXPECT_TRUE(
        std::any_of(std::begin(rows), std::end(rows),
                    [&](const Row& row) { return row.fault && row.fault->step == step.step; }))
        << "no row of the sweep fails the step " << step.name;
  }
  for (std::size_t index = 0; index < quillon::downloadFailureMessages.size(); ++index) {
    const auto failure = static_cast<quillon::DownloadFailure>(index);
    EXPECT_TRUE(std::any_of(std::begin(rows), std::end(rows),
                            [&](const Row& row) { return shows(row, failure); }))
        << "no row of the sweep shows \"" << quillon::downloadFailureMessages[index] << '"';
  }
}

}  // namespace
