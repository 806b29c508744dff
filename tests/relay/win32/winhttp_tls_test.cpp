// The Windows fetch over HTTPS, against two feeds outside Wine that with_tls_feeds starts: one
// whose certificate chains to a CA the machine trusts, one whose CA it does not know. The
// machine's CAs are the only ones a Windows relay trusts, so these are its two outcomes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "relay/feed_fetcher.h"

namespace quillon::relay {
namespace {

struct Feeds {
  int trusted = 0, stranger = 0;
  std::string heardFile;
};

Feeds feeds() {
  Feeds found;
  const char* ports = std::getenv("WINHTTP_TLS_FEEDS");
  const char* heard = std::getenv("WINHTTP_TLS_HEARD");
  if (ports == nullptr || heard == nullptr) return found;
  std::istringstream(ports) >> found.trusted >> found.stranger;
  found.heardFile = heard;
  return found;
}

// The request lines the feeds heard, "trusted GET /..." or "stranger GET /...".
std::string heard(const Feeds& at) {
  std::ifstream in(at.heardFile);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

FetchOutcome fetchFrom(const std::string& host, int port) {
  FeedUrl feed;
  feed.scheme = "https";
  feed.host = host;
  feed.port = port;
  feed.target = "/week.xml?key=secret";
  FetchRequest request{feed, std::nullopt, "calendar-relay/test"};
  request.connectLimit = std::chrono::milliseconds(5000);
  request.wholeLimit = std::chrono::milliseconds(20000);
  return makeFeedFetcher()->fetch(request);
}

class WinHttpTls : public ::testing::Test {
 protected:
  void SetUp() override {
    at_ = feeds();
    ASSERT_NE(at_.trusted, 0) << "run by with_tls_feeds, which names the feeds";
  }
  Feeds at_;
};

TEST_F(WinHttpTls, FetchesFromAFeedTheMachineTrustsAndNamesTheHost) {
  const FetchOutcome outcome = fetchFrom("localhost", at_.trusted);
  ASSERT_TRUE(outcome.body.has_value()) << outcome.reason;
  // The feed's body names the server the client asked for (SNI), gzip decoded by the relay.
  EXPECT_EQ(*outcome.body, "sni=localhost");
  EXPECT_EQ(outcome.status, 200);
  EXPECT_NE(heard(at_).find("trusted GET /week.xml?key=secret HTTP/1.1\n"), std::string::npos)
      << heard(at_);
}

TEST_F(WinHttpTls, NeverAsksAFeedItCannotTrust) {
  const struct {
    const char* what;
    std::string host;
    int port;
  } cases[] = {
      {"a CA the machine does not know", "localhost", at_.stranger},
      {"a certificate for another name", "127.0.0.1", at_.trusted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const FetchOutcome outcome = fetchFrom(c.host, c.port);
    EXPECT_FALSE(outcome.body.has_value());
    EXPECT_EQ(outcome.status, 0);
    // Windows tells the certificate's fault (WINHTTP_CALLBACK_STATUS_SECURE_FAILURE); Wine
    // only that the TLS connection failed.
    const bool told = outcome.reason.rfind("the feed's certificate is not trusted (", 0) == 0 ||
                      outcome.reason.rfind("the TLS connection to the feed failed (", 0) == 0;
    EXPECT_TRUE(told) << outcome.reason;
  }
  // Neither feed heard the request, with its key: only the trusted one, asked by its name.
  EXPECT_EQ(heard(at_).find("stranger GET"), std::string::npos) << heard(at_);
  EXPECT_EQ(heard(at_).find("secret"), heard(at_).rfind("secret")) << heard(at_);
}

}  // namespace
}  // namespace quillon::relay
