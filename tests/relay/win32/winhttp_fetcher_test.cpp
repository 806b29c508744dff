// The Windows fetch against small feeds of the test's own: plain HTTP on 127.0.0.1 at a port the
// system picks, each server answering in a thread, with Winsock. (HTTPS is in
// winhttp_tls_test.cpp, against a server outside Wine.)

#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which must come before windows.h.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "relay/feed_fetcher.h"

namespace quillon::relay {
namespace {

constexpr std::size_t mebibytes8 = std::size_t{8} << 20;

const std::string week =
    "<?xml version=\"1.0\"?>\n<weeklyevents>\n<event><title>Retail Sales</title></event>\n"
    "</weeklyevents>\n";

const std::string caRefusal =
    "--ca is not supported on Windows: add the CA to the machine's certificate store (certlm.msc, "
    "Trusted Root Certification Authorities) and start without --ca";

std::string gzipped(const std::string& data) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::string hex(std::size_t value) {
  std::ostringstream text;
  text << std::hex << value;
  return text.str();
}

// An answer with its length and the given extra header lines (each ending in CRLF).
std::string answer(const std::string& statusLine, const std::string& body,
                   const std::string& headers = "") {
  return "HTTP/1.1 " + statusLine +
         "\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         headers + "\r\n" + body;
}

// Winsock, for the whole program.
class Winsock : public ::testing::Environment {
 public:
  void SetUp() override {
    WSADATA data{};
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  }
  void TearDown() override { WSACleanup(); }
};
const auto* const winsock = ::testing::AddGlobalTestEnvironment(new Winsock);

// One accepted connection: the request head it sent, and a way to answer.
class Connection {
 public:
  explicit Connection(SOCKET socket) : socket_(socket) {}

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const int piece = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
      const int sent = ::send(socket_, bytes.data(), piece, 0);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // Reads up to the end of the request's head; false when the client hung up before it.
  bool readRequest() {
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      const int got = ::recv(socket_, buffer, sizeof buffer, 0);
      if (got <= 0) return false;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
  }

  std::string request;

 private:
  SOCKET socket_;
};

using Answering = std::function<void(Connection&, const std::atomic<bool>& stopping)>;

Answering sendOnly(std::string bytes) {
  return [bytes](Connection& connection, const std::atomic<bool>&) { connection.send(bytes); };
}

// Sends `head`, then `chunk` until the client hangs up (or the test ends).
Answering endless(std::string head, std::string chunk, std::chrono::milliseconds pause) {
  return [head, chunk, pause](Connection& connection, const std::atomic<bool>& stopping) {
    if (!connection.send(head)) return;
    while (!stopping && connection.send(chunk)) std::this_thread::sleep_for(pause);
  };
}

// A feed on 127.0.0.1: every connection's request is kept and answered by `answering`, then
// the connection is closed.
class TestFeed {
 public:
  explicit TestFeed(Answering answering) : answering_(std::move(answering)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_NE(listener_, INVALID_SOCKET);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_, 8), 0);
    EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  TestFeed(const TestFeed&) = delete;
  TestFeed& operator=(const TestFeed&) = delete;
  ~TestFeed() {
    stopping_ = true;
    thread_.join();
    ::closesocket(listener_);
  }

  int port() const { return port_; }
  std::vector<std::string> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  int connections() const { return connections_; }

 private:
  void serve() {
    while (!stopping_) {
      fd_set waiting;
      FD_ZERO(&waiting);
      FD_SET(listener_, &waiting);
      timeval patience{0, 20'000};
      if (::select(0, &waiting, nullptr, nullptr, &patience) <= 0) continue;
      const SOCKET socket = ::accept(listener_, nullptr, nullptr);
      if (socket == INVALID_SOCKET) continue;
      ++connections_;
      const DWORD milliseconds = 5000;
      ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&milliseconds),
                   sizeof milliseconds);
      ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&milliseconds),
                   sizeof milliseconds);
      Connection connection(socket);
      if (connection.readRequest()) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          requests_.push_back(connection.request);
        }
        answering_(connection, stopping_);
      }
      ::shutdown(socket, SD_SEND);
      ::closesocket(socket);
    }
  }

  Answering answering_;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

FeedUrl feedAt(const std::string& scheme, const std::string& host, int port,
               const std::string& target) {
  FeedUrl feed;
  feed.scheme = scheme;
  feed.host = host;
  feed.port = port;
  feed.target = target;
  return feed;
}

FetchRequest requestFor(FeedUrl feed) {
  FetchRequest request{std::move(feed), std::nullopt, "calendar-relay/test"};
  request.connectLimit = std::chrono::milliseconds(5000);
  request.wholeLimit = std::chrono::milliseconds(20000);
  return request;
}

FetchOutcome fetchFrom(const TestFeed& feed, const std::string& target = "/week.xml?key=secret") {
  return makeFeedFetcher()->fetch(requestFor(feedAt("http", "127.0.0.1", feed.port(), target)));
}

TEST(WinHttpFetch, AsksOnceWithItsOwnHeaders) {
  TestFeed feed(sendOnly(answer("200 OK", week)));
  const FetchOutcome outcome = fetchFrom(feed);
  ASSERT_TRUE(outcome.body.has_value()) << outcome.reason;
  EXPECT_EQ(*outcome.body, week);
  EXPECT_EQ(outcome.status, 200);
  EXPECT_EQ(outcome.reason, "");
  const std::vector<std::string> requests = feed.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& request = requests[0];
  EXPECT_EQ(request.rfind("GET /week.xml?key=secret HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("\r\nHost: 127.0.0.1:" + std::to_string(feed.port()) + "\r\n"),
            std::string::npos)
      << request;
  EXPECT_NE(request.find("\r\nUser-Agent: calendar-relay/test\r\n"), std::string::npos) << request;
  // gzip is asked for by the relay alone, which decodes it itself.
  const std::size_t encoding = request.find("Accept-Encoding:");
  ASSERT_NE(encoding, std::string::npos);
  EXPECT_EQ(request.find("Accept-Encoding:", encoding + 1), std::string::npos) << request;
  EXPECT_NE(request.find("\r\nAccept-Encoding: gzip\r\n"), std::string::npos) << request;
  // One connection for one fetch, never kept.
  EXPECT_EQ(request.find("Keep-Alive"), std::string::npos) << request;
}

TEST(WinHttpFetch, EachAnswerGivesItsBodyOrItsReason) {
  const std::string gz = gzipped(week);
  const struct {
    const char* what;
    std::string sent;
    std::optional<std::string> body;  // when it succeeds
    std::string reason;  // the whole reason, or the words it must start with when it ends in '*'
    int status;
  } cases[] = {
      {"plain", answer("200 OK", week), week, "", 200},
      {"gzip", answer("200 OK", gz, "Content-Encoding: gzip\r\n"), week, "", 200},
      {"x-gzip", answer("200 OK", gz, "Content-Encoding: X-GZIP\r\n"), week, "", 200},
      {"gzip left undecoded by the client", answer("200 OK", gz), gz, "", 200},
      {"close-delimited", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + week, week, "", 200},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n" + week.substr(0, 16) + "\r\n" +
           hex(week.size() - 16) + "\r\n" + week.substr(16) + "\r\n0\r\n\r\n",
       week, "", 200},
      {"an empty 200", answer("200 OK", ""), "", "", 200},
      {"503 with Retry-After", answer("503 Service Unavailable", "busy", "Retry-After: 120 \r\n"),
       std::nullopt, "the feed answered HTTP 503", 503},
      {"206", answer("206 Partial Content", week.substr(0, 10), "Content-Range: bytes 0-9/99\r\n"),
       std::nullopt, "the feed answered HTTP 206", 206},
      {"404", answer("404 Not Found", "no"), std::nullopt, "the feed answered HTTP 404", 404},
      {"br", answer("200 OK", week, "Content-Encoding: br\r\n"), std::nullopt,
       "the feed's answer is encoded as 'br': only gzip and plain bodies are read", 200},
      {"gzip garbage", answer("200 OK", week, "Content-Encoding: gzip\r\n"), std::nullopt,
       "the feed's gzip body does not decode (incorrect header check)", 200},
      {"gzip cut", answer("200 OK", gz.substr(0, gz.size() - 9), "Content-Encoding: gzip\r\n"),
       std::nullopt, "the feed's gzip body ends before its end", 200},
      {"cut before its length",
       "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(week.size() + 50) + "\r\n\r\n" + week,
       std::nullopt, "the feed's answer ended before its end (a cut body)", 200},
      {"announced larger than the limit",
       "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(mebibytes8 + 1) + "\r\n\r\n" + week,
       std::nullopt, "the feed announces an answer larger than 8 MiB", 200},
      {"not HTTP", "garbage here\r\nnot a status line\r\n\r\n" + week, std::nullopt,
       "the feed's answer is not HTTP (*", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestFeed feed(sendOnly(c.sent));
    const FetchOutcome outcome = fetchFrom(feed);
    if (c.reason.empty()) {
      ASSERT_TRUE(outcome.body.has_value()) << outcome.reason;
      EXPECT_EQ(outcome.body, c.body);
      EXPECT_EQ(outcome.reason, "");
    } else {
      EXPECT_FALSE(outcome.body.has_value());
      if (c.reason.back() == '*') {
        const std::string start = c.reason.substr(0, c.reason.size() - 1);
        EXPECT_EQ(outcome.reason.rfind(start, 0), 0u) << outcome.reason;
      } else {
        EXPECT_EQ(outcome.reason, c.reason);
      }
    }
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(feed.requests().size(), 1u);
  }
}

TEST(WinHttpFetch, KeepsRetryAfterOfAFailedStatus) {
  TestFeed busy(sendOnly(answer("429 Too Many Requests", "", "Retry-After:  4 \r\n")));
  const FetchOutcome outcome = fetchFrom(busy);
  EXPECT_EQ(outcome.reason, "the feed answered HTTP 429");
  EXPECT_EQ(outcome.status, 429);
  EXPECT_EQ(outcome.retryAfter, "4");
  TestFeed plain(sendOnly(answer("500 Internal Server Error", "")));
  EXPECT_EQ(fetchFrom(plain).retryAfter, std::nullopt);
}

TEST(WinHttpFetch, NeverFollowsARedirectAndHidesItsQuery) {
  const std::string tail =
      "; redirects are not followed: give that address as --upstream if "
      "you trust it";
  const struct {
    const char* what;
    std::string headers;
    std::string shown;  // where the reason says it pointed; "self" for this feed's origin
  } cases[] = {
      {"elsewhere", "Location: https://elsewhere.example:8443/next/week.xml?key=secret#part\r\n",
       "https://elsewhere.example:8443/next/week.xml"},
      {"a default port", "Location: https://user:pass@elsewhere.example:443/w.xml?k=1\r\n",
       "https://elsewhere.example/w.xml"},
      {"no path", "Location: HTTP://elsewhere.example?key=secret\r\n", "http://elsewhere.example/"},
      {"relative", "Location: /moved.xml?key=secret\r\n", "self/moved.xml"},
      {"beside the feed", "Location: other.xml?key=secret\r\n", "self/feeds/other.xml"},
      {"an IPv6 host", "Location: http://[2001:db8::1]:8080/w.xml?k\r\n",
       "http://[2001:db8::1]:8080/w.xml"},
      {"no Location", "", "(no Location)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestFeed feed(sendOnly(answer("302 Found", "", c.headers)));
    const FetchOutcome outcome = fetchFrom(feed, "/feeds/week.xml?key=secret");
    std::string shown = c.shown;
    if (shown.rfind("self", 0) == 0) {
      shown.replace(0, 4, "http://127.0.0.1:" + std::to_string(feed.port()));
    }
    EXPECT_EQ(outcome.reason, "the feed redirected (HTTP 302) to " + shown + tail);
    EXPECT_EQ(outcome.reason.find("secret"), std::string::npos);
    EXPECT_EQ(outcome.reason.find("pass"), std::string::npos);
    EXPECT_EQ(outcome.status, 302);
    EXPECT_FALSE(outcome.body.has_value());
    // Asked once: the redirect is not followed, not even to the same server.
    EXPECT_EQ(feed.requests().size(), 1u);
  }
}

TEST(WinHttpFetch, StopsReadingAtTheLimit) {
  TestFeed plain(
      endless("HTTP/1.1 200 OK\r\n\r\n", std::string(65536, ' '), std::chrono::milliseconds(0)));
  EXPECT_EQ(fetchFrom(plain).reason, "the feed's answer is larger than 8 MiB");

  // 8 MiB of zeros, and more: small as sent, too large once decoded.
  const std::string bomb = gzipped(std::string(mebibytes8 + 1, '\0'));
  TestFeed gzip(sendOnly(answer("200 OK", bomb, "Content-Encoding: gzip\r\n")));
  EXPECT_EQ(fetchFrom(gzip).reason, "the feed's calendar is larger than 8 MiB");

  TestFeed atLimit(sendOnly(answer("200 OK", std::string(mebibytes8, 'x'))));
  const FetchOutcome whole = fetchFrom(atLimit);
  ASSERT_TRUE(whole.body.has_value()) << whole.reason;
  EXPECT_EQ(whole.body->size(), mebibytes8);
}

TEST(WinHttpFetch, EndsAFeedThatTricklesAtTheWholeLimit) {
  const struct {
    const char* what;
    Answering answering;
  } cases[] = {
      {"a trickling body", endless("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n", "<",
                                   std::chrono::milliseconds(20))},
      {"no answer at all",
       [](Connection&, const std::atomic<bool>& stopping) {
         while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(10));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestFeed feed(c.answering);
    FetchRequest request = requestFor(feedAt("http", "127.0.0.1", feed.port(), "/week.xml"));
    request.wholeLimit = std::chrono::milliseconds(500);
    const FetchOutcome outcome = makeFeedFetcher()->fetch(request);
    EXPECT_FALSE(outcome.body.has_value());
    EXPECT_EQ(outcome.reason, "the feed's answer did not come whole within 0.5 s");
  }
}

TEST(WinHttpFetch, SaysWhyThereWasNoConnection) {
  int port = 0;
  {
    // A port that was just free: nothing listens there now.
    TestFeed gone(sendOnly(""));
    port = gone.port();
  }
  const FetchOutcome refused =
      makeFeedFetcher()->fetch(requestFor(feedAt("http", "127.0.0.1", port, "/week.xml")));
  EXPECT_EQ(refused.reason, "the feed refused the connection");
  EXPECT_EQ(refused.status, 0);

  FetchRequest unknown = requestFor(feedAt("http", "calendar-feed.invalid", 80, "/week.xml"));
  unknown.connectLimit = std::chrono::milliseconds(3000);
  const std::string reason = makeFeedFetcher()->fetch(unknown).reason;
  EXPECT_EQ(reason.rfind("the feed's host name calendar-feed.invalid does not resolve (", 0), 0u)
      << reason;
}

// WinHTTP shows the server's certificate only once the request may already be on its way, so a
// Windows relay trusts the machine's CAs alone: --ca is refused before anything is asked.
TEST(WinHttpFetch, RefusesCaCertificatesOfItsOwn) {
  const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  EXPECT_EQ(caCertificatesProblem(pem), caRefusal);

  TestFeed feed(sendOnly(answer("200 OK", week)));
  FetchRequest request = requestFor(feedAt("http", "127.0.0.1", feed.port(), "/week.xml?key=1"));
  request.caCertificates = pem;
  const FetchOutcome outcome = makeFeedFetcher()->fetch(request);
  EXPECT_FALSE(outcome.body.has_value());
  EXPECT_EQ(outcome.reason, caRefusal);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(feed.connections(), 0);
}

}  // namespace
}  // namespace quillon::relay
