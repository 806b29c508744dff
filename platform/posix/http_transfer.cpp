#include "platform/posix/http_transfer.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

namespace platform {

namespace {

// A connection not set up within this time fails the send; a transfer that moves no byte for
// this long fails the step in progress. WinINet gives up on a silent server by itself; curl
// would wait for ever and hang the host's thread.
constexpr long connectTimeoutSeconds = 30;
constexpr long stalledSeconds = 60;

// More unread body bytes than this pause the transfer until the reader catches up.
constexpr std::size_t bufferLimit = 64 * 1024;

bool curlReady() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

// The header lines as curl takes them: one entry per CRLF-ended line, empty ones left out.
curl_slist* headerListOf(const std::string& lines) {
  curl_slist* list = nullptr;
  for (std::size_t start = 0; start < lines.size();) {
    std::size_t end = lines.find('\n', start);
    if (end == std::string::npos) end = lines.size();
    std::string line = lines.substr(start, end - start);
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

}  // namespace

std::unique_ptr<HttpTransfer> HttpTransfer::prepare(const std::string& url,
                                                    const std::string& agent) {
  if (!curlReady()) return nullptr;
  std::unique_ptr<HttpTransfer> transfer(new HttpTransfer);
  if (!transfer->setUp(url, agent)) return nullptr;
  return transfer;
}

HttpTransfer::~HttpTransfer() {
  if (added_) curl_multi_remove_handle(multi_, easy_);
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
  curl_slist_free_all(headerList_);
}

bool HttpTransfer::setUp(const std::string& url, const std::string& agent) {
  easy_ = curl_easy_init();
  multi_ = curl_multi_init();
  if (easy_ == nullptr || multi_ == nullptr) return false;
  CURL* e = easy_;
  // The machine's proxy settings (curl reads them from the environment) apply.
  return curl_easy_setopt(e, CURLOPT_URL, url.c_str()) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_USERAGENT, agent.c_str()) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, connectTimeoutSeconds) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, stalledSeconds) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_HEADERDATA, this) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_WRITEDATA, this) == CURLE_OK;
}

bool HttpTransfer::send(const std::string& headerLines, long timeLimitMs) {
  if (added_) return false;
  headerList_ = headerListOf(headerLines);
  if (curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headerList_) != CURLE_OK ||
      curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, timeLimitMs) != CURLE_OK ||
      curl_multi_add_handle(multi_, easy_) != CURLM_OK) {
    return false;
  }
  added_ = true;
  driveUntil([this] { return headDone_; });
  // An answer that is not HTTP at all (curl refuses HTTP/0.9) still is an answer: it was sent,
  // and its status then tells that it has none.
  if (!headDone_ &&
      (result_ == CURLE_UNSUPPORTED_PROTOCOL || result_ == CURLE_WEIRD_SERVER_REPLY)) {
    noHttp_ = true;
    return true;
  }
  return headDone_;
}

std::uint32_t HttpTransfer::status() const {
  if (!headDone_ || noHttp_ || headerLines_ == 0) return 0;
  long status = 0;
  if (curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return 0;
  return status > 0 ? static_cast<std::uint32_t>(status) : 0;
}

bool HttpTransfer::read(char* buffer, std::size_t size, std::size_t& count) {
  count = 0;
  if (!headDone_) return false;
  if (size == 0) return true;
  driveUntil([this] { return pending() > 0; });
  // Nothing left and the transfer is over: a clean end, or a broken body.
  if (pending() == 0) return result_ == CURLE_OK;
  count = std::min(pending(), size);
  std::memcpy(buffer, body_.data() + bodyOffset_, count);
  bodyOffset_ += count;
  if (pending() == 0) resume();
  return true;
}

std::size_t HttpTransfer::onHeader(char* data, std::size_t size, std::size_t count, void* self) {
  static_cast<HttpTransfer*>(self)->noteHeaderLine(std::string_view(data, size * count));
  return size * count;
}

void HttpTransfer::noteHeaderLine(std::string_view line) {
  if (!inHead_) {
    // A status line. An interim 1xx head has another after it.
    inHead_ = true;
    headerLines_ = 0;
    lengths_ = {};
    return;
  }
  if (line == "\r\n" || line == "\n") {
    inHead_ = false;
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    headDone_ = status < 100 || status >= 200;
    return;
  }
  ++headerLines_;
  // Every Content-Length line, read by us: curl itself keeps the last one only.
  constexpr std::string_view name = "content-length:";
  if (line.size() < name.size() || strncasecmp(line.data(), name.data(), name.size()) != 0) return;
  std::string_view value = line.substr(name.size());
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
  lengths_.add(value.data(), value.size());
}

std::size_t HttpTransfer::onBody(char* data, std::size_t size, std::size_t count, void* self) {
  auto& transfer = *static_cast<HttpTransfer*>(self);
  const std::size_t n = size * count;
  // The reader resumes the transfer once it has taken everything buffered.
  if (transfer.pending() > 0 && transfer.pending() + n > bufferLimit) {
    transfer.paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  try {
    transfer.body_.erase(0, transfer.bodyOffset_);
    transfer.bodyOffset_ = 0;
    transfer.body_.append(data, n);
  } catch (...) {
    return 0;  // curl ends the transfer with a write error
  }
  return n;
}

template <class Done>
void HttpTransfer::driveUntil(Done done) {
  while (!done() && !finished_) {
    int running = 0;
    if (curl_multi_perform(multi_, &running) != CURLM_OK) return end(CURLE_RECV_ERROR);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg == CURLMSG_DONE) end(message->data.result);
    }
    if (running == 0 && !finished_) end(CURLE_RECV_ERROR);
    if (done() || finished_) return;
    if (curl_multi_poll(multi_, nullptr, 0, 1000, nullptr) != CURLM_OK) {
      return end(CURLE_RECV_ERROR);
    }
  }
}

void HttpTransfer::end(CURLcode result) {
  finished_ = true;
  result_ = result;
}

void HttpTransfer::resume() {
  body_.clear();
  bodyOffset_ = 0;
  if (!paused_) return;
  paused_ = false;
  // Resuming may hand over the held-back bytes at once, through onBody.
  if (const CURLcode resumed = curl_easy_pause(easy_, CURLPAUSE_CONT); resumed != CURLE_OK) {
    end(resumed);
  }
}

}  // namespace platform
