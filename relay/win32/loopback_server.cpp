#include "relay/win32/loopback_server.h"

// winsock2.h before windows.h.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "relay/http_answer.h"
#include "relay/http_request.h"
#include "relay/relay_errors.h"
#include "relay/win32/port_owner.h"

namespace quillon::relay {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// After an answer that ends with the close, what the client still sends (a body, a pipelined
// request) is read and dropped for a while, so the close does not reset the connection before
// the client has read the answer.
constexpr auto lingerLimit = seconds(2);
constexpr std::size_t lingerBytes = 64 * 1024;
constexpr std::size_t receiveChunk = 16 * 1024;
// How much of an answer one connection may write in a round of the loop, so a large calendar
// to one client does not hold up the others.
constexpr std::size_t sendBudget = 4 * 1024 * 1024;
// Connections taken from one listener in a round of the loop.
constexpr int acceptBudget = 256;
// The longest wait of the loop: it looks at its stop flag at least this often.
constexpr milliseconds longestWait(1000);
// The waits between tries to start the loop again, by how often it ended.
constexpr std::array<seconds, 5> retryWaits{seconds(1), seconds(2), seconds(5), seconds(10),
                                            seconds(30)};

std::string winsockError(int code) { return "Winsock error " + std::to_string(code); }

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A socket closed when it goes.
class Socket {
 public:
  Socket() = default;
  explicit Socket(SOCKET socket) : socket_(socket) {}
  Socket(Socket&& other) noexcept : socket_(std::exchange(other.socket_, INVALID_SOCKET)) {}
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) {
      close();
      socket_ = std::exchange(other.socket_, INVALID_SOCKET);
    }
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { close(); }

  explicit operator bool() const { return socket_ != INVALID_SOCKET; }
  SOCKET get() const { return socket_; }
  void close() {
    if (socket_ != INVALID_SOCKET) closesocket(std::exchange(socket_, INVALID_SOCKET));
  }

 private:
  SOCKET socket_ = INVALID_SOCKET;
};

// A socket no child process of the relay inherits (a reader would hold port 80 otherwise).
void keepFromChildren(SOCKET socket) {
  SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
}

Socket newSocket(int family, int type, int protocol) {
  SOCKET socket = WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET && WSAGetLastError() == WSAEINVAL) {
    // Windows before 7 SP1 knows no such flag.
    socket = WSASocketW(family, type, protocol, nullptr, 0, 0);
  }
  if (socket != INVALID_SOCKET) keepFromChildren(socket);
  return Socket(socket);
}

bool makeNonBlocking(SOCKET socket) {
  u_long on = 1;
  return ioctlsocket(socket, static_cast<long>(FIONBIO), &on) == 0;
}

struct Loopback {
  int family;
  const char* shown;
};
constexpr std::array<Loopback, 2> loopbacks{{{AF_INET, "127.0.0.1"}, {AF_INET6, "[::1]"}}};

// Binds `socket` to the loopback address of `family`, `port` (0: any); the Winsock error or 0.
int bindLoopback(SOCKET socket, int family, int port) {
  int result = 0;
  if (family == AF_INET6) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(static_cast<u_short>(port));
    address.sin6_addr = in6addr_loopback;
    result = bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    result = bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  return result == 0 ? 0 : WSAGetLastError();
}

// The listening sockets on 127.0.0.1 and [::1] (where the system has IPv6), non-blocking.
std::vector<Socket> openListeners(int port) {
  std::vector<Socket> listeners;
  const std::string portText = "port " + std::to_string(port);
  for (const Loopback& loopback : loopbacks) {
    const bool ipv6 = loopback.family == AF_INET6;
    Socket listener = newSocket(loopback.family, SOCK_STREAM, IPPROTO_TCP);
    if (!listener) {
      const int error = WSAGetLastError();
      if (ipv6 && (error == WSAEAFNOSUPPORT || error == WSAEPROTONOSUPPORT)) continue;
      throw Failure("no socket for " + portText + " on " + loopback.shown + ": " +
                    winsockError(error));
    }
    const DWORD on = 1;
    if (ipv6) {
      setsockopt(listener.get(), IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&on),
                 sizeof on);
    }
    // No SO_EXCLUSIVEADDRUSE: with it Windows keeps the port from a new listener until every
    // connection the old one accepted has finished closing (each HTTP/1.0 answer leaves one
    // closing), so a restart could be refused for minutes. Without SO_REUSEADDR, Windows
    // already keeps other accounts' sockets from binding beside it.
    if (const int error = bindLoopback(listener.get(), loopback.family, port); error != 0) {
      if (ipv6 && error == WSAEADDRNOTAVAIL) continue;  // no IPv6 on loopback here
      const std::optional<std::string> owner = loopbackPortOwner(loopback.family, port);
      const std::string where = portText + " on " + loopback.shown;
      if (error == WSAEADDRINUSE || (error == WSAEACCES && owner)) {
        throw Refusal(where + " is already taken by another program" +
                      (owner ? " (" + *owner + ")" : std::string()));
      }
      if (error == WSAEACCES) {
        throw Refusal(where +
                      " may not be used: Windows refused it (a port it keeps for itself? see "
                      "netsh interface ipv4 show excludedportrange protocol=tcp)");
      }
      throw Failure(where + " could not be bound: " + winsockError(error));
    }
    if (listen(listener.get(), SOMAXCONN) != 0 || !makeNonBlocking(listener.get())) {
      throw Failure(portText + " on " + loopback.shown +
                    " could not be listened on: " + winsockError(WSAGetLastError()));
    }
    listeners.push_back(std::move(listener));
  }
  return listeners;
}

enum class Phase {
  request,  // waiting for a request's head
  answer,   // writing the answer
  linger,   // answered and half closed: what the client still sends is dropped
};

struct Connection {
  Socket socket;
  Phase phase = Phase::request;
  HttpRequestReader reader;
  std::string input;  // received and not yet read (a pipelined request)
  HttpAnswer answer;
  std::size_t sent = 0;  // of the answer's head and body
  Clock::time_point deadline;
  Clock::time_point waitingSince;  // for a request, to drop the one that waited longest
  std::uint64_t order = 0;         // of acceptance, among those that began to wait together
  std::size_t lingered = 0;
  bool done = false;  // closed: dropped from the list at the end of the round
};

class LoopbackServer final : public CalendarServer {
 public:
  explicit LoopbackServer(LoopbackServerSettings settings) : settings_(settings) {
    WSADATA data{};
    winsockError_ = WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~LoopbackServer() override {
    try {
      stop();
    } catch (...) {
      // Dropped while the relay ends: the sockets close with the process.
    }
    if (winsockError_ == 0) WSACleanup();
  }

  void start() override {
    if (thread_.joinable()) return;
    if (winsockError_ != 0) {
      throw Failure("Winsock could not be started: " + winsockError(winsockError_));
    }
    launch();
    started_ = true;
  }

  void watch() override {
    if (!started_ || !ended_.load()) return;
    const Clock::time_point now = Clock::now();
    if (!retryAt_) {
      halt();
      const std::lock_guard<std::mutex> hold(factsMutex_);
      ++restarts_;
      retryAt_ = now;
    }
    if (now < *retryAt_) return;
    try {
      launch();
      retryAt_.reset();
      const std::lock_guard<std::mutex> hold(factsMutex_);
      problem_ = lastEnd_ + "; started again " + httpDate(nowSeconds());
    } catch (const std::exception& error) {
      const std::lock_guard<std::mutex> hold(factsMutex_);
      problem_ = std::string("the loopback server could not be started again: ") + error.what();
      const std::size_t attempt =
          std::min<std::size_t>(static_cast<std::size_t>(restarts_), retryWaits.size());
      retryAt_ = Clock::now() + retryWaits[attempt > 0 ? attempt - 1 : 0];
    }
  }

  void stop() override {
    started_ = false;
    retryAt_.reset();
    halt();
  }

  ServerFacts facts() const override {
    const std::lock_guard<std::mutex> hold(factsMutex_);
    ServerFacts facts;
    // It serves from the relay's own process.
    if (thread_.joinable() && !ended_.load()) facts.pid = GetCurrentProcessId();
    facts.restarts = restarts_;
    facts.problem = problem_;
    return facts;
  }

  std::optional<std::string> publishCalendar(std::string_view document) override {
    return attempt([&] {
      auto calendar = std::make_shared<const std::string>(document);
      const std::lock_guard<std::mutex> hold(documentsMutex_);
      documents_.calendar = std::move(calendar);
    });
  }

  std::optional<std::string> withdrawCalendar(std::string_view reason) override {
    // Without its own reason (no memory for it) the path gives the fixed one, never an older.
    std::shared_ptr<const std::string> body;
    attempt([&] { body = std::make_shared<const std::string>(unavailableBody(reason)); });
    const std::lock_guard<std::mutex> hold(documentsMutex_);
    documents_.calendar.reset();
    documents_.reason = std::move(body);
    return std::nullopt;
  }

  std::optional<std::string> publishPage(std::string_view html,
                                         std::optional<std::string_view> picture) override {
    return attempt([&] {
      auto page = std::make_shared<const std::string>(html);
      std::shared_ptr<const std::string> image;
      if (picture) image = std::make_shared<const std::string>(*picture);
      const std::lock_guard<std::mutex> hold(documentsMutex_);
      documents_.page = std::move(page);
      documents_.picture = std::move(image);
    });
  }

 private:
  template <typename Work>
  static std::optional<std::string> attempt(Work&& work) {
    try {
      work();
      return std::nullopt;
    } catch (const std::exception& error) {
      return std::string(error.what());
    }
  }

  // Binds the ports and starts the loop's thread.
  void launch() {
    std::vector<Socket> listeners = openListeners(settings_.port);
    Socket wake = newSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    int length = sizeof wakeAddress_;
    if (!wake || bindLoopback(wake.get(), AF_INET, 0) != 0 ||
        getsockname(wake.get(), reinterpret_cast<sockaddr*>(&wakeAddress_), &length) != 0 ||
        !makeNonBlocking(wake.get())) {
      throw Failure("the loopback server's own wake-up socket could not be made: " +
                    winsockError(WSAGetLastError()));
    }
    listeners_ = std::move(listeners);
    wake_ = std::move(wake);
    stopping_ = false;
    ended_ = false;
    try {
      thread_ = std::thread([this] { serve(); });
    } catch (const std::exception& error) {
      listeners_.clear();
      wake_.close();
      throw Failure(std::string("the loopback server's thread would not start: ") + error.what());
    }
  }

  // Ends the loop's thread and closes the ports.
  void halt() {
    if (thread_.joinable()) {
      stopping_ = true;
      const char byte = 0;
      sendto(wake_.get(), &byte, 1, 0, reinterpret_cast<const sockaddr*>(&wakeAddress_),
             sizeof wakeAddress_);
      thread_.join();
    }
    listeners_.clear();
    wake_.close();
  }

  ServedDocuments published() const {
    const std::lock_guard<std::mutex> hold(documentsMutex_);
    return documents_;
  }

  // The thread's whole life: nothing it meets ends the relay.
  void serve() noexcept {
    std::string why;
    try {
      loop();
      return;
    } catch (const std::exception& error) {
      why = error.what();
    } catch (...) {
      why = "an unknown error";
    }
    try {
      const std::lock_guard<std::mutex> hold(factsMutex_);
      lastEnd_ = problem_ = "the loopback server stopped: " + why;
    } catch (...) {
      // No memory for the reason: watch() starts it again all the same.
    }
    ended_ = true;
  }

  void loop() {
    std::vector<std::unique_ptr<Connection>> connections;
    std::vector<WSAPOLLFD> watched;
    std::uint64_t accepted = 0;
    while (!stopping_.load()) {
      watched.clear();
      watched.push_back(WSAPOLLFD{wake_.get(), POLLRDNORM, 0});
      for (const Socket& listener : listeners_) {
        watched.push_back(WSAPOLLFD{listener.get(), POLLRDNORM, 0});
      }
      Clock::time_point now = Clock::now();
      milliseconds wait = longestWait;
      for (const std::unique_ptr<Connection>& connection : connections) {
        const auto events =
            static_cast<SHORT>(connection->phase == Phase::answer ? POLLWRNORM : POLLRDNORM);
        watched.push_back(WSAPOLLFD{connection->socket.get(), events, 0});
        wait = std::min(wait, std::chrono::ceil<milliseconds>(connection->deadline - now));
      }
      wait = std::max(wait, milliseconds(0));
      if (WSAPoll(watched.data(), static_cast<ULONG>(watched.size()),
                  static_cast<INT>(wait.count())) == SOCKET_ERROR) {
        const int error = WSAGetLastError();
        if (error != WSAEINTR && error != WSAEWOULDBLOCK) {
          throw Failure("WSAPoll failed: " + winsockError(error));
        }
        continue;
      }
      now = Clock::now();
      if (watched[0].revents != 0) dropWakeUps();
      const std::size_t first = 1 + listeners_.size();
      for (std::size_t index = 0; index < connections.size(); ++index) {
        const SHORT events = watched[first + index].revents;
        if (events != 0) service(*connections[index], events, now);
      }
      for (std::size_t index = 0; index < listeners_.size(); ++index) {
        if (watched[1 + index].revents != 0) {
          acceptFrom(listeners_[index], connections, accepted, now);
        }
      }
      for (const std::unique_ptr<Connection>& connection : connections) {
        // A head or an answer that took too long: closed without a word, as nginx does.
        if (now >= connection->deadline) connection->done = true;
      }
      std::erase_if(connections,
                    [](const std::unique_ptr<Connection>& connection) { return connection->done; });
    }
  }

  void dropWakeUps() {
    char bytes[64];
    while (recv(wake_.get(), bytes, sizeof bytes, 0) > 0) {
    }
  }

  void acceptFrom(const Socket& listener, std::vector<std::unique_ptr<Connection>>& connections,
                  std::uint64_t& accepted, Clock::time_point now) {
    for (int taken = 0; taken < acceptBudget; ++taken) {
      Socket client(accept(listener.get(), nullptr, nullptr));
      if (!client) {
        if (WSAGetLastError() == WSAECONNRESET) continue;  // gone before it was taken
        return;  // none left (or no resources now): the next round tries again
      }
      keepFromChildren(client.get());
      const DWORD on = 1;
      setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                 sizeof on);
      if (!makeNonBlocking(client.get())) continue;
      const auto open = std::count_if(connections.begin(), connections.end(),
                                      [](const auto& connection) { return !connection->done; });
      if (static_cast<std::size_t>(open) >= settings_.connectionLimit &&
          !dropLongestWaiting(connections)) {
        continue;  // every connection is being answered: this one is closed
      }
      try {
        auto connection = std::make_unique<Connection>();
        connection->socket = std::move(client);
        connection->waitingSince = now;
        connection->deadline = now + settings_.headLimit;
        connection->order = ++accepted;
        connections.push_back(std::move(connection));
      } catch (const std::exception&) {
        continue;  // no memory for it: closed (the others are kept)
      }
    }
  }

  // Closes one that lingers, else the one that has waited longest for a request; false when
  // every connection is being answered.
  static bool dropLongestWaiting(std::vector<std::unique_ptr<Connection>>& connections) {
    Connection* dropped = nullptr;
    for (const std::unique_ptr<Connection>& connection : connections) {
      if (connection->done || connection->phase == Phase::answer) continue;
      if (connection->phase == Phase::linger) {
        dropped = connection.get();
        break;
      }
      if (dropped == nullptr || connection->waitingSince < dropped->waitingSince ||
          (connection->waitingSince == dropped->waitingSince &&
           connection->order < dropped->order)) {
        dropped = connection.get();
      }
    }
    if (dropped == nullptr) return false;
    dropped->done = true;
    dropped->socket.close();
    return true;
  }

  void service(Connection& connection, SHORT events, Clock::time_point now) {
    try {
      if ((events & POLLNVAL) != 0) {
        connection.done = true;
        return;
      }
      if (connection.phase == Phase::linger) return linger(connection);
      if (connection.phase == Phase::request && !receive(connection)) return;
      advance(connection, now);
    } catch (const std::exception&) {
      connection.done = true;  // no memory for its answer: closed
    }
  }

  // Takes what arrived; false when nothing did (or the connection ended).
  static bool receive(Connection& connection) {
    char bytes[receiveChunk];
    const int got = recv(connection.socket.get(), bytes, static_cast<int>(sizeof bytes), 0);
    if (got == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) return false;
    if (got <= 0) {
      connection.done = true;  // closed by the client, or reset
      return false;
    }
    connection.input.append(bytes, static_cast<std::size_t>(got));
    return true;
  }

  static void linger(Connection& connection) {
    char bytes[receiveChunk];
    const int got = recv(connection.socket.get(), bytes, static_cast<int>(sizeof bytes), 0);
    if (got == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) return;
    connection.lingered += got > 0 ? static_cast<std::size_t>(got) : 0;
    if (got <= 0 || connection.lingered > lingerBytes) connection.done = true;
  }

  // Reads the requests that are here and writes their answers, as far as the socket takes
  // them.
  void advance(Connection& connection, Clock::time_point now) {
    while (!connection.done) {
      if (connection.phase == Phase::request) {
        if (connection.input.empty()) return;
        const bool started = connection.reader.started();
        connection.input.erase(0, connection.reader.feed(connection.input));
        // From the head's first byte it has a time of its own.
        if (!started && connection.reader.started()) {
          connection.deadline = now + settings_.headLimit;
        }
        const HeadProgress progress = connection.reader.progress();
        if (progress == HeadProgress::incomplete) return;
        if (progress == HeadProgress::complete) {
          connection.answer = answerRequest(connection.reader.head(), published(), nowSeconds());
        } else {
          connection.input.clear();
          connection.answer = answerRefusal(connection.reader.refusal(), nowSeconds());
        }
        connection.phase = Phase::answer;
        connection.sent = 0;
        connection.deadline = now + settings_.sendLimit;
      }
      if (connection.phase != Phase::answer || !writeAnswer(connection, now)) return;
      // Wholly written.
      const bool close = connection.answer.close;
      connection.answer = HttpAnswer{};
      if (close) {
        shutdown(connection.socket.get(), SD_SEND);
        connection.phase = Phase::linger;
        connection.deadline = now + lingerLimit;
        return;
      }
      connection.reader.reset();
      connection.phase = Phase::request;
      connection.waitingSince = now;
      connection.deadline = now + settings_.headLimit;
    }
  }

  // Writes what the socket takes of the answer, within the round's budget; true once all of it
  // is written.
  bool writeAnswer(Connection& connection, Clock::time_point now) const {
    const std::string& head = connection.answer.head;
    const std::string* body = connection.answer.body.get();
    const std::size_t total = head.size() + (body != nullptr ? body->size() : 0);
    std::size_t budget = sendBudget;
    while (connection.sent < total) {
      if (budget == 0) return false;
      WSABUF parts[2];
      DWORD count = 0;
      if (connection.sent < head.size()) {
        parts[count++] = WSABUF{static_cast<ULONG>(head.size() - connection.sent),
                                const_cast<char*>(head.data() + connection.sent)};
      }
      if (body != nullptr && !body->empty()) {
        const std::size_t offset =
            connection.sent > head.size() ? connection.sent - head.size() : 0;
        const std::size_t length = std::min(body->size() - offset, budget);
        parts[count++] =
            WSABUF{static_cast<ULONG>(length), const_cast<char*>(body->data() + offset)};
      }
      DWORD written = 0;
      if (WSASend(connection.socket.get(), parts, count, &written, 0, nullptr, nullptr) ==
          SOCKET_ERROR) {
        if (WSAGetLastError() != WSAEWOULDBLOCK) connection.done = true;
        return false;
      }
      if (written == 0) return false;
      connection.sent += written;
      budget -= std::min<std::size_t>(budget, written);
      connection.deadline = now + settings_.sendLimit;
    }
    return true;
  }

  const LoopbackServerSettings settings_;
  int winsockError_ = 0;
  std::vector<Socket> listeners_;
  Socket wake_;
  sockaddr_in wakeAddress_{};
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> ended_{false};
  bool started_ = false;
  std::optional<Clock::time_point> retryAt_;

  mutable std::mutex documentsMutex_;
  ServedDocuments documents_;

  mutable std::mutex factsMutex_;
  int restarts_ = 0;
  std::string problem_;
  std::string lastEnd_;
};

}  // namespace

std::unique_ptr<CalendarServer> makeLoopbackServer(LoopbackServerSettings settings) {
  return std::make_unique<LoopbackServer>(settings);
}

}  // namespace quillon::relay
