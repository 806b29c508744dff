// The feed's fetch on Linux: one libcurl easy handle per fetch, so nothing (a connection, a
// looked-up address, a session) carries over from one fetch to the next.

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "calendar/limits.h"
#include "relay/answer_body.h"
#include "relay/feed_fetcher.h"

namespace quillon::relay {

namespace {

// Bounds the reasons of a stopped transfer and of a curl error, both of which can carry text from
// the feed, such as a redirect's address.
constexpr std::size_t reasonLimit = fetchReasonLimit;

bool isBlank(char byte) { return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n'; }

// The result is a view into the argument, so it must not outlive that text; a text of nothing but
// blanks gives an empty view.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Folds the letters A to Z by hand, so the locale plays no part: "retry-after" matches
// "Retry-After", as HTTP's header names ignore case.
bool sameName(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) return false;
  for (std::size_t at = 0; at < left.size(); ++at) {
    const auto lower = [](char byte) {
      return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte;
    };
    if (lower(left[at]) != lower(right[at])) return false;
  }
  return true;
}

// "2 s", "0.5 s", "60 s".
std::string shownSeconds(std::chrono::milliseconds limit) {
  const long long milliseconds = limit.count();
  std::string text = std::to_string(milliseconds / 1000);
  if (const long long part = milliseconds % 1000; part != 0) {
    std::string fraction = std::to_string(part);
    // The zeros in front keep the digits in their places: 1050 ms leaves 50, which becomes "050",
    // is cut to "05" and shows as "1.05 s". Since the part is not zero, the loop below stops at a
    // digit before the text runs out.
    fraction.insert(0, 3 - fraction.size(), '0');
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text + " s";
}

// The address curl asks: scheme://host[:port]/target, an IPv6 host in brackets.
std::string requestUrl(const FeedUrl& feed) {
  std::string url = feed.scheme + "://";
  // The port is kept apart from the host, so a colon in the host can only belong to an IPv6
  // address; without the brackets its last group would read as a port.
  url += feed.host.find(':') != std::string::npos ? "[" + feed.host + "]" : feed.host;
  if (feed.port != feed.defaultPort()) url += ":" + std::to_string(feed.port);
  url += feed.target.empty() ? "/" : feed.target;
  return url;
}

// Owns its handle, which the destructor frees; a copy would free it a second time, so copying is
// ruled out. The handle is null when curl could not make one, which the user has to check.
struct UrlHandle {
  CURLU* url = curl_url();
  UrlHandle() = default;
  UrlHandle(const UrlHandle&) = delete;
  UrlHandle& operator=(const UrlHandle&) = delete;
  ~UrlHandle() { curl_url_cleanup(url); }

  // Curl allocates the text it hands out, so it is copied and given back with curl_free. A part
  // the URL does not have comes back as nothing.
  std::optional<std::string> part(CURLUPart which, unsigned int flags = 0) const {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, flags) != CURLUE_OK || text == nullptr) {
      return std::nullopt;
    }
    std::string copy(text);
    curl_free(text);
    return copy;
  }
};

// Where a redirect pointed, as scheme://host[:port]/path: its query may carry a key, and its
// user name a password, so neither is shown. A relative Location is read against the feed's.
std::string redirectTarget(const std::string& feedUrl, std::string_view location) {
  UrlHandle target;
  const std::string wanted(location);
  if (target.url != nullptr &&
      curl_url_set(target.url, CURLUPART_URL, feedUrl.c_str(), 0) == CURLUE_OK &&
      curl_url_set(target.url, CURLUPART_URL, wanted.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE) == CURLUE_OK) {
    const auto scheme = target.part(CURLUPART_SCHEME);
    const auto host = target.part(CURLUPART_HOST);
    if (scheme && host) {
      std::string shown = *scheme + "://" + *host;
      // Nothing comes back for the scheme's own port, so https on 443 is shown without it.
      if (const auto port = target.part(CURLUPART_PORT, CURLU_NO_DEFAULT_PORT)) {
        shown += ":" + *port;
      }
      shown += target.part(CURLUPART_PATH).value_or("/");
      return printableLine(shown);
    }
  }
  // Not a URL curl reads: shown up to its query or fragment, and with no user name.
  std::string_view shown = location.substr(0, location.find_first_of("?#"));
  if (const std::size_t at = shown.find('@'); at != std::string_view::npos) {
    shown.remove_prefix(at + 1);
  }
  return printableLine(shown);
}

// One fetch's state, shared with curl's callbacks.
struct Transfer {
  explicit Transfer(const FetchRequest& fetchRequest)
      : request(fetchRequest), url(requestUrl(fetchRequest.feed)) {}

  // A reference, so the request has to outlive the transfer; fetchOnce holds both for the length
  // of its call.
  const FetchRequest& request;
  std::string url;

  // Stays 0 until a status line with a code has been read, and goes into the outcome even when the
  // fetch fails.
  int status = 0;
  bool headersDone = false;
  std::vector<std::pair<std::string, std::string>> headers;  // of the answer being read
  // Null until take() has accepted the headers; bodyPiece relies on that to notice a body that
  // came too soon.
  std::unique_ptr<AnswerBody> body;

  bool stopped = false;  // the fetch ended it, `reason` says why
  std::string reason;
  // Set for a refused status outside the 3xx range, as the feed wrote it and without reading it as
  // seconds or a date.
  std::optional<std::string> retryAfter;

  // This flag and the next let failureText tell how far a fetch had come when its time ran out, as
  // curl gives the same code for each stage.
  bool resolved = false;   // a socket was opened: the name was found
  bool connected = false;  // the connection (and its TLS) stands: the request goes out

  // A header sent more than once comes back as one list in the order received: "a" and "b" give
  // "a, b". Nothing means it was not sent, which differs from an empty value.
  std::optional<std::string> header(std::string_view name) const {
    std::optional<std::string> joined;
    for (const auto& [key, value] : headers) {
      if (!sameName(key, name)) continue;
      joined = joined ? *joined + ", " + value : value;
    }
    return joined;
  }

  // Returns false so that a caller can end with `return stop(...)`; the false travels up to the
  // curl callback, which turns it into a count of 0, and that makes curl end the transfer.
  bool stop(std::string why) {
    stopped = true;
    reason = std::move(why);
    return false;
  }

  // The answer's headers are in: whether its body is to be read.
  bool take() {
    if (status >= 300 && status < 400) {
      const auto location = header("Location");
      const std::string target =
          location ? redirectTarget(url, trimmed(*location)) : "(no Location)";
      return stop("the feed redirected (HTTP " + std::to_string(status) + ") to " + target +
                  "; redirects are not followed: give that address as --upstream if you trust "
                  "it");
    }
    // Any other status is refused, 204 and 206 included, so a part of a calendar is not taken for
    // the whole.
    if (status != 200) {
      if (const auto retry = header("Retry-After")) retryAfter = std::string(trimmed(*retry));
      return stop("the feed answered HTTP " + std::to_string(status));
    }
    if (const auto length = header("Content-Length")) {
      const std::string_view digits = trimmed(*length);
      // A length that is not plain digits, such as the joined "12, 12" of a repeated header, is
      // passed over here and refuses nothing by itself.
      bool number = !digits.empty();
      std::size_t announced = 0;
      for (const char byte : digits) {
        if (byte < '0' || byte > '9') {
          number = false;
          break;
        }
        // Held at one past the limit, so a number of any length cannot overflow: the next step
        // starts from at most the limit plus one. Once there it stays there, because ten times
        // that is larger still, and the test below sees it as too large.
        announced = std::min(announced * 10 + static_cast<std::size_t>(byte - '0'),
                             calendar::maxCalendarBytes + 1);
      }
      if (number && announced > calendar::maxCalendarBytes) {
        return stop("the feed announces an answer larger than 8 MiB");
      }
    }
    std::string refused;
    // An answer without the header is passed on as an empty encoding; for one that is not
    // accepted, `refused` serves as the reason.
    const auto encoding = bodyEncodingOf(header("Content-Encoding").value_or(""), refused);
    if (!encoding) return stop(refused);
    body = std::make_unique<AnswerBody>(*encoding);
    return true;
  }

  // Takes one header line as curl delivers it, line end included. The line end is cut off first,
  // so that the blank line closing the headers shows up as empty. False ends the transfer.
  bool headerLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // Without this, a trailer's fields would join the headers, and an empty line would run take()
    // again and replace the body read so far.
    if (headersDone) return true;  // a chunked body's trailer
    if (line.rfind("HTTP/", 0) == 0) {
      // A new answer (after a 100 Continue, say): only the last one counts.
      headers.clear();
      status = 0;
      const std::size_t space = line.find(' ');
      if (space != std::string_view::npos) {
        // For "HTTP/1.1 200 OK" the blank is at 8 and the code is "200", which the loop builds up
        // as 2, 20, 200.
        const std::string_view code = line.substr(space + 1, 3);
        if (code.size() == 3) {
          for (const char byte : code) {
            if (byte < '0' || byte > '9') return true;
            status = status * 10 + (byte - '0');
          }
        }
      }
      return true;
    }
    if (line.empty()) {
      // headersDone stays false here, so the status line that follows starts over with empty
      // headers.
      if (status >= 100 && status < 200) return true;  // an interim answer; the real one follows
      headersDone = true;
      return take();
    }
    // A line that starts with a blank continues the value before it (the old folded form) and is
    // joined to it with one blank. It has to be tested before the colon, or a continuation holding
    // one would become a header of its own.
    if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
      headers.back().second += " " + std::string(trimmed(line));
      return true;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    headers.emplace_back(std::string(trimmed(line.substr(0, colon))),
                         std::string(trimmed(line.substr(colon + 1))));
    return true;
  }

  bool bodyPiece(std::string_view piece) {
    if (!body) return stop("the feed's answer is not HTTP (a body before its headers)");
    if (!body->add(piece)) return stop(body->reason());
    return true;
  }
};

// Curl's callbacks, which must not let an exception through.

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  // Curl takes any count other than the one it offered as an order to end the transfer, so 0
  // stands for "stop" here and in onBody.
  auto* transfer = static_cast<Transfer*>(user);
  try {
    return transfer->headerLine({data, size * count}) ? size * count : 0;
  } catch (...) {
    transfer->stop("the fetch failed (no memory for the answer's headers)");
    return 0;
  }
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  try {
    return transfer->bodyPiece({data, size * count}) ? size * count : 0;
  } catch (...) {
    // Recorded through stop(), so that fetchOnce reports this reason and not curl's general error
    // about a failed write.
    transfer->stop("the fetch failed (no memory for the answer)");
    return 0;
  }
}

// Curl calls this between opening a socket and connecting it, which it can do only once it has an
// address. The answer lets it go on as usual.
int onSocket(void* user, curl_socket_t, curlsocktype) {
  static_cast<Transfer*>(user)->resolved = true;
  return CURL_SOCKOPT_OK;
}

// Curl calls this once the connection is ready and before it sends the request; any other answer
// would end the fetch.
int onConnected(void* user, char*, char*, int, int) {
  static_cast<Transfer*>(user)->connected = true;
  return CURL_PREREQFUNC_OK;
}

// Answers that there is no password. With no callback at all, OpenSSL would ask for one on the
// terminal and wait.
int refusePassword(char*, int, int, void*) { return -1; }

// Curl does not copy the header list it is given, so the list must last as long as the handle uses
// it: the destructor ends the handle first and frees the list after.
struct EasyHandle {
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  EasyHandle() = default;
  EasyHandle(const EasyHandle&) = delete;
  EasyHandle& operator=(const EasyHandle&) = delete;
  ~EasyHandle() {
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
  }
};

std::string withoutPrefix(std::string_view text, std::string_view prefix) {
  if (text.rfind(prefix, 0) == 0) text.remove_prefix(prefix.size());
  return std::string(text);
}

// One line for a fetch that curl ended.
std::string failureText(CURLcode code, CURL* curl, const Transfer& transfer,
                        const char* errorBuffer) {
  // The buffer has the details when curl wrote any; otherwise the general text for the code stands
  // in.
  const std::string told =
      printableLine(errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(code));
  long osError = 0;
  curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osError);
  const FetchRequest& request = transfer.request;
  const std::string& host = request.feed.host;
  // The whole limit also runs while connecting, so the shorter one is what ended that stage:
  // limits of 10 s and 5 s are shown as "5 s".
  const std::string connectWithin =
      shownSeconds(std::min(request.connectLimit, request.wholeLimit));
  switch (code) {
    // One code covers each stage, so the tests go in the order of a fetch: no socket yet means the
    // name, no connect time means TCP, no request allowed means TLS, and whatever is left is the
    // answer itself. In another order a slow name lookup would be blamed on a later stage.
    case CURLE_OPERATION_TIMEDOUT: {
      curl_off_t tcpConnected = 0;
      curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &tcpConnected);
      if (!transfer.resolved) {
        return "the feed's host name " + host + " does not resolve (no answer within " +
               connectWithin + ")";
      }
      if (tcpConnected == 0) {
        return "the feed did not accept a connection within " + connectWithin;
      }
      if (!transfer.connected) {
        return "the TLS connection to the feed failed (no handshake within " + connectWithin + ")";
      }
      return "the feed's answer did not come whole within " + shownSeconds(request.wholeLimit);
    }
    case CURLE_COULDNT_RESOLVE_HOST:
      return "the feed's host name " + host + " does not resolve (no address found)";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "the proxy's host name does not resolve (" + told + ")";
    case CURLE_COULDNT_CONNECT:
      if (osError == ECONNREFUSED) return "the feed refused the connection";
      if (osError == ETIMEDOUT) {
        return "the feed did not accept a connection within " + connectWithin;
      }
      // The system's own words are preferred when there is an error number, as they name the cause
      // more closely; 0 means there was none.
      return "could not connect to the feed (" +
             (osError != 0 ? std::string(std::strerror(static_cast<int>(osError))) : told) + ")";
    case CURLE_PEER_FAILED_VERIFICATION: {
      // The chain's fault in OpenSSL's words; a name that does not match (which curl checks
      // itself, leaving only an unspecified fault) in curl's.
      long verified = X509_V_OK;
      curl_easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &verified);
      const std::string why =
          verified != X509_V_OK && verified != X509_V_ERR_UNSPECIFIED
              ? X509_verify_cert_error_string(verified)
              : withoutPrefix(withoutPrefix(told, "SSL: "), "SSL certificate problem: ");
      return "the feed's certificate is not trusted (" + why + ")";
    }
    case CURLE_SSL_CACERT_BADFILE:
      return "the CA certificates to trust do not load (" + told + ")";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      return "the TLS connection to the feed failed (" + told + ")";
    case CURLE_PARTIAL_FILE:
      return "the feed's answer ended before its end (a cut body)";
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      if (osError == ECONNRESET) return "the feed reset the connection";
      return "the connection to the feed failed (" + told + ")";
    case CURLE_GOT_NOTHING:
      return "the feed's answer is not HTTP (the connection ended before an answer)";
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return "the feed's answer is not HTTP (" + told + ")";
    case CURLE_PROXY:
      return "the proxy failed (" + told + ")";
    case CURLE_OUT_OF_MEMORY:
      return "the fetch failed (out of memory)";
    // A transfer that a callback stopped does not get here: fetchOnce has returned its reason
    // before asking for this text.
    default:
      return "the fetch failed (" + told + ")";
  }
}

// Curl's global set-up is to run once in a process, so call_once guards it against threads that
// get here together; later calls do nothing.
void prepareCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

FetchOutcome fetchOnce(const FetchRequest& request) {
  prepareCurl();
  // Declared before the handle, and so destroyed after it, because curl holds pointers to this
  // object and to its URL's owner.
  Transfer transfer(request);
  EasyHandle easy;
  if (easy.curl == nullptr) return failedFetch("the fetch failed (curl would not start)");
  CURL* curl = easy.curl;
  // Starts out empty, which is how failureText sees whether curl wrote a message.
  char errorBuffer[CURL_ERROR_SIZE] = {};

  curl_blob ca{};
  // curl_easy_setopt takes its value as a variadic argument and cannot convert it, so numbers must
  // already be of type long: hence the 1L and the casts below.
  const auto set = [&](auto option, auto value) {
    return curl_easy_setopt(curl, option, value) == CURLE_OK;
  };
  // Asking for gzip in a header of our own, and not through curl's option, leaves the decoding to
  // AnswerBody, which gets the bytes as they were sent.
  for (const char* line :
       {"Accept: application/xml, text/xml, */*", "Accept-Encoding: gzip", "Connection: close"}) {
    // Kept apart from easy.headers until it is known to be good: on failure the append returns
    // null and the list so far still has to be freed by its owner.
    curl_slist* longer = curl_slist_append(easy.headers, line);
    if (longer == nullptr) return failedFetch("the fetch failed (out of memory)");
    easy.headers = longer;
  }
  // The chain ends at the first option curl refuses. Redirects are left unfollowed so that a 3xx
  // reaches take(), and the path goes out as given, with any ".." in it. CONNECT headers must stay
  // suppressed: a proxy's own "200" and blank line would set headersDone, and the feed's real
  // headers would then be passed over as a trailer. NOSIGNAL keeps curl from using signals for its
  // time limits, which would not suit a process with threads.
  bool ready = set(CURLOPT_URL, transfer.url.c_str()) && set(CURLOPT_PATH_AS_IS, 1L) &&
               set(CURLOPT_PROTOCOLS_STR, "http,https") && set(CURLOPT_FOLLOWLOCATION, 0L) &&
               set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) &&
               set(CURLOPT_NOSIGNAL, 1L) && set(CURLOPT_ERRORBUFFER, errorBuffer) &&
               // The name looked up anew, on a connection of its own, every time.
               set(CURLOPT_DNS_CACHE_TIMEOUT, 0L) && set(CURLOPT_FRESH_CONNECT, 1L) &&
               set(CURLOPT_FORBID_REUSE, 1L) &&
               set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectLimit.count())) &&
               set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.wholeLimit.count())) &&
               set(CURLOPT_USERAGENT, request.userAgent.c_str()) &&
               set(CURLOPT_HTTPHEADER, easy.headers) && set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) &&
               set(CURLOPT_HEADERFUNCTION, onHeader) && set(CURLOPT_HEADERDATA, &transfer) &&
               set(CURLOPT_WRITEFUNCTION, onBody) && set(CURLOPT_WRITEDATA, &transfer) &&
               set(CURLOPT_SOCKOPTFUNCTION, onSocket) && set(CURLOPT_SOCKOPTDATA, &transfer) &&
               set(CURLOPT_PREREQFUNCTION, onConnected) && set(CURLOPT_PREREQDATA, &transfer) &&
               set(CURLOPT_SSL_VERIFYPEER, 1L) && set(CURLOPT_SSL_VERIFYHOST, 2L) &&
               set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // Without CAs in the request, curl's own default ones stay in force.
  if (ready && request.caCertificates) {
    // Only these CAs: neither the system's bundle nor its folder of certificates.
    ca.data = const_cast<char*>(request.caCertificates->data());
    ca.len = request.caCertificates->size();
    // Curl makes its own copy of the certificates, so neither `ca` nor the request's text has to
    // last for its sake.
    ca.flags = CURL_BLOB_COPY;
    ready = set(CURLOPT_CAINFO_BLOB, &ca) && set(CURLOPT_CAINFO, nullptr) &&
            set(CURLOPT_CAPATH, nullptr);
  }
  if (!ready) return failedFetch("the fetch failed (curl refused an option)");

  // Blocks until the transfer ends; the callbacks run inside this call, on this thread, and fill
  // in `transfer`.
  const CURLcode code = curl_easy_perform(curl);
  FetchOutcome outcome;
  outcome.status = transfer.status;
  // Has to come before the look at `code`: a stopped transfer also leaves curl with an error,
  // whose text would hide the real reason.
  if (transfer.stopped) {
    outcome.reason = printableLine(transfer.reason, reasonLimit);
    outcome.retryAfter = transfer.retryAfter;
    return outcome;
  }
  if (code != CURLE_OK) {
    outcome.reason = printableLine(failureText(code, curl, transfer, errorBuffer), reasonLimit);
    return outcome;
  }
  // Curl can report success for an answer whose headers were never completed here, so its word
  // alone is not enough.
  if (!transfer.headersDone || transfer.status != 200) {
    outcome.reason = "the feed's answer is not HTTP (no status line)";
    return outcome;
  }
  if (!transfer.body) transfer.body = std::make_unique<AnswerBody>(BodyEncoding::identity);
  // The body's own verdict comes last: pieces that were each accepted can still fail to make a
  // whole, and then the reason is the body's.
  outcome.body = transfer.body->finish();
  if (!outcome.body) outcome.reason = transfer.body->reason();
  return outcome;
}

class CurlFetcher final : public FeedFetcher {
 public:
  FetchOutcome fetch(const FetchRequest& request) override {
    // fetchOnce builds strings and buffers that may throw for want of memory, so it runs inside
    // the wrapper, which gives the caller an outcome.
    return fetchWithoutThrowing([&] { return fetchOnce(request); });
  }
};

}  // namespace

std::unique_ptr<FeedFetcher> makeFeedFetcher() {
  prepareCurl();
  // The fetcher holds no state; each call of fetch() makes its own handle and transfer.
  return std::make_unique<CurlFetcher>();
}

// Returns nothing when the text loads and holds at least one certificate, and otherwise what is
// wrong. It does not look at dates, issuers or whether a certificate is a CA's.
std::optional<std::string> caCertificatesProblem(std::string_view pem) {
  const auto failed = [](std::string why) -> std::optional<std::string> {
    return "its certificates do not load (" + why + ")";
  };
  // BIO_new_mem_buf takes its length as an int, so a larger size would be changed by the cast
  // below.
  if (pem.size() > static_cast<std::size_t>(INT32_MAX)) return failed("the file is too large");
  // OpenSSL keeps a queue of errors per thread; emptied first, it can only give an error from the
  // reading below.
  ERR_clear_error();
  // The BIO reads straight from the text without copying it, which works because `pem` outlives
  // it.
  std::unique_ptr<BIO, decltype(&BIO_free)> input(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!input) return failed("no memory to read them");
  // Read as curl reads them for the fetch; a key among them is passed over, never decrypted.
  STACK_OF(X509_INFO)* infos =
      PEM_X509_INFO_read_bio(input.get(), nullptr, refusePassword, nullptr);
  // ERR_get_error gives the oldest error, the one nearest the cause. With none queued, or one
  // OpenSSL has no words for, the fixed text is used.
  if (infos == nullptr) {
    const unsigned long error = ERR_get_error();
    const char* reason = error != 0 ? ERR_reason_error_string(error) : nullptr;
    ERR_clear_error();
    return failed(reason != nullptr ? printableLine(reason) : "not PEM text");
  }
  int certificates = 0;
  // An entry may hold a key or a revocation list and no certificate, so the entries themselves are
  // not what is counted: two certificates and a lone key make 2.
  for (int at = 0; at < sk_X509_INFO_num(infos); ++at) {
    if (sk_X509_INFO_value(infos, at)->x509 != nullptr) ++certificates;
  }
  // Frees the entries as well as the list; the loop above only borrowed them.
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  ERR_clear_error();
  // A file with just a key in it can be read without an error, so it takes the count to turn it
  // down.
  if (certificates == 0) return failed("no certificate in it");
  return std::nullopt;
}

}  // namespace quillon::relay
