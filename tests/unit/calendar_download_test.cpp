// The download against the scripted internet client: the request as sent, the
// body as joined, and every way an answer is not a whole calendar.
#include "newsfilter/calendar_download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/fake_internet.h"

namespace {

using fakes::fakeInternetHandle;
using fakes::InternetOp;
using fakes::internetScript;
using platform::InternetHandle;

// The script is one object that the fakes both answer from and log into, so a test fills it,
// fetches, and then looks at what was logged.
class CalendarDownloadTest : public ::testing::Test {
 protected:
  // The script outlives the fixture, so without this the answers, calls and messages of one test
  // would still be there in the next.
  void SetUp() override { internetScript().reset(); }

  // The body, or nothing after a failure.
  std::optional<std::string> fetch() {
    // A new download for each fetch, so that a failure or report from one turn of a loop cannot
    // show up in the next.
    quillon::CalendarDownload download(*fakes::fakeInternet(), *fakes::fakeLocalClock(),
                                       fakes::fakeMessageBox());
    quillon::CalendarText text;
    if (!download.fetch(u"calendar.test", text)) return std::nullopt;
    return std::string(text.begin(), text.end());
  }

  // The first logged call of `op`; the test fails when there is none.
  fakes::InternetCall firstCall(InternetOp op) const {
    const std::vector<fakes::InternetCall> calls = script.callsOf(op);
    // ADD_FAILURE marks the test as failed but does not leave the function, so the next line still
    // has to check before it calls front().
    if (calls.empty()) ADD_FAILURE() << "no call of " << op;
    return calls.empty() ? fakes::InternetCall{} : calls.front();
  }

  int reads() const {
    const std::vector<InternetOp> ops = script.ops();
    return static_cast<int>(std::count(ops.begin(), ops.end(), InternetOp::readFile));
  }

  fakes::InternetScript& script = internetScript();
};

TEST_F(CalendarDownloadTest, SendsTheRequestWithTheExactArguments) {
  // Once the scripted reads are used up the fake answers with no bytes, so this body takes two
  // reads.
  script.reads = {{"<event>"}};
  ASSERT_EQ(fetch(), "<event>");
  // The order counts as well: the time limit is set before the request is sent, and status and
  // length are asked for before the first byte is read.
  ASSERT_EQ(script.ops(),
            (std::vector{InternetOp::open, InternetOp::connect, InternetOp::attemptConnect,
                         InternetOp::openRequest, InternetOp::limitTime, InternetOp::sendRequest,
                         InternetOp::responseStatus, InternetOp::announcedLength,
                         InternetOp::readFile, InternetOp::readFile, InternetOp::closeHandle,
                         InternetOp::closeHandle, InternetOp::closeHandle}));
  // Handles are numbered as they were opened: 0 for the session, 1 for the connection, 2 for the
  // request.
  const fakes::InternetCall open = firstCall(InternetOp::open);
  EXPECT_EQ(open.agent, u"Mozilla/4.0 (compatible; )");
  EXPECT_EQ(open.accessType, 0u);
  const fakes::InternetCall connect = firstCall(InternetOp::connect);
  EXPECT_EQ(connect.handle, fakeInternetHandle(0));
  EXPECT_EQ(connect.server, u"calendar.test");
  EXPECT_EQ(connect.port, 80);
  EXPECT_EQ(connect.service, 3u);
  EXPECT_EQ(firstCall(InternetOp::attemptConnect).reserved, 0u);
  const fakes::InternetCall request = firstCall(InternetOp::openRequest);
  EXPECT_EQ(request.handle, fakeInternetHandle(1));
  EXPECT_EQ(request.verb, u"GET");
  EXPECT_EQ(request.object, u"/ffcal_week_this.xml");
  EXPECT_EQ(request.version, u"HTTP/1.0");
  EXPECT_EQ(request.referrer, u"");
  EXPECT_EQ(request.flags, platform::noAutoRedirect);  // a redirect is an answer, not followed
  const fakes::InternetCall limit = firstCall(InternetOp::limitTime);
  EXPECT_EQ(limit.handle, fakeInternetHandle(2));
  // The scripted clock has not moved, so the whole time of the attempt is still left.
  EXPECT_EQ(limit.milliseconds, quillon::attemptMilliseconds);
  const fakes::InternetCall send = firstCall(InternetOp::sendRequest);
  EXPECT_EQ(send.handle, fakeInternetHandle(2));
  EXPECT_EQ(send.headers, u"Content-Type: application/x-www-form-urlencoded\r\n");
  // Counted in characters without the terminating zero: 47 for the header and 2 for the line end.
  EXPECT_EQ(send.headersLength, 49u);
  for (const fakes::InternetCall& call : script.calls) {
    if (call.op != InternetOp::readFile) continue;
    EXPECT_EQ(call.handle, fakeInternetHandle(2));
    EXPECT_EQ(call.bytesToRead, 4095u);
    EXPECT_EQ(call.bytesReadOnEntry, 0u);
  }
  // The reverse of the order of opening: the request first, then its connection, then the session.
  EXPECT_EQ(script.closed(),
            (std::vector{fakeInternetHandle(2), fakeInternetHandle(1), fakeInternetHandle(0)}));
  EXPECT_TRUE(script.messages.empty());
}

// Neither a full read nor a short one ends the body. The 5000 bytes do not fit in one read of
// 4095, so the fake hands them out in two.
TEST_F(CalendarDownloadTest, JoinsTheReadsInOrderUntilAReadOfNothing) {
  const std::string full(4095, 'a');
  script.reads = {{full}, {"b"}, {std::string(5000, 'c')}, {"d"}};
  EXPECT_EQ(fetch(), full + "b" + std::string(5000, 'c') + "d");
  // 4095, 1, 4095, 905, 1, then the empty read that ends the body.
  EXPECT_EQ(reads(), 6);
}

TEST_F(CalendarDownloadTest, TheTextEndsAtTheFirstZeroByteHoweverTheReadsAreCut) {
  // The length is given because a string made from a bare literal stops at the first zero: 10
  // bytes, the zero and 10 more make 21.
  const std::string body = std::string("<event>abc\0def<event>", 21) + std::string(5000, 'x');
  // The zero is byte 10. Pieces of 1 give it a read of its own, pieces of 3 put it in the middle
  // of a read (bytes 9 to 11), and pieces of 10 make it the first byte of the second read.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{10}, body.size()}) {
    SCOPED_TRACE(piece);
    script.reset();
    for (std::size_t at = 0; at < body.size(); at += piece)
      script.reads.push_back({body.substr(at, piece)});
    EXPECT_EQ(fetch(), "<event>abc");
    EXPECT_TRUE(script.messages.empty());
  }
}

TEST_F(CalendarDownloadTest, AZeroByteAnywhereInAReadEndsTheTextThere) {
  // Every place in the first and last words of a whole read, and bytes that only look like a
  // zero to a word-wide test (0x80, 0x01 after a zero), around it.
  for (const std::size_t zeroAt : {0, 1, 6, 7, 8, 9, 15, 16, 17, 2000, 4087, 4088, 4093, 4094}) {
    SCOPED_TRACE(zeroAt);
    script.reset();
    std::string read(4095, '\x80');
    read[zeroAt] = '\0';
    // A zero in the last byte, 4094, has no neighbour in the read to set.
    if (zeroAt + 1 < read.size()) read[zeroAt + 1] = '\x01';
    // The second read shows that the text stays ended: a later piece must not be joined on after
    // the cut.
    script.reads = {{read}, {"after"}};
    EXPECT_EQ(fetch(), read.substr(0, zeroAt));
  }
  script.reset();
  script.reads = {{std::string(4095, '\x80')}, {std::string(4095, '\x01')}};
  EXPECT_EQ(fetch(), std::string(4095, '\x80') + std::string(4095, '\x01'));  // none at all
}

// The limit's worth of body in whole reads, then `extra` more bytes.
void serveLimitPlus(fakes::InternetScript& script, std::size_t extra, char filler = 'x') {
  const std::string chunk(4095, filler);
  std::size_t left = quillon::maxCalendarBytes;
  for (; left >= chunk.size(); left -= chunk.size()) script.reads.push_back({chunk});
  // What is left is shorter than a whole read and brings the total to exactly maxCalendarBytes.
  script.reads.push_back({chunk.substr(0, left)});
  if (extra > 0) script.reads.push_back({std::string(extra, 'y')});
}

TEST_F(CalendarDownloadTest, ABodyOverTheLimitIsAFailedReadEvenAfterAZeroByte) {
  serveLimitPlus(script, 1);
  EXPECT_EQ(fetch(), std::nullopt);
  EXPECT_EQ(script.messages, std::vector<std::string>{"Read file failed."});
  EXPECT_EQ(script.closed().size(), 3u);

  // The zero byte ends the calendar, not the body: what follows still counts.
  script.reset();
  // 8 bytes with the zero, so the body is 8 over the limit although its text is only the first 7.
  script.reads = {{std::string("<event>\0", 8)}};
  serveLimitPlus(script, 0);
  EXPECT_EQ(fetch(), std::nullopt);

  // The limit itself is still allowed; only more than that fails.
  script.reset();
  serveLimitPlus(script, 0);
  const std::optional<std::string> exact = fetch();
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->size(), quillon::maxCalendarBytes);
}

TEST_F(CalendarDownloadTest, AnAnnouncedLengthMustArriveWhole) {
  script.reads = {{"<event>"}};
  // "<event>" is 7 bytes, just what is announced here.
  script.announced = 7;
  EXPECT_EQ(fetch(), "<event>");
  script.reset();
  script.reads = {{"<event>"}};
  script.announced = 8;  // the connection ended a byte short
  EXPECT_EQ(fetch(), std::nullopt);
  EXPECT_EQ(script.messages, std::vector<std::string>{"Read file failed."});
  EXPECT_EQ(script.closed().size(), 3u);
}

struct StatusCase {
  std::uint32_t status;
  const char* message;  // null: a calendar
};

TEST_F(CalendarDownloadTest, OnlyA200AnswerIsACalendar) {
  // The neighbours 199 and 201 hold the check to 200 alone and not to the 2xx range. The largest
  // 32-bit value must be printed as unsigned; a signed number would read -1.
  const StatusCase cases[] = {
      {200, nullptr},
      {0, "Read file failed."},  // no readable status line
      {199, "The calendar host answered HTTP 199."},
      {201, "The calendar host answered HTTP 201."},
      {203, "The calendar host answered HTTP 203."},
      {204, "The calendar host answered HTTP 204."},
      {206, "The calendar host answered HTTP 206."},  // a part, though none was asked for
      {299, "The calendar host answered HTTP 299."},
      {301, "The calendar host answered HTTP 301."},
      {302, "The calendar host answered HTTP 302."},
      {404, "The calendar host answered HTTP 404."},
      {429, "The calendar host answered HTTP 429."},
      {503, "The calendar host answered HTTP 503."},
      {4294967295u, "The calendar host answered HTTP 4294967295."},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.status);
    script.reset();
    script.status = c.status;
    // The body has an "<event>" in it, so the refusal can only come from the status.
    script.reads = {{"<event><title>error page</title>"}};
    const std::optional<std::string> body = fetch();
    if (c.message == nullptr) {
      EXPECT_TRUE(body.has_value());
      EXPECT_TRUE(script.messages.empty());
      continue;
    }
    EXPECT_EQ(body, std::nullopt);
    EXPECT_EQ(script.messages, std::vector<std::string>{c.message});
    EXPECT_EQ(reads(), 0);  // an error page is not read
    EXPECT_EQ(script.closed(),
              (std::vector{fakeInternetHandle(2), fakeInternetHandle(1), fakeInternetHandle(0)}));
  }
}

TEST_F(CalendarDownloadTest, ALengthThatCannotBeTrustedIsAFailedReadBeforeAnyRead) {
  // Whatever a backend answers below "none announced" is no length to read a body against.
  for (const std::int64_t announced : {platform::unreadableLength, std::int64_t{-7}}) {
    SCOPED_TRACE(announced);
    script.reset();
    script.announced = announced;
    script.reads = {{"<event>"}};
    EXPECT_EQ(fetch(), std::nullopt);
    EXPECT_EQ(script.messages, std::vector<std::string>{"Read file failed."});
    // The length is judged before the body, so the scripted read is never asked for.
    EXPECT_EQ(reads(), 0);
    EXPECT_EQ(script.closed().size(), 3u);
  }
}

TEST_F(CalendarDownloadTest, TheAttemptGivesUpAtItsDeadlineWithTheMessageOfItsStep) {
  struct DeadlineCase {
    InternetOp slowStep;
    const char* message;
    // The handles open by then. The slow step itself succeeds, so its own handle counts: a slow
    // connect leaves the session and the connection, 2.
    std::size_t closes;
  };
  const DeadlineCase cases[] = {
      {InternetOp::open, "Failed to create internet connection.", 1},
      {InternetOp::connect, "Connect failed.", 2},
      {InternetOp::openRequest, "Request failed.", 3},
      {InternetOp::sendRequest, "Send request failed.", 3},
      {InternetOp::readFile, "Read file failed.", 3},
  };
  for (const DeadlineCase& c : cases) {
    SCOPED_TRACE(c.message);
    script.reset();
    script.reads = {{"<event>"}};
    // The slow step returns, successfully, just after the deadline.
    script.onCall = [&](InternetOp op) {
      if (op == c.slowStep) {
        const std::lock_guard hold(script.guard);
        // The time passed then equals the limit exactly, and that already counts as too late.
        script.monotonicMs += quillon::attemptMilliseconds;
      }
    };
    EXPECT_EQ(fetch(), std::nullopt);
    // The hook refers to this turn's `c`, so it must not be called once the turn is over.
    script.onCall = nullptr;
    EXPECT_EQ(script.messages, std::vector<std::string>{c.message});
    EXPECT_EQ(script.closed().size(), c.closes);
  }
}

// The 200 scripted bytes would take 400 seconds, so the deadline comes before the script runs out.
TEST_F(CalendarDownloadTest, ATricklingBodyIsCutOffAtTheDeadline) {
  // A byte every two seconds: the reads go on until two minutes have passed, and no longer.
  for (int i = 0; i < 200; ++i) script.reads.push_back({"x"});
  script.onCall = [&](InternetOp op) {
    if (op == InternetOp::readFile) {
      const std::lock_guard hold(script.guard);
      script.monotonicMs += 2000;
    }
  };
  EXPECT_EQ(fetch(), std::nullopt);
  script.onCall = nullptr;
  EXPECT_EQ(script.messages, std::vector<std::string>{"Read file failed."});
  // 60 reads of 2000 ms make 120,000 ms. The sixtieth byte does arrive, but the time is up and the
  // bytes already read are given up with it.
  EXPECT_EQ(reads(), 60);
}

TEST_F(CalendarDownloadTest, TheRequestIsToldHowMuchOfTheDeadlineIsLeft) {
  script.reads = {{"<event>"}};
  script.onCall = [&](InternetOp op) {
    if (op == InternetOp::connect) {
      const std::lock_guard hold(script.guard);
      // Connecting comes before the limit is set, so these 45 seconds have to come off it.
      script.monotonicMs += 45'000;
    }
  };
  ASSERT_TRUE(fetch().has_value());
  script.onCall = nullptr;
  const auto limit = std::find_if(script.calls.begin(), script.calls.end(), [](const auto& call) {
    return call.op == InternetOp::limitTime;
  });
  ASSERT_NE(limit, script.calls.end());
  EXPECT_EQ(limit->milliseconds, quillon::attemptMilliseconds - 45'000);
}

TEST_F(CalendarDownloadTest, WithoutAReportNothingIsShown) {
  script.sendResult = false;
  // With a null message box the download keeps its failure but shows nothing.
  quillon::CalendarDownload download(*fakes::fakeInternet(), *fakes::fakeLocalClock(), nullptr);
  quillon::CalendarText text;
  EXPECT_FALSE(download.fetch(u"calendar.test", text));
  EXPECT_FALSE(download.reported());
  EXPECT_EQ(download.failure(), quillon::DownloadFailure::sendFailed);  // known, though not shown
  EXPECT_TRUE(script.messages.empty());
  // Sending fails after the request was opened, so there are three handles to close.
  EXPECT_EQ(script.closed().size(), 3u);
}

TEST_F(CalendarDownloadTest, AMessageThatCouldNotBeShownIsNotReported) {
  script.sendResult = false;
  // The box is called and the text logged, but it answers that nothing was shown; reported() goes
  // by that answer and not by the call.
  script.messageShown = false;
  quillon::CalendarDownload download(*fakes::fakeInternet(), *fakes::fakeLocalClock(),
                                     fakes::fakeMessageBox());
  quillon::CalendarText text;
  EXPECT_FALSE(download.fetch(u"calendar.test", text));
  EXPECT_EQ(script.messages, std::vector<std::string>{"Send request failed."});
  EXPECT_FALSE(download.reported());
}

// A box that keeps the text it was given, as quillon-probe's does, to print it afterwards.
const char* keptText = nullptr;
// Keeps the pointer and not the characters, so what it points to has to live on after the call.
bool keepText(const char* text) {
  keptText = text;
  return true;
}

TEST_F(CalendarDownloadTest, TheTextShownStaysReadableForAsLongAsTheDownload) {
  constexpr platform::MessageBoxMethods keepingBox = {.show = keepText};
  // The text for a status carries its number, so it is put together at run time and needs storage
  // that outlasts the fetch.
  script.status = 404;
  quillon::CalendarDownload download(*fakes::fakeInternet(), *fakes::fakeLocalClock(), &keepingBox);
  quillon::CalendarText text;
  EXPECT_FALSE(download.fetch(u"calendar.test", text));
  ASSERT_NE(keptText, nullptr);
  EXPECT_STREQ(keptText, "The calendar host answered HTTP 404.");
}

}  // namespace
