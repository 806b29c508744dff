// The libcurl internet client against a small HTTP server of our own on
// loopback, for the request as sent and for the response shapes that matter:
// bodies read in chunks, refused connections, bodies cut short, large bodies,
// statuses and lengths, answers that are not HTTP, redirects never followed, a
// time limit that holds against a server that trickles, and requests other than
// the download's refused.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/internet_client.h"

namespace {

using platform::InternetHandle;

constexpr char16_t agent[] = u"Mozilla/4.0 (compatible; )";
constexpr char16_t header[] = u"Content-Type: application/x-www-form-urlencoded\r\n";
constexpr std::uint32_t headerLength = 49;

// A loopback socket on an ephemeral port; listening or not.
class LoopbackSocket {
 public:
  explicit LoopbackSocket(bool listening) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        (listening && listen(fd_, 1) != 0) ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      ADD_FAILURE() << "cannot set up a loopback socket";
    port_ = ntohs(address.sin_port);
  }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;
  ~LoopbackSocket() { close(fd_); }

  int fd() const { return fd_; }
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

// Accepts one connection and reads the request head from it into `request`: the connection, or
// -1 when none came.
int acceptRequest(const LoopbackSocket& listening, std::string& request) {
  const int connection = accept(listening.fd(), nullptr, nullptr);
  if (connection < 0) return -1;
  char chunk[1024];
  while (request.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = recv(connection, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    request.append(chunk, static_cast<std::size_t>(n));
  }
  return connection;
}

// Serves one connection: reads the request head, sends `response` as it is,
// then closes. The response's Content-Length may promise more than it holds.
class OneShotServer {
 public:
  explicit OneShotServer(std::string response)
      : response_(std::move(response)), thread_([this] { serve(); }) {}
  ~OneShotServer() { finish(); }

  std::uint16_t port() const { return socket_.port(); }
  // The request head as received, once the exchange is over.
  const std::string& finish() {
    if (thread_.joinable()) {
      shutdown(socket_.fd(), SHUT_RDWR);  // wakes accept if the client never came
      thread_.join();
    }
    return request_;
  }

 private:
  void serve() {
    const int connection = acceptRequest(socket_, request_);
    if (connection < 0) return;
    for (std::size_t sent = 0; sent < response_.size();) {
      const ssize_t n =
          send(connection, response_.data() + sent, response_.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    close(connection);
  }

  LoopbackSocket socket_{true};
  std::string response_;
  std::string request_;
  std::thread thread_;
};

// The byte at `offset` of every test body: zeros too, and a period (251) that no read size
// shares.
char patternByte(std::size_t offset) { return static_cast<char>(offset * 31 % 251); }

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = patternByte(i);
  return bytes;
}

std::string response(const std::string& statusLine, const std::string& body,
                     std::size_t contentLength, bool announceLength = true) {
  std::string head = statusLine + "\r\nContent-Type: text/xml\r\n";
  if (announceLength) head += "Content-Length: " + std::to_string(contentLength) + "\r\n";
  return head + "\r\n" + body;
}

struct Body {
  std::string bytes;
  bool ok = true;             // false: the read that ended it failed
  std::uint32_t largest = 0;  // the largest count one read returned
};

// The three handles of one request, closed last opened first.
class Session {
 public:
  explicit Session(std::uint16_t port, const char16_t* object = u"/ffcal_week_this.xml",
                   std::uint32_t flags = platform::noAutoRedirect) {
    internet_ = client_->open(agent, 0);
    connection_ = client_->connect(internet_, u"127.0.0.1", port, platform::httpService);
    request_ = client_->openRequest(connection_, u"GET", object, u"HTTP/1.0", u"", flags);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    for (InternetHandle h : {request_, connection_, internet_}) client_->closeHandle(h);
  }

  bool opened() const { return internet_ && connection_ && request_; }
  bool send(const char16_t* headers = header, std::uint32_t length = headerLength) {
    return client_->sendRequest(request_, headers, length);
  }
  // Reads until a read returns 0 bytes or fails.
  Body readAll(std::uint32_t chunkSize, std::size_t limit = 4u << 20) {
    Body body;
    std::string buffer(chunkSize, '\0');
    while (body.bytes.size() <= limit) {
      std::uint32_t count = 0;
      if (!client_->readFile(request_, buffer.data(), chunkSize, &count)) {
        body.ok = false;
        break;
      }
      if (count == 0) break;
      body.largest = std::max(body.largest, count);
      body.bytes.append(buffer, 0, count);
    }
    return body;
  }
  InternetHandle request() const { return request_; }
  std::uint32_t status() const { return client_->responseStatus(request_); }
  std::int64_t announced() const { return client_->announcedLength(request_); }
  void limitTime(std::uint32_t milliseconds) { client_->limitTime(request_, milliseconds); }

 private:
  const platform::InternetMethods* client_ = platform::defaultInternet();
  InternetHandle internet_ = nullptr;
  InternetHandle connection_ = nullptr;
  InternetHandle request_ = nullptr;
};

class PosixInternetClient : public ::testing::Test {
 protected:
  // The preconfigured proxy settings must not send loopback traffic elsewhere.
  static void SetUpTestSuite() { setenv("no_proxy", "127.0.0.1", 1); }
};

struct BodyCase {
  std::string statusLine;
  std::size_t size;
  bool announceLength;
  std::uint32_t chunkSize;
};

class BodyShapes : public PosixInternetClient, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(BodyShapes, TheWholeBodyArrivesInChunksOfAtMostTheAskedSize) {
  const BodyCase& c = GetParam();
  const std::string body = pattern(c.size);
  OneShotServer server(response(c.statusLine, body, c.size, c.announceLength));
  Session session(server.port());
  ASSERT_TRUE(session.opened());
  ASSERT_TRUE(session.send());
  const Body received = session.readAll(c.chunkSize);
  EXPECT_TRUE(received.ok);
  EXPECT_LE(received.largest, c.chunkSize);
  EXPECT_EQ(received.bytes, body);
}

INSTANTIATE_TEST_SUITE_P(
    Responses, BodyShapes,
    ::testing::Values(
        BodyCase{"HTTP/1.0 200 OK", 10000, true, 4095},
        BodyCase{"HTTP/1.0 200 OK", 10000, false, 4095},  // ends when the server closes
        BodyCase{"HTTP/1.0 200 OK", 4095, true, 4095}, BodyCase{"HTTP/1.0 200 OK", 1000, true, 1},
        BodyCase{"HTTP/1.0 200 OK", 0, true, 4095},
        BodyCase{"HTTP/1.0 404 Not Found", 500, true, 4095},  // a body whatever the status
        BodyCase{"HTTP/1.1 500 Internal Server Error", 500, false, 64}));

struct StatusCase {
  std::string what;
  std::string response;
  std::uint32_t status;
  std::int64_t announced;
};

void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.what; }

class Statuses : public PosixInternetClient, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(Statuses, TheStatusAndTheAnnouncedLengthAreTheResponses) {
  const StatusCase& c = GetParam();
  OneShotServer server(c.response);
  Session session(server.port());
  ASSERT_TRUE(session.send());  // every answer can be sent; its status tells what it is
  EXPECT_EQ(session.status(), c.status);
  EXPECT_EQ(session.announced(), c.announced);
}

INSTANTIATE_TEST_SUITE_P(
    Responses, Statuses,
    ::testing::Values(
        StatusCase{"ok", response("HTTP/1.0 200 OK", "<event>", 7), 200, 7},
        StatusCase{"no length", response("HTTP/1.0 200 OK", "<event>", 0, false), 200, -1},
        StatusCase{"not found", response("HTTP/1.0 404 Not Found", "gone", 4), 404, 4},
        StatusCase{"try later", response("HTTP/1.1 503 Service Unavailable", "", 0), 503, 0},
        StatusCase{"a redirect is not followed",
                   "HTTP/1.0 301 Moved\r\nLocation: /elsewhere.xml\r\nContent-Length: 0\r\n\r\n",
                   301, 0},
        StatusCase{"not HTTP at all", "garbage here\r\n\r\n<event>", 0, -1},
        StatusCase{"HTTP/0.9: the body alone", "<weeklyevents><event></event>", 0, -1},
        StatusCase{"a status line without header lines", "HTTP/1.0 200 OK\r\n\r\n<event>", 0, -1},
        StatusCase{"a part of the body, unasked",
                   "HTTP/1.0 206 Partial Content\r\nContent-Range: bytes 0-6/20\r\n"
                   "Content-Length: 7\r\n\r\n<event>",
                   206, 7},
        StatusCase{"the length in lower case",
                   "HTTP/1.0 200 OK\r\ncontent-length: 7\r\n\r\n<event>", 200, 7},
        StatusCase{"the same length twice",
                   "HTTP/1.0 200 OK\r\nContent-Length: 7\r\nContent-Length:  7\r\n\r\n<event>", 200,
                   7},
        // curl reads the last of them, WinINet the first: neither is the length.
        StatusCase{"two lengths that differ",
                   "HTTP/1.0 200 OK\r\nContent-Length: 3\r\nContent-Length: 7\r\n\r\n<event>", 200,
                   platform::unreadableLength},
        // curl reads the digits it finds first.
        StatusCase{"a length that is no number",
                   "HTTP/1.0 200 OK\r\nContent-Length: 7 bytes\r\n\r\n<event>", 200,
                   platform::unreadableLength},
        // curl refuses the answer itself: no status to read.
        StatusCase{"a length without a digit",
                   "HTTP/1.0 200 OK\r\nContent-Length: seven\r\n\r\n<event>", 0, -1}));

TEST_F(PosixInternetClient, ARedirectIsTheAnswerAndIsNeverFollowed) {
  OneShotServer target(response("HTTP/1.0 200 OK", "moved here", 10));
  const std::string moved =
      "HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:" + std::to_string(target.port()) +
      "/x.xml\r\nContent-Length: 0\r\n\r\n";
  OneShotServer redirect(moved);
  {
    Session session(redirect.port());
    ASSERT_TRUE(session.send());
    EXPECT_EQ(session.status(), 302u);
    EXPECT_EQ(session.readAll(4095).bytes, "");
  }
  EXPECT_EQ(target.finish(), "");  // nothing asked the place it pointed to
}

// Serves one connection on a thread of its own: once the request head is read, `answer` sends
// what it will on the connection, which is then closed.
class ConnectionServer {
 public:
  explicit ConnectionServer(std::function<void(int connection)> answer)
      : answer_(std::move(answer)), thread_([this] { serve(); }) {}
  ConnectionServer(const ConnectionServer&) = delete;
  ConnectionServer& operator=(const ConnectionServer&) = delete;
  ~ConnectionServer() {
    shutdown(socket_.fd(), SHUT_RDWR);  // wakes accept if the client never came
    thread_.join();
  }
  std::uint16_t port() const { return socket_.port(); }

 private:
  void serve() {
    std::string request;
    const int connection = acceptRequest(socket_, request);
    if (connection < 0) return;
    answer_(connection);
    close(connection);
  }

  LoopbackSocket socket_{true};
  std::function<void(int connection)> answer_;
  std::thread thread_;
};

// Sends `head`, then one byte of `drip` every 20 ms, until the client goes.
class TricklingServer {
 public:
  TricklingServer(std::string head, char drip) : head_(std::move(head)), drip_(drip) {}
  ~TricklingServer() { stop_ = true; }  // then server_, declared last, ends first
  std::uint16_t port() const { return server_.port(); }

 private:
  void answer(int connection) {
    bool open = send(connection, head_.data(), head_.size(), MSG_NOSIGNAL) >= 0;
    while (open && !stop_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      open = send(connection, &drip_, 1, MSG_NOSIGNAL) == 1;
    }
  }

  std::string head_;
  char drip_;
  std::atomic<bool> stop_{false};
  ConnectionServer server_{[this](int connection) { answer(connection); }};
};

TEST_F(PosixInternetClient, ATimeLimitEndsASendOrAReadThatTheServerDragsOut) {
  {
    // Endless header lines, a byte at a time: the head never ends.
    TricklingServer server("HTTP/1.0 200 OK\r\nX-Slow: ", 'a');
    Session session(server.port());
    session.limitTime(300);
    EXPECT_FALSE(session.send());
  }
  {
    // The head, then a body a byte at a time, for ever.
    TricklingServer server("HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n", 'x');
    Session session(server.port());
    session.limitTime(300);
    ASSERT_TRUE(session.send());
    EXPECT_FALSE(session.readAll(4095).ok);
  }
}

TEST_F(PosixInternetClient, SendsAnHttp10GetWithTheAgentAndExactlyTheGivenHeaderLength) {
  OneShotServer server(response("HTTP/1.0 200 OK", "ok", 2));
  {
    Session session(server.port(), u"/path/file.xml");
    ASSERT_TRUE(session.opened());
    // Only the first 49 units count; what follows must not be sent.
    ASSERT_TRUE(session.send(u"Content-Type: application/x-www-form-urlencoded\r\nX-Beyond: 1\r\n",
                             headerLength));
    EXPECT_EQ(session.readAll(4095).bytes, "ok");
  }
  const std::string request = server.finish();
  EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET /path/file.xml HTTP/1.0");
  EXPECT_NE(request.find("\r\nUser-Agent: Mozilla/4.0 (compatible; )\r\n"), std::string::npos);
  EXPECT_NE(request.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"),
            std::string::npos);
  EXPECT_NE(request.find("\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"),
            std::string::npos);
  EXPECT_EQ(request.find("X-Beyond"), std::string::npos);
  EXPECT_EQ(request.find("Referer"), std::string::npos);
}

TEST_F(PosixInternetClient, ARefusedConnectionFailsTheSend) {
  const LoopbackSocket notListening(false);
  Session session(notListening.port());
  ASSERT_TRUE(session.opened());  // nothing touches the network before the send
  EXPECT_FALSE(session.send());
  std::uint32_t count = 0;
  char buffer[16];
  EXPECT_FALSE(platform::defaultInternet()->readFile(session.request(), buffer, 16, &count));
}

class CutShort : public PosixInternetClient, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(CutShort, AServerClosingMidBodyFailsAReadAfterTheBytesThatCame) {
  const std::string sent = pattern(GetParam());
  OneShotServer server(response("HTTP/1.0 200 OK", sent, 1000));
  Session session(server.port());
  ASSERT_TRUE(session.send());
  const Body received = session.readAll(4095);
  EXPECT_FALSE(received.ok);
  EXPECT_EQ(received.bytes, sent);
}

INSTANTIATE_TEST_SUITE_P(BytesSent, CutShort, ::testing::Values(0, 100, 999));

// Sends a response whose body is `size` pattern bytes, made as they are sent, so that the server
// itself holds no more than one block of them.
void sendPatternBody(int connection, std::size_t size) {
  const std::string head = response("HTTP/1.0 200 OK", "", size);
  bool open = send(connection, head.data(), head.size(), MSG_NOSIGNAL) >= 0;
  const std::string block = pattern(251 * 256);  // whole periods, so blocks join seamlessly
  for (std::size_t sent = 0; open && sent < size;) {
    const std::size_t n = std::min(block.size(), size - sent);
    open = send(connection, block.data(), n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
    sent += n;
  }
}

// The most memory this process has had resident at once so far (Linux counts it in KiB).
std::size_t peakResidentBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

TEST_F(PosixInternetClient, ALargeBodyStreamsThroughABoundedBuffer) {
  // Far more than the client's buffer. Had the client kept the body, the peak would grow by at
  // least its size; what it does hold at once is a few blocks (under AddressSanitizer, whose
  // quarantine keeps freed blocks resident, about a quarter of the body).
  constexpr std::size_t bodySize = std::size_t{64} << 20;
  ConnectionServer server([](int connection) { sendPatternBody(connection, bodySize); });
  Session session(server.port());
  std::string buffer(1u << 20, '\0');
  const std::size_t peakBefore = peakResidentBytes();
  ASSERT_TRUE(session.send());
  std::size_t received = 0;
  std::size_t mismatches = 0;
  std::uint32_t largest = 0;
  bool ok = true;
  for (std::uint32_t count = 1; ok && count > 0;) {
    // Each read asks for everything: it can only get what the client holds.
    ok = platform::defaultInternet()->readFile(session.request(), buffer.data(),
                                               static_cast<std::uint32_t>(buffer.size()), &count);
    for (std::uint32_t i = 0; ok && i < count; ++i)
      mismatches += buffer[i] != patternByte(received + i) ? 1 : 0;
    received += ok ? count : 0;
    largest = std::max(largest, count);
  }
  const std::size_t grown = peakResidentBytes() - peakBefore;
  EXPECT_TRUE(ok);
  EXPECT_EQ(received, bodySize);
  EXPECT_EQ(mismatches, 0u);
  EXPECT_LE(largest, 128u * 1024);
  EXPECT_LT(grown, bodySize / 2) << "the peak resident memory grew by " << grown << " bytes";
}

TEST(PosixInternetClientHandles, StepsWithoutAUsableHandleFail) {
  const auto* client = platform::defaultInternet();
  std::uint32_t count = 7;
  char buffer[8];
  for (InternetHandle bad : {InternetHandle{nullptr}, platform::allOnesHandle()}) {
    EXPECT_EQ(client->connect(bad, u"127.0.0.1", 80, platform::httpService), nullptr);
    EXPECT_EQ(client->openRequest(bad, u"GET", u"/", u"HTTP/1.0", u"", 0), nullptr);
    client->limitTime(bad, 10);
    EXPECT_EQ(client->responseStatus(bad), 0u);
    EXPECT_EQ(client->announcedLength(bad), -1);
    EXPECT_FALSE(client->sendRequest(bad, header, headerLength));
    EXPECT_FALSE(client->readFile(bad, buffer, sizeof buffer, &count));
    client->closeHandle(bad);
  }
  EXPECT_EQ(count, 7u);
  EXPECT_EQ(client->attemptConnect(0), 0u);
}

TEST(PosixInternetClientHandles, ARequestOtherThanTheDownloadsIsRefused) {
  const auto* client = platform::defaultInternet();
  EXPECT_EQ(client->open(agent, 1), nullptr);  // direct access, past the machine's proxy settings
  InternetHandle internet = client->open(agent, 0);
  InternetHandle connection = client->connect(internet, u"127.0.0.1", 80, platform::httpService);
  ASSERT_NE(connection, nullptr);
  struct Request {
    const char* what;
    const char16_t* verb;
    const char16_t* object;
    const char16_t* version;
    const char16_t* referrer;
    std::uint32_t flags;
  };
  const Request refused[] = {
      {"another verb", u"POST", u"/x.xml", u"HTTP/1.0", u"", platform::noAutoRedirect},
      {"no verb", nullptr, u"/x.xml", u"HTTP/1.0", u"", platform::noAutoRedirect},
      {"HTTP/1.1", u"GET", u"/x.xml", u"HTTP/1.1", u"", platform::noAutoRedirect},
      {"no version", u"GET", u"/x.xml", nullptr, u"", platform::noAutoRedirect},
      {"a referrer", u"GET", u"/x.xml", u"HTTP/1.0", u"http://elsewhere/",
       platform::noAutoRedirect},
      {"redirects followed", u"GET", u"/x.xml", u"HTTP/1.0", u"", 0},
      {"a path without its slash", u"GET", u"x.xml", u"HTTP/1.0", u"", platform::noAutoRedirect},
  };
  for (const Request& r : refused) {
    EXPECT_EQ(client->openRequest(connection, r.verb, r.object, r.version, r.referrer, r.flags),
              nullptr)
        << r.what;
  }
  InternetHandle request = client->openRequest(connection, u"GET", u"/x.xml", u"HTTP/1.0", nullptr,
                                               platform::noAutoRedirect);
  EXPECT_NE(request, nullptr);
  for (InternetHandle h : {request, connection, internet}) client->closeHandle(h);
}

TEST(PosixInternetClientHandles, EachStepTakesOnlyTheHandleOfTheStepBefore) {
  const auto* client = platform::defaultInternet();
  InternetHandle internet = client->open(agent, 0);
  ASSERT_NE(internet, nullptr);
  EXPECT_EQ(client->connect(internet, u"127.0.0.1", 80, 1), nullptr);  // not the HTTP service
  InternetHandle connection = client->connect(internet, u"127.0.0.1", 80, platform::httpService);
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(client->connect(connection, u"127.0.0.1", 80, platform::httpService), nullptr);
  EXPECT_EQ(client->openRequest(internet, u"GET", u"/", u"HTTP/1.0", u"", 0), nullptr);
  EXPECT_FALSE(client->sendRequest(connection, header, headerLength));
  client->closeHandle(connection);
  client->closeHandle(internet);
}

}  // namespace
