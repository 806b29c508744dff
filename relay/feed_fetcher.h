#pragma once
// One fetch of the feed, the edge the relay reaches its feed through: libcurl on Linux
// (posix/curl_fetcher.cpp), WinHTTP on Windows. Each platform gives the same answer: a whole
// body, or one line that says why there is none.
//
// What every fetcher does: HTTPS verified against the system's trust store or the given CA
// certificates, with SNI; the host name resolved anew at each fetch; connecting within
// `connectLimit`, the whole fetch within `wholeLimit` however slowly the feed sends; redirects
// never followed (the failure names the target without its query); a status other than 200 a
// failure that keeps the Retry-After header; a body of at most the library's download limit as
// sent and as decoded (gzip decoded by relay/answer_body.h), "identity" and gzip only.
// The proxy the platform's settings name is used (https_proxy and friends on Linux).

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "relay/feed_url.h"

namespace quillon::relay {

struct FetchRequest {
  FeedUrl feed;
  std::optional<std::string> caCertificates;  // PEM text of --ca; the system's store without
  std::string userAgent;
  std::chrono::milliseconds connectLimit{10'000};
  std::chrono::milliseconds wholeLimit{60'000};
};

struct FetchOutcome {
  std::optional<std::string> body;  // the whole body, decoded: exactly when the fetch succeeded
  std::string reason;               // one line of printable ASCII when it failed
  int status = 0;                   // the feed's HTTP status, when it answered one
  std::optional<std::string> retryAfter;  // its Retry-After header as sent, when it sent one
};

class FeedFetcher {
 public:
  virtual ~FeedFetcher() = default;
  // Never throws; called from a thread of its own, one fetch at a time.
  virtual FetchOutcome fetch(const FetchRequest& request) = 0;
};

// The platform's fetcher.
std::unique_ptr<FeedFetcher> makeFeedFetcher();

// The longest reason a fetch gives.
inline constexpr std::size_t fetchReasonLimit = 600;

// A fetch that failed for `reason`, made one printable line of at most fetchReasonLimit.
FetchOutcome failedFetch(std::string_view reason);

// What every fetcher's fetch() does, as it never throws: `fetchOnce`'s outcome, or whatever it
// threw as a failed fetch ("the fetch failed (out of memory)").
FetchOutcome fetchWithoutThrowing(const std::function<FetchOutcome()>& fetchOnce) noexcept;

// Why the PEM text of a --ca file would not do as the CAs to trust ("its certificates do not
// load (...)"); nothing when it would. The file's size and kind are checked before.
std::optional<std::string> caCertificatesProblem(std::string_view pem);

// A text from the feed (a header, a reason) as one short line of printable ASCII: every byte
// outside blank to tilde shown as "?", cut at `limit` with "..." after. The same on every
// platform (defined with the answer body, in answer_body.cpp).
std::string printableLine(std::string_view text, std::size_t limit = 200);

}  // namespace quillon::relay
