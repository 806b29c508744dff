// The internet client on POSIX, over libcurl. The multi interface lets the
// steps keep the failure points that the caller reports on: sending succeeds
// once the response's header block has arrived, and the body is then handed
// out as it comes, read by read.
#include <curl/curl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "platform/content_length.h"
#include "platform/internet_client.h"

namespace {

// A connection not set up within this time fails the send; a transfer that
// moves no byte for this long fails the read in progress.
constexpr long connectTimeoutSeconds = 30;
constexpr long stalledSeconds = 60;

using platform::InternetHandle;

// WinINet's values for the arguments we interpret.
constexpr std::uint32_t directAccess = 1;               // INTERNET_OPEN_TYPE_DIRECT
constexpr std::uint32_t wholeText = ~std::uint32_t{0};  // a header length of -1: up to the NUL

// More than this many unread body bytes pause the transfer until the reader
// catches up, so a large body never piles up in memory.
constexpr std::size_t bufferLimit = 64 * 1024;

// Redirects followed at most, where the caller lets them be followed.
constexpr long maxRedirects = 10;

enum class Kind : std::uint32_t {
  internet = 0x494E4554,
  connection = 0x434F4E4E,
  request = 0x52455155
};

// One type for all three kinds of handle, so closeHandle can free any of them.
struct Handle {
  explicit Handle(Kind k) : kind(k) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (multi != nullptr && easy != nullptr && sent) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    curl_slist_free_all(requestHeaders);
  }

  Kind kind;
  // Copied from handle to handle, so each can be closed in any order.
  std::string agent;
  bool direct = false;
  std::string host;
  std::uint16_t port = 0;
  // A request's transfer.
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* requestHeaders = nullptr;
  bool followRedirects = false;
  long timeLimitMs = 0;  // 0: none
  bool sent = false;
  bool headersDone = false;
  bool inHead = false;  // between a status line and the blank line after its headers
  int headerLines = 0;  // of the head being read
  platform::ContentLengthHeaders lengths;  // of the head being read
  bool noStatusLine = false;               // the response did not begin with a status line
  bool finished = false;
  bool paused = false;
  CURLcode result = CURLE_OK;
  std::string body;  // unread bytes start at bodyOffset
  std::size_t bodyOffset = 0;
};

Handle* as(InternetHandle handle, Kind kind) {
  if (handle == nullptr || handle == platform::allOnesHandle()) return nullptr;
  auto* h = static_cast<Handle*>(handle);
  return h->kind == kind ? h : nullptr;
}

std::size_t pending(const Handle& h) { return h.body.size() - h.bodyOffset; }

bool curlReady() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

// The texts we get are protocol elements in ASCII; anything else becomes '?'
// so that it shows up in the request instead of being silently re-encoded.
std::string narrow(const char16_t* text, std::size_t maxUnits = std::string::npos) {
  std::string out;
  for (std::size_t i = 0; text != nullptr && i < maxUnits && text[i] != 0; ++i)
    out += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
  return out;
}

// Every Content-Length line of a head, read by us: curl itself keeps the last copy only.
void noteContentLength(Handle& h, std::string_view line) {
  constexpr std::string_view name = "content-length:";
  if (line.size() < name.size()) return;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = line[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != name[i]) return;
  }
  std::string_view value = line.substr(name.size());
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
  h.lengths.add(value.data(), value.size());
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& h = *static_cast<Handle*>(user);
  const std::string_view line(data, size * count);
  if (!h.inHead) {
    // A status line; an interim 1xx head, or a redirect that is followed, has another after it.
    h.inHead = true;
    h.headerLines = 0;
    h.lengths = {};
  } else if (line == "\r\n" || line == "\n") {
    h.inHead = false;
    long status = 0;
    curl_easy_getinfo(h.easy, CURLINFO_RESPONSE_CODE, &status);
    const bool followed = h.followRedirects && status >= 300 && status < 400;
    if ((status < 100 || status >= 200) && !followed) h.headersDone = true;
  } else {
    ++h.headerLines;
    noteContentLength(h, line);
  }
  return line.size();
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& h = *static_cast<Handle*>(user);
  const std::size_t n = size * count;
  // The reader resumes us once it has taken everything buffered.
  if (pending(h) > 0 && pending(h) + n > bufferLimit) {
    h.paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  try {
    h.body.erase(0, h.bodyOffset);
    h.bodyOffset = 0;
    h.body.append(data, n);
  } catch (...) {
    return 0;  // curl ends the transfer with a write error
  }
  return n;
}

void endTransfer(Handle& h, CURLcode result) {
  h.finished = true;
  h.result = result;
}

// Runs the transfer until `done()` holds or the transfer has ended.
template <class Done>
void driveUntil(Handle& h, Done done) {
  while (!done() && !h.finished) {
    int running = 0;
    if (curl_multi_perform(h.multi, &running) != CURLM_OK) return endTransfer(h, CURLE_RECV_ERROR);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(h.multi, &left))
      if (message->msg == CURLMSG_DONE) endTransfer(h, message->data.result);
    if (running == 0 && !h.finished) endTransfer(h, CURLE_RECV_ERROR);
    if (done() || h.finished) return;
    if (curl_multi_poll(h.multi, nullptr, 0, 1000, nullptr) != CURLM_OK)
      return endTransfer(h, CURLE_RECV_ERROR);
  }
}

InternetHandle open(const char16_t* agent, std::uint32_t accessType) noexcept {
  try {
    if (!curlReady()) return nullptr;
    auto h = std::make_unique<Handle>(Kind::internet);
    h->agent = narrow(agent);
    h->direct = accessType == directAccess;  // otherwise curl's usual proxy settings apply
    return h.release();
  } catch (...) {
    return nullptr;
  }
}

InternetHandle connect(InternetHandle internet, const char16_t* server, std::uint16_t port,
                       std::uint32_t service) noexcept {
  try {
    const Handle* parent = as(internet, Kind::internet);
    if (parent == nullptr || service != platform::httpService) return nullptr;
    auto h = std::make_unique<Handle>(Kind::connection);
    h->agent = parent->agent;
    h->direct = parent->direct;
    h->host = narrow(server);
    h->port = port != 0 ? port : 80;  // 0 asks for the service's default port
    return h.release();
  } catch (...) {
    return nullptr;
  }
}

std::uint32_t attemptConnect(std::uint32_t) noexcept { return 0; }

bool setUp(Handle& h, const Handle& connection, const std::string& verb, const std::string& object,
           const std::string& version, const std::string& referrer) {
  long httpVersion = CURL_HTTP_VERSION_1_1;  // WinINet's default when no version is given
  if (version == "HTTP/1.0") {
    httpVersion = CURL_HTTP_VERSION_1_0;
  } else if (!version.empty() && version != "HTTP/1.1") {
    return false;
  }
  const bool literalIpv6 = connection.host.find(':') != std::string::npos;
  const std::string url =
      "http://" + (literalIpv6 ? "[" + connection.host + "]" : connection.host) + ":" +
      std::to_string(connection.port) + (object.starts_with('/') ? "" : "/") + object;
  CURL* e = h.easy;
  bool ok = curl_easy_setopt(e, CURLOPT_URL, url.c_str()) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_HTTP_VERSION, httpVersion) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_HEADERDATA, &h) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_WRITEDATA, &h) == CURLE_OK &&
            // WinINet gives up on a silent server by itself; curl would wait for ever and
            // hang the host's thread, so the stand-in sets time-outs of the same kind.
            curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, connectTimeoutSeconds) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, stalledSeconds) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, h.followRedirects ? 1L : 0L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_MAXREDIRS, maxRedirects) == CURLE_OK;
  if (ok && !connection.agent.empty())
    ok = curl_easy_setopt(e, CURLOPT_USERAGENT, connection.agent.c_str()) == CURLE_OK;
  if (ok && !referrer.empty())
    ok = curl_easy_setopt(e, CURLOPT_REFERER, referrer.c_str()) == CURLE_OK;
  if (ok && connection.direct) ok = curl_easy_setopt(e, CURLOPT_PROXY, "") == CURLE_OK;
  if (ok) {
    ok = verb.empty() || verb == "GET"
             ? curl_easy_setopt(e, CURLOPT_HTTPGET, 1L) == CURLE_OK
             : curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, verb.c_str()) == CURLE_OK;
  }
  return ok;
}

InternetHandle openRequest(InternetHandle connection, const char16_t* verb, const char16_t* object,
                           const char16_t* version, const char16_t* referrer,
                           std::uint32_t flags) noexcept {
  try {
    const Handle* parent = as(connection, Kind::connection);
    if (parent == nullptr) return nullptr;
    auto h = std::make_unique<Handle>(Kind::request);
    // Like WinINet, redirects are followed unless the caller asks for them as they are.
    h->followRedirects = (flags & platform::noAutoRedirect) == 0;
    h->easy = curl_easy_init();
    h->multi = curl_multi_init();
    if (h->easy == nullptr || h->multi == nullptr ||
        !setUp(*h, *parent, narrow(verb), narrow(object), narrow(version), narrow(referrer)))
      return nullptr;
    return h.release();
  } catch (...) {
    return nullptr;
  }
}

// The extra header lines: headersLength units of the text (or all of it for
// -1), one line per CRLF, the closing CRLF dropped.
curl_slist* headerList(const char16_t* headers, std::uint32_t headersLength) {
  const std::string text =
      narrow(headers, headersLength == wholeText ? std::string::npos : std::size_t{headersLength});
  curl_slist* list = nullptr;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) {
      curl_slist* longer = curl_slist_append(list, line.c_str());
      if (longer == nullptr) {
        curl_slist_free_all(list);
        throw std::bad_alloc();
      }
      list = longer;
    }
    start = end + 1;
  }
  return list;
}

bool sendRequest(InternetHandle request, const char16_t* headers,
                 std::uint32_t headersLength) noexcept {
  try {
    Handle* h = as(request, Kind::request);
    if (h == nullptr || h->sent) return false;
    h->requestHeaders = headerList(headers, headersLength);
    if (curl_easy_setopt(h->easy, CURLOPT_HTTPHEADER, h->requestHeaders) != CURLE_OK ||
        curl_easy_setopt(h->easy, CURLOPT_TIMEOUT_MS, h->timeLimitMs) != CURLE_OK ||
        curl_multi_add_handle(h->multi, h->easy) != CURLM_OK)
      return false;
    h->sent = true;
    driveUntil(*h, [h] { return h->headersDone; });
    // An answer that is not HTTP at all (curl refuses HTTP/0.9) still is an answer: it can be
    // sent, and its status then tells that it has none.
    if (!h->headersDone &&
        (h->result == CURLE_UNSUPPORTED_PROTOCOL || h->result == CURLE_WEIRD_SERVER_REPLY)) {
      h->noStatusLine = true;
      return true;
    }
    return h->headersDone;
  } catch (...) {
    return false;
  }
}

void limitTime(InternetHandle request, std::uint32_t milliseconds) noexcept {
  // Applied when the request is sent: curl's limit on the whole transfer.
  if (Handle* h = as(request, Kind::request)) h->timeLimitMs = std::max<long>(1, milliseconds);
}

std::uint32_t responseStatus(InternetHandle request) noexcept {
  const Handle* h = as(request, Kind::request);
  if (h == nullptr || !h->headersDone || h->noStatusLine || h->headerLines == 0) return 0;
  long status = 0;
  if (curl_easy_getinfo(h->easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return 0;
  return status > 0 ? static_cast<std::uint32_t>(status) : 0;
}

std::int64_t announcedLength(InternetHandle request) noexcept {
  const Handle* h = as(request, Kind::request);
  if (h == nullptr || !h->headersDone) return platform::noAnnouncedLength;
  return h->lengths.announced();
}

bool readFile(InternetHandle request, void* buffer, std::uint32_t bytesToRead,
              std::uint32_t* bytesRead) noexcept {
  try {
    Handle* h = as(request, Kind::request);
    if (h == nullptr || !h->headersDone || bytesRead == nullptr) return false;
    if (bytesToRead == 0) {
      *bytesRead = 0;
      return true;
    }
    if (buffer == nullptr) return false;
    driveUntil(*h, [h] { return pending(*h) > 0; });
    const std::size_t n = std::min<std::size_t>(pending(*h), bytesToRead);
    if (n == 0) {
      // Nothing left and the transfer is over: a clean end, or a broken body.
      *bytesRead = 0;
      return h->result == CURLE_OK;
    }
    std::memcpy(buffer, h->body.data() + h->bodyOffset, n);
    h->bodyOffset += n;
    *bytesRead = static_cast<std::uint32_t>(n);
    if (pending(*h) == 0) {
      h->body.clear();
      h->bodyOffset = 0;
      if (h->paused) {
        h->paused = false;
        // Resuming may hand over the held-back data at once, through onBody.
        if (const CURLcode resumed = curl_easy_pause(h->easy, CURLPAUSE_CONT); resumed != CURLE_OK)
          endTransfer(*h, resumed);
      }
    }
    return true;
  } catch (...) {
    return false;
  }
}

void closeHandle(InternetHandle handle) noexcept {
  if (handle == nullptr || handle == platform::allOnesHandle()) return;
  delete static_cast<Handle*>(handle);
}

constexpr platform::InternetMethods methods = {PLATFORM_INTERNET_STEPS(PLATFORM_INTERNET_BY_NAME)};

}  // namespace

const platform::InternetMethods* platform::defaultInternet() { return &methods; }
