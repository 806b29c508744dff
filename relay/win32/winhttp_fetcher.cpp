// The feed's fetch on Windows: WinHTTP, which a service may use (WinINet may not), one session
// per fetch so nothing (a connection, a looked-up address, a session) carries over from one
// fetch to the next. WinHTTP neither follows redirects nor decodes here: gzip is asked for and
// decoded by the relay itself (relay/answer_body.h), as on every platform.
//
// --ca is refused: WinHTTP shows the server's certificate only once the connection is up, and
// nothing it offers stops the request (its path and query, the feed's key) from going out when
// the application finds that certificate wanting. Under Wine the request is sent even after
// its handle is closed in WINHTTP_CALLBACK_STATUS_SENDING_REQUEST. So the CAs a Windows relay
// trusts are the machine's.

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "calendar/limits.h"
#include "relay/answer_body.h"
#include "relay/feed_fetcher.h"

namespace quillon::relay {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t reasonLimit = fetchReasonLimit;
// Winsock's errors, which Wine's WinHTTP passes on in place of its own: WSAETIMEDOUT,
// WSAECONNREFUSED, WSAECONNRESET.
constexpr DWORD socketTimedOut = 10060, socketRefused = 10061, socketReset = 10054;
constexpr DWORD readChunk = 64 * 1024;

const std::string caRefusal =
    "--ca is not supported on Windows: add the CA to the machine's certificate store (certlm.msc, "
    "Trusted Root Certification Authorities) and start without --ca";

bool isBlank(char byte) { return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

char lowerCase(char byte) {
  return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte;
}

// "2 s", "0.5 s", "60 s".
std::string shownSeconds(std::chrono::milliseconds limit) {
  const long long milliseconds = limit.count();
  std::string text = std::to_string(milliseconds / 1000);
  if (const long long part = milliseconds % 1000; part != 0) {
    std::string fraction = std::to_string(part);
    fraction.insert(0, 3 - fraction.size(), '0');
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text + " s";
}

// The feed's texts are ASCII (FeedUrl checks them); the user agent is ours.
std::wstring wide(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (const char byte : text)
    out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(byte)));
  return out;
}

// A header's value as WinHTTP gives it, back to bytes: what is not ASCII is shown as "?" later.
std::string narrow(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (const wchar_t unit : text) out.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
  return out;
}

// scheme://host[:port], an IPv6 host in brackets.
std::string originOf(const FeedUrl& feed) {
  std::string origin = feed.scheme + "://";
  origin += feed.host.find(':') != std::string::npos ? "[" + feed.host + "]" : feed.host;
  if (feed.port != feed.defaultPort()) origin += ":" + std::to_string(feed.port);
  return origin;
}

// Where a redirect pointed, as scheme://host[:port]/path: its query may carry a key, and its
// user name a password, so neither is shown. A Location without a scheme or a host is read
// against the feed's address.
std::string redirectTarget(const FeedUrl& feed, std::string_view location) {
  location = location.substr(0, location.find_first_of("?#"));
  std::size_t schemeEnd = 0;
  while (schemeEnd < location.size() &&
         ((location[schemeEnd] >= 'a' && location[schemeEnd] <= 'z') ||
          (location[schemeEnd] >= 'A' && location[schemeEnd] <= 'Z') ||
          (schemeEnd > 0 && ((location[schemeEnd] >= '0' && location[schemeEnd] <= '9') ||
                             location[schemeEnd] == '+' || location[schemeEnd] == '-' ||
                             location[schemeEnd] == '.')))) {
    ++schemeEnd;
  }
  std::string scheme;
  std::string_view rest = location;
  if (schemeEnd > 0 && location.substr(schemeEnd, 3) == "://") {
    for (const char byte : location.substr(0, schemeEnd)) scheme.push_back(lowerCase(byte));
    rest.remove_prefix(schemeEnd + 1);
  } else {
    scheme = feed.scheme;
  }
  if (rest.substr(0, 2) != "//") {
    // A path on the feed's own server: absolute, or beside the feed's.
    std::string path(rest);
    if (path.empty()) {
      path = feed.target.substr(0, feed.target.find('?'));
    } else if (path.front() != '/') {
      const std::string feedPath = feed.target.substr(0, feed.target.find('?'));
      path = feedPath.substr(0, feedPath.rfind('/') + 1) + path;
      if (path.front() != '/') path.insert(0, "/");
    }
    return printableLine(originOf(feed) + (path.empty() ? "/" : path));
  }
  rest.remove_prefix(2);
  const std::size_t authorityEnd = rest.find('/');
  std::string_view authority = rest.substr(0, authorityEnd);
  const std::string_view path =
      authorityEnd == std::string_view::npos ? std::string_view("/") : rest.substr(authorityEnd);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority, port;
  const std::size_t bracket = authority.find(']');
  const std::size_t colon = authority.find(':', bracket == std::string_view::npos ? 0 : bracket);
  if (colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  const std::string_view defaultPort = scheme == "https" ? "443" : scheme == "http" ? "80" : "";
  std::string shown = scheme + "://" + std::string(host);
  if (!port.empty() && port != defaultPort) shown += ":" + std::string(port);
  return printableLine(shown + std::string(path));
}

// WinHTTP's own words for one of its errors, on one line.
std::string errorText(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      GetModuleHandleW(L"winhttp.dll"), error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string words = "WinHTTP error " + std::to_string(error);
  if (length > 0 && text != nullptr) {
    const std::string said(trimmed(narrow({text, length})));
    if (!said.empty()) words += ": " + said;
  }
  if (text != nullptr) LocalFree(text);
  return printableLine(words);
}

struct Handle {
  HINTERNET handle = nullptr;
  explicit Handle(HINTERNET opened) : handle(opened) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (handle != nullptr) WinHttpCloseHandle(handle);
  }
};

// How far a fetch came, told by WinHTTP's callbacks on the fetch's own thread.
struct Progress {
  bool resolved = false;    // the name (the feed's, or the proxy's) was found
  bool connected = false;   // a TCP connection stands
  bool secured = false;     // its TLS stands too: the request goes out
  DWORD secureFailure = 0;  // WINHTTP_CALLBACK_STATUS_FLAG_* of a refused TLS connection
};

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID information,
                       DWORD length) {
  auto* progress = reinterpret_cast<Progress*>(context);
  if (progress == nullptr) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_NAME_RESOLVED:
      progress->resolved = true;
      break;
    case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
      progress->resolved = progress->connected = true;
      break;
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
      progress->resolved = progress->connected = progress->secured = true;
      break;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      if (information != nullptr && length >= sizeof(DWORD)) {
        progress->secureFailure = *static_cast<const DWORD*>(information);
      }
      break;
    default:
      break;
  }
}

// Closes the request at the whole fetch's deadline, which ends a call that waits on it; the
// fetch's thread then uses the handle no more.
class Watchdog {
 public:
  Watchdog(HINTERNET request, Clock::time_point deadline) : request_(request) {
    thread_ = std::thread([this, deadline] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!wake_.wait_until(lock, deadline, [this] { return done_; })) {
        expired_ = true;
        WinHttpCloseHandle(request_);
      }
    });
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  // Stops the watch; true when the request handle is still the fetch's to close.
  bool stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
    return !expired_;
  }
  ~Watchdog() { stop(); }

  bool expired() {
    std::lock_guard<std::mutex> lock(mutex_);
    return expired_;
  }

 private:
  HINTERNET request_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false, expired_ = false;
  std::thread thread_;
};

// The words for a certificate WinHTTP refused, from its SECURE_FAILURE flags.
std::string certificateFault(DWORD flags, const std::string& host) {
  if ((flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) != 0) {
    return "it does not name " + host;
  }
  if ((flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) != 0) {
    return "it does not chain to a CA the machine trusts";
  }
  if ((flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) != 0) {
    return "it has expired or is not yet valid";
  }
  if ((flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) != 0) return "it is revoked";
  if ((flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED) != 0) {
    return "its revocation could not be checked";
  }
  if ((flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE) != 0) {
    return "it is not for a server";
  }
  return "an invalid certificate";
}

// One line for a fetch that WinHTTP ended with `error`.
std::string failureText(DWORD error, const FetchRequest& request, const Progress& progress,
                        bool expired) {
  const std::string& host = request.feed.host;
  const std::string connectWithin =
      shownSeconds(std::min(request.connectLimit, request.wholeLimit));
  if (expired || error == ERROR_WINHTTP_TIMEOUT || error == socketTimedOut) {
    if (!progress.resolved) {
      return "the feed's host name " + host + " does not resolve (no answer within " +
             connectWithin + ")";
    }
    if (!progress.connected) return "the feed did not accept a connection within " + connectWithin;
    if (!progress.secured && request.feed.scheme == "https") {
      return "the TLS connection to the feed failed (no handshake within " + connectWithin + ")";
    }
    return "the feed's answer did not come whole within " + shownSeconds(request.wholeLimit);
  }
  const std::string told = errorText(error);
  switch (error) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "the feed's host name " + host + " does not resolve (no address found)";
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case socketRefused:
      // WinHTTP tells a refused connection from an unreachable one only by the time it took.
      return "the feed refused the connection";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE: {
      DWORD flags = progress.secureFailure;
      if (error == ERROR_WINHTTP_SECURE_INVALID_CA)
        flags |= WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA;
      if (error == ERROR_WINHTTP_SECURE_CERT_CN_INVALID) {
        flags |= WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID;
      }
      if (error == ERROR_WINHTTP_SECURE_CERT_DATE_INVALID) {
        flags |= WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID;
      }
      if (error == ERROR_WINHTTP_SECURE_CERT_REVOKED) {
        flags |= WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED;
      }
      return "the feed's certificate is not trusted (" + certificateFault(flags, host) + ")";
    }
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      // Wine reports a refused certificate so, after the SECURE_FAILURE callback.
      if (progress.secureFailure != 0) {
        return "the feed's certificate is not trusted (" +
               certificateFault(progress.secureFailure, host) + ")";
      }
      return "the TLS connection to the feed failed (" + told + ")";
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case socketReset:
      if (!progress.secured && request.feed.scheme == "https") {
        return "the TLS connection to the feed failed (" + told + ")";
      }
      return "the feed reset the connection";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
    case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW:
    case ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW:
      if (progress.secured || request.feed.scheme == "http") {
        return "the feed's answer is not HTTP (" + told + ")";
      }
      return "the fetch failed (" + told + ")";
    case ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR:
    case ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT:
    case ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT:
    case ERROR_WINHTTP_AUTODETECTION_FAILED:
      return "the proxy failed (" + told + ")";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return "the fetch failed (out of memory)";
    default:
      return "the fetch failed (" + told + ")";
  }
}

// A header of the answer, all its instances joined with ", "; nothing when it was not sent.
std::optional<std::string> header(HINTERNET request, DWORD which, const wchar_t* name = nullptr) {
  std::optional<std::string> joined;
  for (DWORD index = 0;;) {
    const DWORD at = index;
    DWORD size = 0;
    if (WinHttpQueryHeaders(request, which, name, WINHTTP_NO_OUTPUT_BUFFER, &size, &index) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) {
      break;
    }
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    index = at;
    if (!WinHttpQueryHeaders(request, which, name, value.data(), &size, &index)) break;
    value.resize(size / sizeof(wchar_t));
    const std::string text(trimmed(narrow(value)));
    joined = joined ? *joined + ", " + text : text;
    if (index == at) break;  // WinHTTP moves the index on to the next instance
  }
  return joined;
}

// What the answer's headers say of a Content-Length: nothing when it sent none (or not digits).
std::optional<std::size_t> announcedLength(HINTERNET request) {
  const auto length = header(request, WINHTTP_QUERY_CONTENT_LENGTH);
  if (!length || length->empty()) return std::nullopt;
  std::size_t announced = 0;
  for (const char byte : *length) {
    if (byte < '0' || byte > '9') return std::nullopt;
    announced = std::min(announced * 10 + static_cast<std::size_t>(byte - '0'),
                         calendar::maxCalendarBytes + 1);
  }
  return announced;
}

DWORD remainingMilliseconds(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<DWORD>(std::clamp<long long>(left.count(), 1, INT32_MAX));
}

HINTERNET openSession(const std::wstring& userAgent) {
  // The proxy the machine's settings name (a script, or one found on the network): Windows 8.1
  // and later; before, the proxy set with netsh winhttp.
  HINTERNET session = WinHttpOpen(userAgent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr) {
    session = WinHttpOpen(userAgent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                          WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  }
  return session;
}

FetchOutcome fetchOnce(const FetchRequest& request) {
  if (request.caCertificates) return failedFetch(caRefusal);
  const FeedUrl& feed = request.feed;
  const Clock::time_point deadline = Clock::now() + request.wholeLimit;
  const auto connectMilliseconds = static_cast<int>(std::clamp<long long>(
      std::min(request.connectLimit, request.wholeLimit).count(), 1, INT32_MAX));
  const auto wholeMilliseconds =
      static_cast<int>(std::clamp<long long>(request.wholeLimit.count(), 1, INT32_MAX));

  Handle session(openSession(wide(request.userAgent)));
  if (session.handle == nullptr) {
    return failedFetch("the fetch failed (" + errorText(GetLastError()) + ")");
  }
  // TLS 1.2 and 1.3; 1.2 alone where the system knows no 1.3.
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!WinHttpSetOption(session.handle, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                        sizeof protocols)) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    if (!WinHttpSetOption(session.handle, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                          sizeof protocols)) {
      return failedFetch(
          "the fetch failed (TLS 1.2 is not available: " + errorText(GetLastError()) + ")");
    }
  }
  if (!WinHttpSetTimeouts(session.handle, connectMilliseconds, connectMilliseconds,
                          wholeMilliseconds, wholeMilliseconds)) {
    return failedFetch("the fetch failed (" + errorText(GetLastError()) + ")");
  }

  Handle connection(WinHttpConnect(session.handle, wide(feed.host).c_str(),
                                   static_cast<INTERNET_PORT>(feed.port), 0));
  if (connection.handle == nullptr) {
    return failedFetch("the fetch failed (" + errorText(GetLastError()) + ")");
  }
  const wchar_t* acceptTypes[] = {L"application/xml", L"text/xml", L"*/*", nullptr};
  const DWORD requestFlags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                             WINHTTP_FLAG_REFRESH |
                             (feed.scheme == "https" ? WINHTTP_FLAG_SECURE : 0);
  const std::wstring target = wide(feed.target.empty() ? "/" : feed.target);
  HINTERNET opened = WinHttpOpenRequest(connection.handle, L"GET", target.c_str(), nullptr,
                                        WINHTTP_NO_REFERER, acceptTypes, requestFlags);
  if (opened == nullptr) {
    return failedFetch("the fetch failed (" + errorText(GetLastError()) + ")");
  }
  // No redirect followed, no connection kept, no cookie, and never the service account's
  // credentials for a server that asks.
  DWORD disabled = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_KEEP_ALIVE | WINHTTP_DISABLE_COOKIES;
  DWORD autologon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
  if (!WinHttpSetOption(opened, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled) ||
      !WinHttpSetOption(opened, WINHTTP_OPTION_AUTOLOGON_POLICY, &autologon, sizeof autologon)) {
    const DWORD error = GetLastError();
    WinHttpCloseHandle(opened);
    return failedFetch("the fetch failed (" + errorText(error) + ")");
  }
  Progress progress;
  WinHttpSetStatusCallback(
      opened, onStatus,
      WINHTTP_CALLBACK_FLAG_RESOLVE_NAME | WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER |
          WINHTTP_CALLBACK_FLAG_SEND_REQUEST | WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
      0);

  // From here the watchdog may close the request: each call's failure is checked against it.
  Watchdog watchdog(opened, deadline);
  FetchOutcome outcome;
  const auto failed = [&](DWORD error) {
    outcome.body.reset();
    outcome.reason =
        printableLine(failureText(error, request, progress, watchdog.expired()), reasonLimit);
  };
  const auto setReceiveLimit = [&] {
    DWORD left = remainingMilliseconds(deadline);
    WinHttpSetOption(opened, WINHTTP_OPTION_RECEIVE_TIMEOUT, &left, sizeof left);
    WinHttpSetOption(opened, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &left, sizeof left);
  };

  const wchar_t* headers = L"Accept-Encoding: gzip\r\n";
  // Wine reads the answer's head within WinHttpSendRequest already.
  setReceiveLimit();
  if (!WinHttpSendRequest(opened, headers, static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0,
                          reinterpret_cast<DWORD_PTR>(&progress)) ||
      (setReceiveLimit(), !WinHttpReceiveResponse(opened, nullptr))) {
    failed(GetLastError());
  } else {
    outcome = [&] {
      FetchOutcome answered;
      DWORD status = 0, size = sizeof status;
      if (!WinHttpQueryHeaders(opened, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                               WINHTTP_NO_HEADER_INDEX)) {
        answered.reason = watchdog.expired()
                              ? failureText(ERROR_WINHTTP_TIMEOUT, request, progress, true)
                              : "the feed's answer is not HTTP (no status line)";
        return answered;
      }
      answered.status = static_cast<int>(status);
      if (status >= 300 && status < 400) {
        const auto location = header(opened, WINHTTP_QUERY_LOCATION);
        const std::string shown = location ? redirectTarget(feed, *location) : "(no Location)";
        answered.reason = printableLine(
            "the feed redirected (HTTP " + std::to_string(status) + ") to " + shown +
                "; redirects are not followed: give that address as --upstream if you trust it",
            reasonLimit);
        return answered;
      }
      if (status != 200) {
        answered.retryAfter = header(opened, WINHTTP_QUERY_RETRY_AFTER);
        answered.reason = "the feed answered HTTP " + std::to_string(status);
        return answered;
      }
      const std::optional<std::size_t> length = announcedLength(opened);
      if (length && *length > calendar::maxCalendarBytes) {
        answered.reason = "the feed announces an answer larger than 8 MiB";
        return answered;
      }
      const bool chunked = header(opened, WINHTTP_QUERY_TRANSFER_ENCODING).has_value();
      std::string refused;
      const auto encoding =
          bodyEncodingOf(header(opened, WINHTTP_QUERY_CONTENT_ENCODING).value_or(""), refused);
      if (!encoding) {
        answered.reason = printableLine(refused, reasonLimit);
        return answered;
      }
      AnswerBody body(*encoding);
      std::string buffer(readChunk, '\0');
      for (;;) {
        if (Clock::now() >= deadline) {
          answered.reason = failureText(ERROR_WINHTTP_TIMEOUT, request, progress, true);
          return answered;
        }
        setReceiveLimit();
        // What has come, and no more: a read of a whole buffer would wait for the buffer to
        // fill, however long a trickling feed takes.
        DWORD available = 0, got = 0;
        if (!WinHttpQueryDataAvailable(opened, &available) ||
            (available > 0 &&
             !WinHttpReadData(opened, buffer.data(), std::min(available, readChunk), &got))) {
          const DWORD error = GetLastError();
          answered.reason = (error == ERROR_WINHTTP_CONNECTION_ERROR || error == socketReset) &&
                                    !watchdog.expired()
                                ? "the feed's answer ended before its end (a cut body)"
                                : failureText(error, request, progress, watchdog.expired());
          return answered;
        }
        if (available == 0 || got == 0) break;
        if (!body.add({buffer.data(), got})) {
          answered.reason = body.reason();
          return answered;
        }
      }
      // WinHTTP ends a body its connection cut short as if it were whole.
      if (length && !chunked && body.receivedBytes() != *length) {
        answered.reason = "the feed's answer ended before its end (a cut body)";
        return answered;
      }
      answered.body = body.finish();
      if (!answered.body) answered.reason = body.reason();
      return answered;
    }();
  }
  if (watchdog.stop()) WinHttpCloseHandle(opened);
  outcome.reason = printableLine(outcome.reason, reasonLimit);
  return outcome;
}

class WinHttpFetcher final : public FeedFetcher {
 public:
  FetchOutcome fetch(const FetchRequest& request) override {
    return fetchWithoutThrowing([&] { return fetchOnce(request); });
  }
};

}  // namespace

std::unique_ptr<FeedFetcher> makeFeedFetcher() { return std::make_unique<WinHttpFetcher>(); }

std::optional<std::string> caCertificatesProblem(std::string_view) { return caRefusal; }

}  // namespace quillon::relay
