// The Linux fetch against small feeds of the test's own: plain HTTP on 127.0.0.1 at a port the
// system picks, and HTTPS with certificates made here, each server answering in a thread.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

std::string gzipped(const std::string& data) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&stream, data.size()), '\0');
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

// One accepted connection: the request head it sent, and a way to answer.
class Connection {
 public:
  Connection(int socket, SSL* tls) : socket_(socket), tls_(tls) {}

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const long sent = tls_ != nullptr
                            ? SSL_write(tls_, bytes.data(), static_cast<int>(bytes.size()))
                            : ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // Reads up to the end of the request's head; false when the client hung up before it.
  bool readRequest() {
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      const long got = tls_ != nullptr ? SSL_read(tls_, buffer, sizeof buffer)
                                       : ::recv(socket_, buffer, sizeof buffer, 0);
      if (got <= 0) return false;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
  }

  std::string request;

 private:
  int socket_;
  SSL* tls_;
};

using Answering = std::function<void(Connection&, const std::atomic<bool>& stopping)>;

Answering sendOnly(std::string bytes) {
  return [bytes](Connection& connection, const std::atomic<bool>&) { connection.send(bytes); };
}

// A feed on 127.0.0.1: every connection's request is kept and answered by `answering`, then
// the connection is closed. With `tls` it speaks HTTPS and keeps the name the client asked for.
class TestFeed {
 public:
  explicit TestFeed(Answering answering, SSL_CTX* tls = nullptr)
      : answering_(std::move(answering)), tls_(tls) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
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
    ::close(listener_);
  }

  int port() const { return port_; }
  std::vector<std::string> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  std::vector<std::string> serverNames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return serverNames_;
  }

 private:
  void serve() {
    while (!stopping_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (::poll(&waiting, 1, 20) <= 0) continue;
      const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (socket < 0) continue;
      timeval patience{5, 0};
      ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
      ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
      SSL* tls = nullptr;
      if (tls_ != nullptr) {
        tls = SSL_new(tls_);
        SSL_set_fd(tls, socket);
        if (SSL_accept(tls) != 1) {  // a client that refused the certificate, say
          SSL_free(tls);
          ::close(socket);
          ERR_clear_error();
          continue;
        }
        const char* name = SSL_get_servername(tls, TLSEXT_NAMETYPE_host_name);
        std::lock_guard<std::mutex> lock(mutex_);
        serverNames_.emplace_back(name != nullptr ? name : "");
      }
      Connection connection(socket, tls);
      if (connection.readRequest()) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          requests_.push_back(connection.request);
        }
        answering_(connection, stopping_);
      }
      if (tls != nullptr) {
        SSL_shutdown(tls);
        SSL_free(tls);
        ERR_clear_error();
      }
      ::close(socket);
    }
  }

  Answering answering_;
  SSL_CTX* tls_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_, serverNames_;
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

// The proxy settings of the environment, kept away from the tests (curl honours them) and put
// back after.
class Fetch : public ::testing::Test {
 protected:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);  // a server writing to a client that hung up
    for (const char* name : proxyNames) {
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    for (const char* name : proxyNames) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  static constexpr const char* proxyNames[] = {
      "http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"};
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(Fetch, AsksOnceWithItsOwnHeaders) {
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
  EXPECT_NE(request.find("\r\nUser-Agent: calendar-relay/test\r\n"), std::string::npos);
  // gzip is asked for by the relay alone, which decodes it itself.
  const std::size_t encoding = request.find("Accept-Encoding:");
  ASSERT_NE(encoding, std::string::npos);
  EXPECT_EQ(request.find("Accept-Encoding:", encoding + 1), std::string::npos) << request;
  EXPECT_NE(request.find("\r\nAccept-Encoding: gzip\r\n"), std::string::npos) << request;
}

TEST_F(Fetch, EachAnswerGivesItsBodyOrItsReason) {
  const std::string gz = gzipped(week);
  const struct {
    const char* what;
    std::string sent;
    std::optional<std::string> body;  // when it succeeds
    std::string reason;  // the whole reason, or the words it must hold when it ends in '*'
    int status;
  } cases[] = {
      {"gzip", answer("200 OK", gz, "Content-Encoding: gzip\r\n"), week, "", 200},
      {"x-gzip", answer("200 OK", gz, "Content-Encoding: X-GZIP\r\n"), week, "", 200},
      {"gzip left undecoded by the client", answer("200 OK", gz), gz, "", 200},
      {"close-delimited", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + week, week, "", 200},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n" + week.substr(0, 16) + "\r\n" +
           hex(week.size() - 16) + "\r\n" + week.substr(16) + "\r\n0\r\n\r\n",
       week, "", 200},
      {"a 100 Continue first", "HTTP/1.1 100 Continue\r\n\r\n" + answer("200 OK", week), week, "",
       200},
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
      {"chunked and cut", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n400\r\n" + week,
       std::nullopt, "the feed's answer ended before its end (a cut body)", 200},
      {"announced larger than the limit",
       "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(mebibytes8 + 1) + "\r\n\r\n" + week,
       std::nullopt, "the feed announces an answer larger than 8 MiB", 200},
      {"not HTTP", "garbage here\r\nnot a status line\r\n\r\n" + week, std::nullopt,
       "the feed's answer is not HTTP (*", 0},
      {"nothing at all", "", std::nullopt,
       "the feed's answer is not HTTP (the connection ended before an answer)", 0},
  };
  for (const auto& c : cases) {
    TestFeed feed(sendOnly(c.sent));
    const FetchOutcome outcome = fetchFrom(feed);
    SCOPED_TRACE(c.what);
    if (c.reason.empty()) {
      ASSERT_TRUE(outcome.body.has_value()) << outcome.reason;
      EXPECT_EQ(outcome.body, c.body);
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

TEST_F(Fetch, KeepsRetryAfterOfAFailedStatus) {
  TestFeed busy(sendOnly(answer("429 Too Many Requests", "", "Retry-After:  4 \r\n")));
  const FetchOutcome outcome = fetchFrom(busy);
  EXPECT_EQ(outcome.reason, "the feed answered HTTP 429");
  EXPECT_EQ(outcome.retryAfter, "4");
  TestFeed plain(sendOnly(answer("500 Internal Server Error", "")));
  EXPECT_EQ(fetchFrom(plain).retryAfter, std::nullopt);
}

TEST_F(Fetch, NeverFollowsARedirectAndHidesItsQuery) {
  const std::string tail =
      "; redirects are not followed: give that address as --upstream if "
      "you trust it";
  const struct {
    const char* what;
    std::string headers;
    std::string shown;  // where the reason says it pointed; "self" for this feed
  } cases[] = {
      {"elsewhere", "Location: https://elsewhere.example:8443/next/week.xml?key=secret#part\r\n",
       "https://elsewhere.example:8443/next/week.xml"},
      {"a default port", "Location: https://user:pass@elsewhere.example:443/w.xml?k=1\r\n",
       "https://elsewhere.example/w.xml"},
      {"relative", "Location: /moved.xml?key=secret\r\n", "self/moved.xml"},
      {"an IPv6 host", "Location: http://[2001:db8::1]:8080/w.xml?k\r\n",
       "http://[2001:db8::1]:8080/w.xml"},
      {"no Location", "", "(no Location)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestFeed feed(sendOnly(answer("302 Found", "", c.headers)));
    const FetchOutcome outcome = fetchFrom(feed);
    std::string shown = c.shown;
    if (shown.rfind("self", 0) == 0) {
      shown.replace(0, 4, "http://127.0.0.1:" + std::to_string(feed.port()));
    }
    EXPECT_EQ(outcome.reason, "the feed redirected (HTTP 302) to " + shown + tail);
    EXPECT_EQ(outcome.reason.find("secret"), std::string::npos);
    EXPECT_EQ(outcome.reason.find("pass"), std::string::npos);
    EXPECT_EQ(outcome.status, 302);
    EXPECT_FALSE(outcome.body.has_value());
    EXPECT_EQ(feed.requests().size(), 1u);
  }
}

// Sends `chunk` until the client hangs up (or the test ends).
Answering endless(std::string head, std::string chunk, std::chrono::milliseconds pause) {
  return [head, chunk, pause](Connection& connection, const std::atomic<bool>& stopping) {
    if (!connection.send(head)) return;
    while (!stopping && connection.send(chunk)) std::this_thread::sleep_for(pause);
  };
}

TEST_F(Fetch, StopsReadingAtTheLimit) {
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

TEST_F(Fetch, EndsAFeedThatTricklesAtTheWholeLimit) {
  TestFeed feed(endless("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n", "<",
                        std::chrono::milliseconds(20)));
  FetchRequest request = requestFor(feedAt("http", "127.0.0.1", feed.port(), "/week.xml"));
  request.wholeLimit = std::chrono::milliseconds(500);
  const FetchOutcome outcome = makeFeedFetcher()->fetch(request);
  EXPECT_FALSE(outcome.body.has_value());
  EXPECT_EQ(outcome.reason, "the feed's answer did not come whole within 0.5 s");
}

TEST_F(Fetch, SaysWhyThereWasNoConnection) {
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

TEST_F(Fetch, GoesThroughTheProxyTheEnvironmentNames) {
  TestFeed proxy(sendOnly(answer("200 OK", week)));
  ::setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
  const FetchOutcome outcome = makeFeedFetcher()->fetch(
      requestFor(feedAt("http", "calendar-feed.invalid", 8080, "/week.xml?key=1")));
  ASSERT_TRUE(outcome.body.has_value()) << outcome.reason;
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].rfind("GET http://calendar-feed.invalid:8080/week.xml?key=1 ", 0),
            0u)
      << proxy.requests()[0];

  // A host no_proxy names is asked directly.
  TestFeed direct(sendOnly(answer("200 OK", week)));
  ::setenv("no_proxy", "127.0.0.1", 1);
  EXPECT_TRUE(fetchFrom(direct).body.has_value());
  EXPECT_EQ(direct.requests().size(), 1u);
  EXPECT_EQ(proxy.requests().size(), 1u);
}

// A temporary folder with a CA, a certificate it signed for "localhost", and a CA of no
// relation to it, made with the openssl command.
class Certificates {
 public:
  Certificates() {
    char pattern[] = "/tmp/relay-fetch-test-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    std::ofstream(folder_ / "leaf.ext") << "subjectAltName=DNS:localhost\n"
                                           "basicConstraints=CA:FALSE\n"
                                           "extendedKeyUsage=serverAuth\n";
    for (const char* name : {"ca", "other"}) {
      run("req -x509" + ec + " -days 2 -subj /CN=relay-test-" + name + " -keyout " + path(name) +
          ".key -out " + path(name) + ".crt");
    }
    run("req -new" + ec + " -subj /CN=localhost -keyout " + path("leaf") + ".key -out " +
        path("leaf") + ".csr");
    run("x509 -req -days 2 -in " + path("leaf") + ".csr -CA " + path("ca") + ".crt -CAkey " +
        path("ca") + ".key -CAcreateserial -extfile " + path("leaf") + ".ext -out " + path("leaf") +
        ".crt");
  }
  Certificates(const Certificates&) = delete;
  Certificates& operator=(const Certificates&) = delete;
  ~Certificates() { std::filesystem::remove_all(folder_); }

  std::string path(const std::string& name) const { return (folder_ / name).string(); }
  std::string text(const std::string& file) const {
    std::ifstream in(folder_ / file);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

 private:
  void run(const std::string& arguments) {
    const std::string command = "openssl " + arguments + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  std::filesystem::path folder_;
};

class FetchOverTls : public Fetch {
 protected:
  static void SetUpTestSuite() { certificates_ = new Certificates; }
  static void TearDownTestSuite() {
    delete certificates_;
    certificates_ = nullptr;
  }
  void SetUp() override {
    Fetch::SetUp();
    context_ = SSL_CTX_new(TLS_server_method());
    ASSERT_NE(context_, nullptr);
    ASSERT_EQ(SSL_CTX_use_certificate_chain_file(context_, certificates_->path("leaf.crt").c_str()),
              1);
    ASSERT_EQ(SSL_CTX_use_PrivateKey_file(context_, certificates_->path("leaf.key").c_str(),
                                          SSL_FILETYPE_PEM),
              1);
  }
  void TearDown() override {
    SSL_CTX_free(context_);
    Fetch::TearDown();
  }

  FetchOutcome fetchOver(const TestFeed& feed, const std::string& host,
                         std::optional<std::string> ca) {
    FetchRequest request = requestFor(feedAt("https", host, feed.port(), "/week.xml"));
    request.caCertificates = std::move(ca);
    return makeFeedFetcher()->fetch(request);
  }

  static Certificates* certificates_;
  SSL_CTX* context_ = nullptr;
};
Certificates* FetchOverTls::certificates_ = nullptr;

TEST_F(FetchOverTls, TrustsTheGivenCaAndNamesTheHost) {
  TestFeed feed(sendOnly(answer("200 OK", week)), context_);
  const FetchOutcome outcome = fetchOver(feed, "localhost", certificates_->text("ca.crt"));
  ASSERT_TRUE(outcome.body.has_value()) << outcome.reason;
  EXPECT_EQ(*outcome.body, week);
  EXPECT_EQ(feed.serverNames(), std::vector<std::string>{"localhost"});
}

TEST_F(FetchOverTls, RefusesACertificateItCannotTrust) {
  const struct {
    const char* what;
    std::string host;
    std::optional<std::string> ca;
    std::string reason;
  } cases[] = {
      {"another CA", "localhost", certificates_->text("other.crt"),
       "the feed's certificate is not trusted (unable to get local issuer certificate)"},
      {"the system's store", "localhost", std::nullopt,
       "the feed's certificate is not trusted (unable to get local issuer certificate)"},
      {"another name", "127.0.0.1", certificates_->text("ca.crt"),
       "the feed's certificate is not trusted (no alternative certificate subject name matches "
       "target host name '127.0.0.1')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestFeed feed(sendOnly(answer("200 OK", week)), context_);
    const FetchOutcome outcome = fetchOver(feed, c.host, c.ca);
    EXPECT_FALSE(outcome.body.has_value());
    EXPECT_EQ(outcome.reason, c.reason);
    EXPECT_TRUE(feed.requests().empty());  // nothing was asked of a feed not trusted
  }
}

TEST_F(FetchOverTls, ChecksTheTextOfACaFile) {
  const std::string ca = certificates_->text("ca.crt");
  EXPECT_EQ(caCertificatesProblem(ca), std::nullopt);
  EXPECT_EQ(caCertificatesProblem(ca + certificates_->text("other.crt")), std::nullopt);
  EXPECT_EQ(caCertificatesProblem("# our CA\n" + ca + certificates_->text("ca.key")), std::nullopt);
  for (const std::string& bad :
       {std::string(""), std::string("no PEM here\n"), certificates_->text("ca.key"),
        std::string("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n")}) {
    const std::optional<std::string> problem = caCertificatesProblem(bad);
    ASSERT_TRUE(problem.has_value()) << bad;
    EXPECT_EQ(problem->rfind("its certificates do not load (", 0), 0u) << *problem;
  }
}

}  // namespace
}  // namespace quillon::relay
