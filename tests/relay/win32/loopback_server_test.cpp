// The Windows relay's loopback server on port 80, asked over Winsock as the terminals ask it.
// Each test runs in a network of its own (see tests/CMakeLists.txt), so port 80 is its alone.
#include "relay/win32/loopback_server.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

#include "relay/relay_errors.h"

namespace quillon::relay {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Winsock must be started before the first socket call of the process. As a global environment it
// is set up before the first test and cleaned up after the last, so no test does it for itself.
class Winsock : public ::testing::Environment {
 public:
  void SetUp() override {
    WSADATA data{};
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  }
  void TearDown() override { WSACleanup(); }
};
// Registered while statics are initialised, before the tests run. Googletest takes ownership of
// the object, so it must not be deleted here.
[[maybe_unused]] ::testing::Environment* const winsock =
    ::testing::AddGlobalTestEnvironment(new Winsock);

constexpr int port = 80;

// A socket of the family can often be created where the address ::1 is missing, so the bind
// decides. The port stays 0, which takes any free one and cannot collide with port 80.
bool hasIpv6Loopback() {
  const SOCKET probe = socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
  if (probe == INVALID_SOCKET) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool bound = bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  closesocket(probe);
  return bound;
}

// Fills an address of loopback port 80.
int loopbackAddress(int family, sockaddr_storage& storage) {
  // Cleared first, because the IPv6 flow and scope fields are not set below and would otherwise
  // hold leftovers.
  storage = {};
  if (family == AF_INET6) {
    auto& address = reinterpret_cast<sockaddr_in6&>(storage);
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    // The length belongs to the family's own structure, not to the larger storage; bind and
    // connect are given this value.
    return sizeof address;
  }
  auto& address = reinterpret_cast<sockaddr_in&>(storage);
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return sizeof address;
}

// A terminal's connection to loopback port 80; every wait for the server ends within 30 s.
class Client {
 public:
  // A failed connect does not throw: it is kept for connected(), so a test can decide what it
  // means.
  explicit Client(int family = AF_INET) : socket_(socket(family, SOCK_STREAM, IPPROTO_TCP)) {
    const DWORD limit = 30'000;
    setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit),
               sizeof limit);
    // Without this, small sends may be held back and joined, and a request sent in pieces would
    // not reach the server in pieces.
    const DWORD on = 1;
    setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_storage address;
    const int length = loopbackAddress(family, address);
    connected_ = connect(socket_, reinterpret_cast<sockaddr*>(&address), length) == 0;
  }
  // Leaves the source without a socket, so its destructor closes nothing. The tests keep clients
  // in vectors, which move them when they grow.
  Client(Client&& other) noexcept
      : socket_(std::exchange(other.socket_, INVALID_SOCKET)), connected_(other.connected_) {}
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
  }

  bool connected() const { return connected_; }
  // One call may take only part of the bytes, so the rest is offered again. An error ends it
  // silently, because the server may close before it has read everything; the tests judge by what
  // they read back.
  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const int sent = ::send(socket_, bytes.data(), static_cast<int>(bytes.size()), 0);
      if (sent <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
  }
  // Everything until the server closes; `ended` tells whether it did (not a time-out).
  std::string readAll(bool* ended = nullptr) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
      const int got = recv(socket_, buffer, sizeof buffer, 0);
      if (got > 0) {
        bytes.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      // Zero is an orderly close, and a reset also counts as the server having ended the
      // connection. Only the 30 s time-out leaves `ended` false.
      if (ended != nullptr) *ended = got == 0 || WSAGetLastError() != WSAETIMEDOUT;
      return bytes;
    }
  }
  // Whether the connection is still open, asked without waiting.
  bool stillOpen() {
    // Non-blocking for this one question. The peek leaves a waiting byte for a later readAll(),
    // "would block" means open but quiet, and 0 means closed. Blocking is restored afterwards, or
    // readAll() would return at once.
    u_long on = 1;
    ioctlsocket(socket_, FIONBIO, &on);
    char byte;
    const int got = recv(socket_, &byte, 1, MSG_PEEK);
    const bool open = got > 0 || (got == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK);
    u_long off = 0;
    ioctlsocket(socket_, FIONBIO, &off);
    return open;
  }

 private:
  SOCKET socket_;
  bool connected_ = false;
};

// A status of 0 means that no readable answer came, which is also what get() returns when it could
// not connect.
struct Answer {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// The first answer in `raw`; what follows it (by its Content-Length) is left in `rest`.
Answer parseAnswer(const std::string& raw, std::string* rest = nullptr) {
  Answer answer;
  const std::size_t end = raw.find("\r\n\r\n");
  // Twelve characters are the shortest start that holds a status: in "HTTP/1.1 200" the number
  // stands at 9 to 11. On this early return `rest` is left as it was.
  if (end == std::string::npos || raw.size() < 12) return answer;
  answer.status = std::stoi(raw.substr(9, 3));
  std::size_t at = raw.find("\r\n") + 2;
  // The last header line ends where the blank line's "\r\n\r\n" begins, so `at` then becomes end +
  // 2 and the loop stops. A line without ": " is passed over.
  while (at < end) {
    const std::size_t lineEnd = raw.find("\r\n", at);
    const std::string line = raw.substr(at, lineEnd - at);
    const std::size_t colon = line.find(": ");
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (colon != std::string::npos) answer.headers[name] = line.substr(colon + 2);
    at = lineEnd + 2;
  }
  // Without `rest` the body is everything after the head, so surplus bytes show in a comparison.
  // With it, Content-Length cuts the body, but never past what arrived. An answer to HEAD must not
  // be split this way: its length would swallow the answer that follows.
  std::size_t length = raw.size() - end - 4;
  if (rest != nullptr && answer.headers.count("content-length") != 0) {
    length = std::min<std::size_t>(length, std::stoul(answer.headers["content-length"]));
    *rest = raw.substr(end + 4 + length);
  }
  answer.body = raw.substr(end + 4, length);
  return answer;
}

// One connection for one request. HTTP/1.0 makes the server close after its answer, which is what
// ends readAll().
Answer get(const std::string& path, int family = AF_INET, const std::string& method = "GET") {
  Client client(family);
  if (!client.connected()) return {};
  client.send(method + " " + path + " HTTP/1.0\r\nHost: localhost\r\n\r\n");
  return parseAnswer(client.readAll());
}

// Gives an empty text for a start that worked. Another kind of exception comes back with a prefix,
// so it cannot pass for the refusal a test expects.
std::string refusalOf(CalendarServer& server) {
  try {
    server.start();
  } catch (const Refusal& refusal) {
    return refusal.what();
  } catch (const std::exception& error) {
    return std::string("not a refusal: ") + error.what();
  }
  return "";
}

// A socket that holds loopback port 80 of `family` while it lives.
class PortHolder {
 public:
  // Takes the port as another program would, listening on it. If it cannot, held() is false and
  // nothing is thrown. IPV6_V6ONLY has to be set before the bind to have effect.
  explicit PortHolder(int family) : socket_(socket(family, SOCK_STREAM, IPPROTO_TCP)) {
    if (family == AF_INET6) {
      const DWORD on = 1;
      setsockopt(socket_, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&on), sizeof on);
    }
    sockaddr_storage address;
    const int length = loopbackAddress(family, address);
    held_ = bind(socket_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            listen(socket_, 16) == 0;
  }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  ~PortHolder() { closesocket(socket_); }
  bool held() const { return held_; }

 private:
  SOCKET socket_;
  bool held_ = false;
};

// A server that is stopped when the test ends, whatever happened.
struct Running {
  explicit Running(LoopbackServerSettings settings = {}) : server(makeLoopbackServer(settings)) {}
  // Runs also when a failed ASSERT leaves the test early, so the next test finds port 80 free.
  ~Running() { server->stop(); }
  std::unique_ptr<CalendarServer> server;
};

constexpr std::string_view calendar =
    "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<weeklyevents>\n</weeklyevents>\n";

// A calendar of `size` bytes, its events numbered so that a mixed answer would show.
std::string largeCalendar(std::size_t size, char mark = 'a') {
  std::string text = "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<weeklyevents>\n";
  // The numbers make each event differ from the next, and the mark tells two calendars apart. The
  // last resize brings the text to exactly `size` bytes, by adding newlines or by cutting its end,
  // so the result is meant for comparing as bytes.
  for (int number = 0; text.size() + 40 < size; ++number) {
    text += "<event><title>" + std::string(1, mark) + std::to_string(number) + "</title></event>\n";
  }
  text += "</weeklyevents>\n";
  text.resize(size, '\n');
  return text;
}

TEST(LoopbackServer, ServesTheCalendarTheReasonsAndNothingElse) {
  Running running;
  CalendarServer& server = *running.server;
  EXPECT_EQ(server.facts().pid, std::nullopt);
  // Publishing works before the server runs. It returns the problem, if there was one, so
  // std::nullopt is success.
  ASSERT_EQ(server.publishCalendar(calendar), std::nullopt);
  ASSERT_EQ(server.publishPage("<p>status</p>", std::string_view("<svg/>")), std::nullopt);
  server.start();
  server.start();  // a second start changes nothing
  EXPECT_EQ(server.facts().pid, static_cast<long long>(GetCurrentProcessId()));
  EXPECT_EQ(server.facts().problem, "");

  Answer served = get("/ffcal_week_this.xml");
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, calendar);
  EXPECT_EQ(served.headers["content-length"], std::to_string(calendar.size()));
  EXPECT_EQ(served.headers["content-type"], "text/xml");
  EXPECT_EQ(served.headers["cache-control"], "no-store");
  EXPECT_EQ(served.headers["x-content-type-options"], "nosniff");
  EXPECT_EQ(served.headers["content-security-policy"],
            "default-src 'none'; img-src 'self'; style-src 'unsafe-inline'");
  if (hasIpv6Loopback()) {
    EXPECT_EQ(get("/ffcal_week_this.xml", AF_INET6).body, calendar);
  } else {
    std::printf("no IPv6 on loopback here: [::1] not asked\n");
  }

  Answer page = get("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "<p>status</p>");
  EXPECT_EQ(page.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_EQ(get("/week.svg").headers["content-type"], "image/svg+xml");
  EXPECT_EQ(get("/week.svg").body, "<svg/>");

  // Near misses of the served names: a longer name, a trailing slash, another case, another
  // folder. Paths are matched exactly and with regard to case.
  for (const char* other :
       {"/ffcal_week_this.xmlx", "/ffcal_week_this.xml/", "/FFCAL_WEEK_THIS.XML",
        "/other/ffcal_week_this.xml", "/status.html", "/unavailable.txt", "/nginx.conf", "/www/"}) {
    Answer answer = get(other);
    EXPECT_EQ(answer.status, 404) << other;
    EXPECT_EQ(answer.headers["cache-control"], "no-store") << other;
  }
  // A path that climbs above the root is malformed, 400, and not merely unknown. The one two lines
  // down stays inside: "/a/.." cancels out, the query is ignored, and the calendar is served.
  EXPECT_EQ(get("/../settings.json").status, 400);
  EXPECT_EQ(get("/ffcal_week_this.xml", AF_INET, "POST").status, 405);
  EXPECT_EQ(get("/a/../ffcal_week_this.xml?now=1").body, calendar);

  // HEAD gives the length that GET would, with no body after it.
  Answer head = get("/ffcal_week_this.xml", AF_INET, "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-length"], std::to_string(calendar.size()));
  EXPECT_EQ(head.body, "");

  // Withdrawn: 503 with the reason in one line.
  ASSERT_EQ(server.withdrawCalendar("the feed answered\nHTTP 500"), std::nullopt);
  Answer withdrawn = get("/ffcal_week_this.xml");
  EXPECT_EQ(withdrawn.status, 503);
  // The newline inside the reason became a space and one newline was added at the end, so the body
  // is a single line whatever the reason held.
  EXPECT_EQ(withdrawn.body, "the feed answered HTTP 500\n");
  EXPECT_EQ(withdrawn.headers["content-type"], "text/plain; charset=utf-8");
  EXPECT_EQ(withdrawn.headers["cache-control"], "no-store");

  // Published again, and the picture taken away.
  ASSERT_EQ(server.publishCalendar(calendar), std::nullopt);
  EXPECT_EQ(get("/ffcal_week_this.xml").body, calendar);
  // Publishing a page without a picture removes the earlier picture too, so the old one is not
  // served beside the new page.
  ASSERT_EQ(server.publishPage("<p>again</p>", std::nullopt), std::nullopt);
  EXPECT_EQ(get("/").body, "<p>again</p>");
  EXPECT_EQ(get("/week.svg").status, 404);

  server.stop();
  EXPECT_EQ(server.facts().pid, std::nullopt);
  {
    // In a block of its own, so the port is given back before the server starts again below.
    PortHolder after(AF_INET);
    EXPECT_TRUE(after.held()) << "port 80 is free once the server stopped";
  }
  // Started again at once, though the connections it served are still closing.
  server.start();
  // What was published outlives a stop: the calendar is served again without being published anew.
  EXPECT_EQ(get("/ffcal_week_this.xml").body, calendar);
}

TEST(LoopbackServer, BeforeAnythingIsPublishedTheCalendarIsTheFixedReason) {
  Running running;
  running.server->start();
  Answer answer = get("/ffcal_week_this.xml");
  EXPECT_EQ(answer.status, 503);
  EXPECT_EQ(answer.body, std::string(fixedUnavailableReason) + "\n");
  EXPECT_EQ(get("/").status, 404);
}

TEST(LoopbackServer, Http10ClosesAndHttp11KeepsTheConnection) {
  Running running;
  ASSERT_EQ(running.server->publishCalendar(calendar), std::nullopt);
  ASSERT_EQ(running.server->publishPage("<p>page</p>", std::string_view("<svg/>")), std::nullopt);
  running.server->start();

  {
    // Sent a few bytes at a time, as a slow client does.
    Client client;
    const std::string request = "GET /ffcal_week_this.xml HTTP/1.0\r\n\r\n";
    // The request is 37 bytes, so it goes in eight pieces, the last of two bytes. The closing
    // "\r\n\r\n" is thus split between the seventh and the eighth, and the server has to find it
    // across reads.
    for (std::size_t at = 0; at < request.size(); at += 5) {
      client.send(std::string_view(request).substr(at, 5));
      std::this_thread::sleep_for(2ms);
    }
    bool ended = false;
    const std::string raw = client.readAll(&ended);
    EXPECT_TRUE(ended) << "an HTTP/1.0 answer ends with the close";
    Answer answer = parseAnswer(raw);
    EXPECT_EQ(answer.body, calendar);
    EXPECT_EQ(answer.headers["connection"], "close");
  }
  {
    // Two requests at once on one connection, then a third after the answers.
    Client client;
    // The three requests leave in one send, and the answers must come back in the same order.
    // "Connection: close" on the last makes the server close, so readAll() ends without waiting
    // for an idle limit.
    client.send(
        "GET /week.svg HTTP/1.1\r\nHost: localhost\r\n\r\n"
        "HEAD /ffcal_week_this.xml HTTP/1.1\r\nHost: localhost\r\n\r\n"
        "GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    bool ended = false;
    std::string rest;
    const std::string raw = client.readAll(&ended);
    EXPECT_TRUE(ended);
    // Cuts the first answer off by its Content-Length; the other two are left in `rest`.
    Answer first = parseAnswer(raw, &rest);
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, "<svg/>");
    EXPECT_EQ(first.headers["connection"], "keep-alive");
    // A HEAD answer has a length and no body: the next answer follows its head at once.
    const std::size_t headEnd = rest.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos);
    Answer second = parseAnswer(rest.substr(0, headEnd + 4));
    EXPECT_EQ(second.headers["content-length"], std::to_string(calendar.size()));
    Answer third = parseAnswer(rest.substr(headEnd + 4));
    EXPECT_EQ(third.body, "<p>page</p>");
    EXPECT_EQ(third.headers["connection"], "close");
  }
}

TEST(LoopbackServer, RequestsItCannotReadAreAnsweredAndClosed) {
  Running running;
  running.server->start();
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  // The status tells why a request was turned down: 400 for what is not valid HTTP, 505 for a
  // version not spoken, 431 for a head too long (9000 bytes of filler against 8192), 405 for the
  // method.
  const Case cases[] = {
      {"not HTTP", "HELLO\r\n\r\n", 400},
      {"HTTP/1.1 without Host", "GET / HTTP/1.1\r\n\r\n", 400},
      {"HTTP/2.0", "GET / HTTP/2.0\r\n\r\n", 505},
      {"a head over 8 KiB", "GET / HTTP/1.0\r\nX-Fill: " + std::string(9000, 'f') + "\r\n\r\n",
       431},
      {"a body sent to a method not served",
       "POST /ffcal_week_this.xml HTTP/1.1\r\nHost: l\r\nContent-Length: 5\r\n\r\nhello", 405},
  };
  for (const Case& c : cases) {
    Client client;
    client.send(c.request);
    bool ended = false;
    Answer answer = parseAnswer(client.readAll(&ended));
    EXPECT_EQ(answer.status, c.status) << c.name;
    // The connection is closed even where HTTP/1.1 would keep it, because after a request that was
    // turned down the start of the next one is uncertain.
    EXPECT_EQ(answer.headers["connection"], "close") << c.name;
    EXPECT_EQ(answer.headers["cache-control"], "no-store") << c.name;
    EXPECT_TRUE(ended) << c.name;
  }
  // Bytes no HTTP client sends (NUL, bytes above ASCII), then more of them after the answer.
  Client client;
  // The length is given because the text starts with a NUL, where a plain C string would end:
  // three odd bytes, " GET" and two line ends make 11.
  client.send(std::string("\0\xff\xfe GET\r\n\r\n", 11));
  // Closing a socket with input still unread can reset the connection and discard an answer on its
  // way. These bytes check that the 400 arrives all the same.
  client.send(std::string(20'000, '\0'));
  bool ended = false;
  EXPECT_EQ(parseAnswer(client.readAll(&ended)).status, 400);
  EXPECT_TRUE(ended);
  EXPECT_EQ(get("/").status, 404) << "the server still answers";
}

TEST(LoopbackServer, ASlowOrSilentClientIsClosedAndHoldsUpNoOne) {
  LoopbackServerSettings settings;
  // Short limits, so that the test need not wait for the server's usual ones.
  settings.headLimit = 300ms;
  settings.sendLimit = 300ms;
  Running running(settings);
  const std::string big = largeCalendar(32u << 20);
  ASSERT_EQ(running.server->publishCalendar(big), std::nullopt);
  running.server->start();

  Client silent;
  Client slow;
  slow.send("GET /ffcal_week_this.xml HTTP/1.1\r\nHost: loc");
  Client kept;
  kept.send("GET / HTTP/1.1\r\nHost: l\r\n\r\n");
  // Asks for 32 MiB and reads none of it: more than loopback's buffers hold.
  Client stalled;
  stalled.send("GET /ffcal_week_this.xml HTTP/1.0\r\n\r\n");
  // Long enough for the server to take the four connections, and shorter than the 300 ms limits,
  // so they are still open when the next request comes.
  std::this_thread::sleep_for(100ms);

  const Answer served = get("/ffcal_week_this.xml");
  EXPECT_EQ(served.body.size(), big.size());
  EXPECT_TRUE(served.body == big);

  // Neither client sent a complete head, so there was no request to answer: they see a close and
  // no bytes.
  for (Client* client : {&silent, &slow}) {
    bool ended = false;
    EXPECT_EQ(client->readAll(&ended), "") << "closed without an answer";
    EXPECT_TRUE(ended);
  }
  // Kept after its answer, then closed once it asked nothing more.
  bool ended = false;
  std::string rest;
  const Answer answer = parseAnswer(kept.readAll(&ended), &rest);
  // No page was published, so the answer is 404; what matters is that nothing follows it before
  // the close.
  EXPECT_EQ(answer.status, 404);
  EXPECT_EQ(rest, "");
  EXPECT_TRUE(ended);

  // Nothing may be read from `stalled` before this wait is over, since reading would let the
  // server go on sending. After 1 s the 300 ms limit has long passed, and what can still be read
  // is what the buffers held.
  std::this_thread::sleep_for(1s);
  const std::string part = stalled.readAll(&ended);
  EXPECT_TRUE(ended);
  EXPECT_LT(part.size(), big.size()) << "an answer nobody reads is given up";
}

TEST(LoopbackServer, TheConnectionThatWaitedLongestIsDroppedForANewOne) {
  LoopbackServerSettings settings;
  // Four connections fill the server, so the request after them has to displace one.
  settings.connectionLimit = 4;
  Running running(settings);
  ASSERT_EQ(running.server->publishCalendar(calendar), std::nullopt);
  running.server->start();
  std::vector<Client> waiting;
  for (int number = 0; number < 4; ++number) {
    waiting.emplace_back();
    ASSERT_TRUE(waiting.back().connected());
    // Each is taken before the next comes, so their order is the server's too.
    std::this_thread::sleep_for(50ms);
  }
  // A fifth: it is answered, and the first one is dropped for it.
  EXPECT_EQ(get("/ffcal_week_this.xml").body, calendar);
  bool ended = false;
  // The dropped client had sent nothing and gets no answer, just the close.
  EXPECT_EQ(waiting[0].readAll(&ended), "");
  EXPECT_TRUE(ended);
  for (std::size_t number = 1; number < waiting.size(); ++number) {
    EXPECT_TRUE(waiting[number].stillOpen()) << number;
  }
}

TEST(LoopbackServer, AnAnswerIsTheOldDocumentOrTheNewNeverAPart) {
  Running running;
  // The two differ in length and in the mark of their events, so a body joined from both, or cut
  // short, equals neither.
  const std::string first = largeCalendar(512 * 1024, 'a');
  const std::string second = largeCalendar(768 * 1024, 'b');
  ASSERT_EQ(running.server->publishCalendar(first), std::nullopt);
  running.server->start();
  std::atomic<bool> done{false};
  // Plain integers suffice: the thread alone changes them, and they are read after the join.
  // `done` is used by both threads at once and is therefore atomic.
  int mixed = 0, answered = 0, firsts = 0;
  std::thread terminal([&] {
    // At least 20 answers are asked for, even if the swaps finish before a slow machine has got
    // that far.
    while (!done.load() || answered < 20) {
      const Answer answer = get("/ffcal_week_this.xml");
      ++answered;
      if (answer.body == first) {
        ++firsts;
      } else if (answer.body != second) {
        ++mixed;
      }
    }
  });
  for (int swap = 0; swap < 200; ++swap) {
    // Starts with the second, as the first is already published, so every round really changes the
    // document.
    ASSERT_EQ(running.server->publishCalendar(swap % 2 ? first : second), std::nullopt);
    std::this_thread::sleep_for(1ms);
  }
  done = true;
  terminal.join();
  EXPECT_EQ(mixed, 0) << "of " << answered << " answers";
  std::printf("%d answers during 200 swaps, %d of the first document\n", answered, firsts);
}

TEST(LoopbackServer, RefusesWhenPort80IsTaken) {
  for (const int family : {AF_INET, AF_INET6}) {
    if (family == AF_INET6 && !hasIpv6Loopback()) continue;
    const std::string where = family == AF_INET ? "127.0.0.1" : "[::1]";
    // Made before the port is taken: building the server does not need the port, starting it does.
    Running running;
    {
      PortHolder holder(family);
      ASSERT_TRUE(holder.held());
      const std::string refusal = refusalOf(*running.server);
      const std::string expected = "port 80 on " + where + " is already taken by another program";
      // Just the beginning is compared, since the name of the program that holds the port follows
      // only where the system tells it.
      EXPECT_EQ(refusal.substr(0, expected.size()), expected);
      EXPECT_EQ(refusal.find('\n'), std::string::npos);
      // The program, when Windows (here Wine) names it: this test's own process.
      if (refusal.size() > expected.size()) {
        // When there is more, it has the form " (name number)", and the number is the process id
        // of the holder.
        EXPECT_EQ(refusal.substr(expected.size(), 2), " (") << refusal;
        EXPECT_TRUE(refusal.ends_with(" " + std::to_string(GetCurrentProcessId()) + ")"))
            << refusal;
      }
      std::printf("refused: %s\n", refusal.c_str());
      EXPECT_EQ(running.server->facts().pid, std::nullopt);
      // Nothing was left bound on the other address.
      EXPECT_TRUE(PortHolder(family == AF_INET ? AF_INET6 : AF_INET).held() || !hasIpv6Loopback());
    }
    // Once the port is free the same server starts.
    EXPECT_EQ(refusalOf(*running.server), "");
    // 503 and not 200, because no calendar was published; that there is an answer shows that the
    // server runs.
    EXPECT_EQ(get("/ffcal_week_this.xml").status, 503);
  }
}

TEST(LoopbackServer, AThousandIdleConnectionsDelayNoRequest) {
  // Time enough to open them all before the first is closed as idle.
  LoopbackServerSettings settings;
  // Opening a thousand connections takes time, and `headLimit` is what closes clients whose
  // request is not complete. `connectionLimit` is left at its default, which has to leave room for
  // 1000 idle clients and the request beside them.
  settings.headLimit = 120s;
  Running running(settings);
  const std::string big = largeCalendar(8u << 20);
  ASSERT_EQ(running.server->publishCalendar(big), std::nullopt);
  running.server->start();

  // Checks the answer as well as timing it. The times are printed and not tested, since they
  // depend on the machine.
  const auto timedGet = [&] {
    const Clock::time_point start = Clock::now();
    const Answer answer = get("/ffcal_week_this.xml");
    const double taken = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(answer.body == big);
    return taken;
  };
  const double alone = timedGet();

  // Half send nothing, half a request line without its end.
  constexpr int idleCount = 1000;
  std::vector<Client> idle;
  // Room for all of them at once, so no open client is moved while the vector fills.
  idle.reserve(idleCount);
  for (int number = 0; number < idleCount; ++number) {
    idle.emplace_back();
    ASSERT_TRUE(idle.back().connected()) << number;
    if (number % 2 != 0) idle.back().send("GET /ffcal_week_this.xml HTTP/1.1\r\nHost: loc");
  }
  const double beside = timedGet();
  int open = 0;
  // Asked without waiting, so a thousand checks take little time. One dropped connection makes the
  // count differ from 1000.
  for (Client& client : idle) open += client.stillOpen() ? 1 : 0;
  EXPECT_EQ(open, idleCount) << "the idle connections are held, not dropped";
  std::printf("one GET of an 8 MiB calendar: %.1f ms alone, %.1f ms beside %d idle connections\n",
              alone, beside, open);
}

}  // namespace
}  // namespace quillon::relay
