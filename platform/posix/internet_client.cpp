// The internet client on POSIX, over libcurl (http_transfer.h). It serves what the calendar
// download asks and nothing else: the machine's proxy settings, the HTTP service, and a GET in
// HTTP/1.0 with no referrer whose redirects are the caller's to see. A request for anything
// else is refused when it is opened, as a request that could not be prepared.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "platform/internet_client.h"
#include "platform/posix/http_transfer.h"

namespace {

using platform::InternetHandle;

enum class Kind { internet, connection, request };

// One type for the three kinds of handle, so that closeHandle frees any of them.
struct Handle {
  Handle(Kind k, std::string a, std::string o = {},
         std::unique_ptr<platform::HttpTransfer> t = nullptr)
      : kind(k), agent(std::move(a)), origin(std::move(o)), transfer(std::move(t)) {}

  Kind kind;
  std::string agent;                                 // an internet handle's and a connection's
  std::string origin;                                // a connection's: "http://host:port"
  std::unique_ptr<platform::HttpTransfer> transfer;  // a request's
  long timeLimitMs = 0;                              // a request's; 0: none
};

Handle* as(InternetHandle handle, Kind kind) {
  if (handle == nullptr || handle == platform::allOnesHandle()) return nullptr;
  auto* h = static_cast<Handle*>(handle);
  return h->kind == kind ? h : nullptr;
}

// The texts we get are protocol elements in ASCII; anything else becomes '?' so that it shows
// up in the request instead of being silently re-encoded. At most `units` of them.
std::string narrow(const char16_t* text, std::size_t units = std::string::npos) {
  std::string out;
  for (std::size_t i = 0; text != nullptr && i < units && text[i] != 0; ++i)
    out += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
  return out;
}

bool isEmpty(const char16_t* text) { return text == nullptr || text[0] == 0; }

InternetHandle open(const char16_t* agent, std::uint32_t accessType) noexcept {
  constexpr std::uint32_t preconfigured = 0;
  if (accessType != preconfigured) return nullptr;
  try {
    return new Handle(Kind::internet, narrow(agent));
  } catch (...) {
    return nullptr;
  }
}

InternetHandle connect(InternetHandle internet, const char16_t* server, std::uint16_t port,
                       std::uint32_t service) noexcept {
  const Handle* parent = as(internet, Kind::internet);
  if (parent == nullptr || service != platform::httpService || isEmpty(server)) return nullptr;
  try {
    std::string host = narrow(server);
    if (host.find(':') != std::string::npos) host = "[" + host + "]";  // an IPv6 address
    return new Handle(Kind::connection, parent->agent,
                      "http://" + host + ":" + std::to_string(port));
  } catch (...) {
    return nullptr;
  }
}

std::uint32_t attemptConnect(std::uint32_t) noexcept { return 0; }

// Whether the request is the one this client makes: a plain GET in HTTP/1.0, redirects left to
// the caller.
bool isOurRequest(const char16_t* verb, const char16_t* object, const char16_t* version,
                  const char16_t* referrer, std::uint32_t flags) {
  return narrow(verb) == "GET" && narrow(version) == "HTTP/1.0" && isEmpty(referrer) &&
         (flags & platform::noAutoRedirect) != 0 && object != nullptr && object[0] == u'/';
}

InternetHandle openRequest(InternetHandle connection, const char16_t* verb, const char16_t* object,
                           const char16_t* version, const char16_t* referrer,
                           std::uint32_t flags) noexcept {
  const Handle* parent = as(connection, Kind::connection);
  try {
    if (parent == nullptr || !isOurRequest(verb, object, version, referrer, flags)) return nullptr;
    auto transfer = platform::HttpTransfer::prepare(parent->origin + narrow(object), parent->agent);
    if (transfer == nullptr) return nullptr;
    return new Handle(Kind::request, {}, {}, std::move(transfer));
  } catch (...) {
    return nullptr;
  }
}

void limitTime(InternetHandle request, std::uint32_t milliseconds) noexcept {
  // Applied when the request is sent: curl's limit on the whole transfer.
  if (Handle* h = as(request, Kind::request)) h->timeLimitMs = std::max<long>(1, milliseconds);
}

bool sendRequest(InternetHandle request, const char16_t* headers,
                 std::uint32_t headersLength) noexcept {
  Handle* h = as(request, Kind::request);
  if (h == nullptr) return false;
  try {
    return h->transfer->send(narrow(headers, headersLength), h->timeLimitMs);
  } catch (...) {
    return false;
  }
}

std::uint32_t responseStatus(InternetHandle request) noexcept {
  const Handle* h = as(request, Kind::request);
  return h != nullptr ? h->transfer->status() : 0;
}

std::int64_t announcedLength(InternetHandle request) noexcept {
  const Handle* h = as(request, Kind::request);
  return h != nullptr ? h->transfer->announcedLength() : platform::noAnnouncedLength;
}

bool readFile(InternetHandle request, void* buffer, std::uint32_t bytesToRead,
              std::uint32_t* bytesRead) noexcept {
  Handle* h = as(request, Kind::request);
  if (h == nullptr || bytesRead == nullptr || (buffer == nullptr && bytesToRead > 0)) return false;
  std::size_t count = 0;
  const bool read = h->transfer->read(static_cast<char*>(buffer), bytesToRead, count);
  if (read) *bytesRead = static_cast<std::uint32_t>(count);
  return read;
}

void closeHandle(InternetHandle handle) noexcept {
  if (handle == nullptr || handle == platform::allOnesHandle()) return;
  delete static_cast<Handle*>(handle);
}

constexpr platform::InternetMethods methods = {PLATFORM_INTERNET_STEPS(PLATFORM_INTERNET_BY_NAME)};

}  // namespace

const platform::InternetMethods* platform::defaultInternet() { return &methods; }
