// The download against the scripted internet client: the request as sent, the
// body as joined, and every failure with its message and its closes.
#include "newsfilter/calendar_download.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "newsfilter/calendar_store.h"
#include "tests/support/fake_internet.h"

namespace {

using fakes::fakeInternetHandle;
using fakes::InternetOp;
using fakes::internetScript;
using platform::InternetHandle;

class CalendarDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override { internetScript().reset(); }

  std::optional<std::string> fetch() {
    quillon::CalendarDownload download(*fakes::fakeInternet(), *fakes::fakeMessageBox());
    return download.fetch(u"calendar.test");
  }

  fakes::InternetScript& script = internetScript();
};

TEST_F(CalendarDownloadTest, SendsTheRequestWithTheExactArguments) {
  script.reads = {{"<event>"}};
  ASSERT_EQ(fetch(), "<event>");
  const std::vector<fakes::InternetCall>& c = script.calls;
  ASSERT_EQ(script.ops(),
            (std::vector{InternetOp::open, InternetOp::connect, InternetOp::attemptConnect,
                         InternetOp::openRequest, InternetOp::sendRequest, InternetOp::readFile,
                         InternetOp::readFile, InternetOp::closeHandle, InternetOp::closeHandle,
                         InternetOp::closeHandle}));
  EXPECT_EQ(c[0].agent, u"Mozilla/4.0 (compatible; )");
  EXPECT_EQ(c[0].accessType, 0u);
  EXPECT_EQ(c[1].handle, fakeInternetHandle(0));
  EXPECT_EQ(c[1].server, u"calendar.test");
  EXPECT_EQ(c[1].port, 80);
  EXPECT_EQ(c[1].service, 3u);
  EXPECT_EQ(c[2].reserved, 0u);
  EXPECT_EQ(c[3].handle, fakeInternetHandle(1));
  EXPECT_EQ(c[3].verb, u"GET");
  EXPECT_EQ(c[3].object, u"/ffcal_week_this.xml");
  EXPECT_EQ(c[3].version, u"HTTP/1.0");
  EXPECT_EQ(c[3].referrer, u"");
  EXPECT_EQ(c[4].handle, fakeInternetHandle(2));
  EXPECT_EQ(c[4].headers, u"Content-Type: application/x-www-form-urlencoded\r\n");
  EXPECT_EQ(c[4].headersLength, 49u);
  for (int read : {5, 6}) {
    EXPECT_EQ(c[read].handle, fakeInternetHandle(2));
    EXPECT_EQ(c[read].bytesToRead, 4095u);
    EXPECT_EQ(c[read].bytesReadOnEntry, 0u);
  }
  EXPECT_EQ(script.closed(),
            (std::vector{fakeInternetHandle(2), fakeInternetHandle(1), fakeInternetHandle(0)}));
  EXPECT_TRUE(script.messages.empty());
}

TEST_F(CalendarDownloadTest, JoinsTheReadsInOrderUntilAReadOfNothing) {
  const std::string full(4095, 'a');
  script.reads = {{full}, {"b"}, {std::string(5000, 'c')}, {"d"}};
  EXPECT_EQ(fetch(), full + "b" + std::string(5000, 'c') + "d");
  const std::vector<InternetOp> ops = script.ops();
  // 4095, 1, 4095, 905, 1, then the empty read that ends the body.
  EXPECT_EQ(std::count(ops.begin(), ops.end(), InternetOp::readFile), 6);
}

TEST_F(CalendarDownloadTest, AZeroByteDropsTheRestOfItsChunkOnly) {
  script.reads = {{std::string("abc\0def", 7)}, {"ghi"}, {std::string("\0jkl", 4)}, {"mno"}};
  EXPECT_EQ(fetch(), "abcghimno");
}

TEST_F(CalendarDownloadTest, AnEmptyBodyIsNoFailure) {
  EXPECT_EQ(fetch(), "");
  EXPECT_TRUE(script.messages.empty());
  EXPECT_EQ(script.closed().size(), 3u);
}

// The limit's worth of body in whole reads, then `extra` more bytes.
void serveLimitPlus(fakes::InternetScript& script, std::size_t extra) {
  const std::string chunk(4095, 'x');
  std::size_t left = quillon::maxCalendarBytes;
  for (; left >= chunk.size(); left -= chunk.size()) script.reads.push_back({chunk});
  script.reads.push_back({chunk.substr(0, left)});
  if (extra > 0) script.reads.push_back({std::string(extra, 'y')});
}

TEST_F(CalendarDownloadTest, ABodyOverTheLimitIsAFailedRead) {
  serveLimitPlus(script, 1);
  EXPECT_EQ(fetch(), std::nullopt);
  EXPECT_EQ(script.messages, std::vector<std::string>{"Read file failed."});
  EXPECT_EQ(script.closed().size(), 3u);

  script.reset();
  serveLimitPlus(script, 0);
  const std::optional<std::string> exact = fetch();
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->size(), quillon::maxCalendarBytes);
}

struct FailureCase {
  const char* step;
  std::function<void(fakes::InternetScript&)> arrange;
  const char* message;
  std::vector<InternetHandle> closed;
};

TEST_F(CalendarDownloadTest, EachFailingStepShowsItsMessageThenClosesWhatWasOpened) {
  const InternetHandle internet = fakeInternetHandle(0);
  const InternetHandle connection = fakeInternetHandle(1);
  const InternetHandle request = fakeInternetHandle(2);
  const InternetHandle allOnes = platform::allOnesHandle();
  const FailureCase cases[] = {
      {"open null",
       [](auto& s) { s.openResult = nullptr; },
       "Failed to create internet connection.",
       {}},
      {"open all-ones",
       [&](auto& s) { s.openResult = allOnes; },
       "Failed to create internet connection.",
       {}},
      {"connect null", [](auto& s) { s.connectResult = nullptr; }, "Connect failed.", {internet}},
      {"connect all-ones",
       [&](auto& s) { s.connectResult = allOnes; },
       "Connect failed.",
       {internet}},
      {"attempt",
       [](auto& s) { s.attemptConnectResult = 12007; },
       "Connect failed.",
       {connection, internet}},
      {"request null",
       [](auto& s) { s.requestResult = nullptr; },
       "Request failed.",
       {connection, internet}},
      {"request all-ones",
       [&](auto& s) { s.requestResult = allOnes; },
       "Request failed.",
       {connection, internet}},
      {"send",
       [](auto& s) { s.sendResult = false; },
       "Send request failed.",
       {request, connection, internet}},
      {"read after some chunks",
       [](auto& s) {
         s.reads = {{"<event><country>USD</country>"}, {"more"}, {"", false}};
       },
       "Read file failed.",
       {request, connection, internet}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.step);
    script.reset();
    c.arrange(script);
    script.day = 9;
    quillon::CalendarStore store(
        {fakes::fakeLocalClock, fakes::fakeInternet, fakes::fakeMessageBox, u"calendar.test"});
    store.initialize();
    EXPECT_EQ(store.events(), nullptr);  // nothing kept, not even the chunks before
    EXPECT_EQ(script.messages, std::vector<std::string>{c.message});
    EXPECT_EQ(script.closed(), c.closed);
    // The message comes before the first close.
    const std::vector<InternetOp> ops = script.ops();
    const auto shown = std::find(ops.begin(), ops.end(), InternetOp::showMessage);
    const auto firstClose = std::find(ops.begin(), ops.end(), InternetOp::closeHandle);
    EXPECT_TRUE(shown < firstClose);
  }
}

}  // namespace
