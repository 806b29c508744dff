#pragma once
// The feed's address as the user gives it (--upstream, --upstream-file): http(s)://host[:port]/
// path, checked before anything uses it. The URL may carry a key in its query, so only
// shownUrl() ever reaches a page, a status or a log.

#include <optional>
#include <string>
#include <string_view>

namespace quillon::relay {

struct FeedUrl {
  std::string scheme;  // "https" or "http"
  std::string host;    // lower case; an IPv6 address without its brackets
  int port = 0;        // the default port of the scheme when none was given
  std::string target;  // the path and the query, without a fragment

  int defaultPort() const { return scheme == "https" ? 443 : 80; }
  // "host", "host:8443", "[2001:db8::1]:8080": the Host header and the URL's authority.
  std::string hostHeader() const;
  // The URL whole: the settings (0600) keep it, the fetch asks it.
  std::string url() const;
  // scheme://host[:port]/path, with "?…" for a query: what a page or a status shows.
  std::string shownUrl() const;
  // scheme://host[:port]: the least a refusal or a redirect's target shows.
  std::string origin() const;
};

// The FeedUrl of a text; nothing, with `error` set to the one line the user sees, otherwise
// ("upstream URL: user names and passwords in the URL are not supported", ...). The password
// of a URL that holds one never appears in the error.
std::optional<FeedUrl> parseFeedUrl(std::string_view text, std::string& error);

// A host name (labels of letters, digits and '-', not all digits at the end) or an IP literal.
bool isHostName(std::string_view text);
bool isIpLiteral(std::string_view text);

}  // namespace quillon::relay
