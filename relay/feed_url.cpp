/*
 * Takes a feed address apart from left to right, checking each piece before the next is cut off:
 * sign-in data, blanks, scheme, host, port, then path and query. The pieces are views into the
 * caller's text, and are copied into a FeedUrl only at the end, once the checks have passed. A
 * refusal that quotes the text cuts it at its first '?'. The FeedUrl methods put the parts
 * together again for the request or for display, and the host tests also serve callers outside
 * parseFeedUrl.
 */
#include "relay/feed_url.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "relay/command_line.h"

namespace quillon::relay {

namespace {

// Plain comparisons rather than <cctype>: the locale has no say, and a negative char is simply no
// letter instead of undefined behaviour.
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) {
  return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char lowerCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The characters of a path and a query the relay takes as they stand: RFC 3986's, less quotes,
// '$', '\' and braces, which no feed needs and the server's configuration would read as its
// own.
bool isUriCharacter(char c) {
  if (isAsciiLetter(c) || isAsciiDigit(c)) return true;
  // '%' is absent because parseFeedUrl steps over whole %XX escapes itself; one that gets here
  // belongs to a broken escape and is refused.
  static constexpr std::string_view others = "-._~!&()*+,;=:@/?";
  return others.find(c) != std::string_view::npos;
}

// A refusal never shows what follows the first '?' of the text: a query often carries a key.
std::string withoutQuery(std::string_view text) {
  const std::size_t query = text.find('?');
  if (query == std::string_view::npos) return std::string(text);
  return std::string(text.substr(0, query)) + "?…";
}

std::string refusedPart(std::string_view part) { return quotedValue(withoutQuery(part)); }

bool isHostLabel(std::string_view label) {
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
    return false;
  }
  return std::all_of(label.begin(), label.end(),
                     [](char c) { return isAsciiLetter(c) || isAsciiDigit(c) || c == '-'; });
}

// An IPv4 address written as four decimal numbers of 0 to 255, without leading zeros.
bool isIpv4(std::string_view text) {
  int parts = 0;
  std::size_t at = 0;
  while (true) {
    // The min turns "no further dot" into the end of the text, so the last part goes through the
    // same checks as the others.
    const std::size_t dot = std::min(text.find('.', at), text.size());
    const std::string_view part = text.substr(at, dot - at);
    // Three digits at most also keep `value` at 999 or less. The test for an empty part refuses
    // "1..2.3" and a dot at the end.
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    int value = 0;
    for (char c : part) {
      if (!isAsciiDigit(c)) return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    ++parts;
    if (dot == text.size()) break;
    at = dot + 1;
  }
  return parts == 4;
}

// An IPv6 address: eight groups of one to four hex digits, "::" once for a run of at least one
// zero group, the last two groups optionally written as an IPv4 address.
bool isIpv6(std::string_view text) {
  // Splitting at each ':' leaves an empty part where "::" stands: "2001:db8::1" gives "2001",
  // "db8", "", "1", while "::1" gives "", "", "1".
  std::vector<std::string_view> parts;
  for (std::size_t at = 0;;) {
    const std::size_t colon = std::min(text.find(':', at), text.size());
    parts.push_back(text.substr(at, colon - at));
    if (colon == text.size()) break;
    at = colon + 1;
  }
  if (parts.size() < 3) return false;
  if (parts.back().find('.') != std::string_view::npos) {
    if (!isIpv4(parts.back())) return false;
    // The IPv4 tail has been checked, so two valid groups stand in for it and the counts below
    // need no special case.
    parts.back() = "0";  // the address's two groups
    parts.push_back("0");
  }
  // Nine parts occur in a valid address only with "::" at an end: "::2:3:4:5:6:7:8" has two empty
  // parts and seven groups.
  if (parts.size() > 9) return false;
  std::optional<std::size_t> skip;
  // Only inner parts are looked at, as an empty first or last part is judged below. A second empty
  // one means two "::" or a ":::", both refused.
  for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
    if (!parts[i].empty()) continue;
    if (skip) return false;
    skip = i;
  }
  // `high` counts the groups before the "::" and `low` those after it. Without a "::" every part
  // counts as `high`.
  std::size_t high = parts.size(), low = 0;
  if (skip) {
    high = *skip;
    low = parts.size() - *skip - 1;
    // A ':' at either end only as part of "::".
    if (parts.front().empty() && --high != 0) return false;
    if (parts.back().empty() && --low != 0) return false;
    // At most seven written groups, so that "::" stands for at least one.
    if (high + low > 7) return false;
  } else if (parts.size() != 8) {
    return false;
  }
  const auto isGroup = [](std::string_view group) {
    return !group.empty() && group.size() <= 4 &&
           std::all_of(group.begin(), group.end(), isHexDigit);
  };
  for (std::size_t i = 0; i < high; ++i) {
    if (!isGroup(parts[i])) return false;
  }
  // The empty parts of a "::" lie between the two loops and are not tested as groups; with "::1"
  // high is 0, low is 1, and only "1" is checked.
  for (std::size_t i = parts.size() - low; i < parts.size(); ++i) {
    if (!isGroup(parts[i])) return false;
  }
  return true;
}

}  // namespace

bool isHostName(std::string_view text) {
  // The length is measured with any dots at the end still on; they are dropped for the label
  // checks alone, and parseFeedUrl keeps the host as written.
  if (text.empty() || text.size() > 253) return false;
  std::string_view name = text;
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  std::string_view lastLabel;
  std::size_t at = 0;
  while (true) {
    const std::size_t dot = std::min(name.find('.', at), name.size());
    lastLabel = name.substr(at, dot - at);
    if (!isHostLabel(lastLabel)) return false;
    if (dot == name.size()) break;
    at = dot + 1;
  }
  return !std::all_of(lastLabel.begin(), lastLabel.end(), isAsciiDigit);
}

bool isIpLiteral(std::string_view text) {
  // An IPv6 zone id ("%eth0") names an interface of this machine, not a host.
  if (text.find('%') != std::string_view::npos) return false;
  return isIpv4(text) || isIpv6(text);
}

std::string FeedUrl::hostHeader() const {
  // A ':' in the host means IPv6, since parseFeedUrl ends an unbracketed host at the first ':'.
  // The brackets keep the address apart from the port.
  const std::string shownHost = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return port == defaultPort() ? shownHost : shownHost + ":" + std::to_string(port);
}

std::string FeedUrl::url() const { return scheme + "://" + hostHeader() + target; }

std::string FeedUrl::shownUrl() const {
  const std::size_t query = target.find('?');
  if (query == std::string::npos) return origin() + target;
  return origin() + target.substr(0, query) + "?…";
}

std::string FeedUrl::origin() const { return scheme + "://" + hostHeader(); }

std::optional<FeedUrl> parseFeedUrl(std::string_view text, std::string& error) {
  // User names and passwords are looked for first, so that a password never shows in a
  // refusal: letters, "://", then an '@' before the first '/'.
  {
    std::size_t at = 0;
    while (at < text.size() && isAsciiLetter(text[at])) ++at;
    // Any scheme of letters counts here, so a password is caught before the later refusals, which
    // quote the text.
    if (at > 0 && text.substr(at, 3) == "://") {
      const std::string_view rest = text.substr(at + 3);
      // An '@' after the first '/' belongs to the path or query and is allowed. Without a '/', the
      // whole rest is searched.
      if (rest.substr(0, rest.find('/')).find('@') != std::string_view::npos) {
        error = "upstream URL: user names and passwords in the URL are not supported";
        return std::nullopt;
      }
    }
  }
  if (std::any_of(text.begin(), text.end(), [](char c) {
        // Without the cast, bytes above 0x7f would be negative where char is signed and pass for
        // control characters. The host and path checks refuse them later.
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
      })) {
    error = "upstream URL: blanks and control characters must be %-encoded";
    return std::nullopt;
  }
  const std::string notAUrl =
      "upstream " + quotedValue(withoutQuery(text)) + " is not an http(s)://host[:port]/path URL";

  FeedUrl feed;
  std::string_view rest;
  if (text.substr(0, 8) == "https://") {
    feed.scheme = "https";
    rest = text.substr(8);
  } else if (text.substr(0, 7) == "http://") {
    feed.scheme = "http";
    rest = text.substr(7);
  } else {
    error = notAUrl;
    return std::nullopt;
  }

  std::string_view host;
  bool bracketed = false;
  if (!rest.empty() && rest[0] == '[') {
    // A '/' found before the ']' means the bracket is never closed within the host. For
    // "[::1]:8080/x" close is 4, the host "::1" and the rest ":8080/x".
    const std::size_t close = rest.find_first_of("]/");
    if (close == std::string_view::npos || rest[close] != ']') {
      error = notAUrl;
      return std::nullopt;
    }
    host = rest.substr(1, close - 1);
    rest = rest.substr(close + 1);
    bracketed = true;
  } else {
    // Stopping at brackets too leaves a stray one at the front of `rest`, where neither a port nor
    // a path can begin, so it is refused.
    const std::size_t end = std::min(rest.find_first_of("/:[]"), rest.size());
    host = rest.substr(0, end);
    rest = rest.substr(end);
  }

  std::string_view portText;
  if (!rest.empty() && rest[0] == ':') {
    std::size_t digits = 1;
    while (digits < rest.size() && isAsciiDigit(rest[digits])) ++digits;
    portText = rest.substr(1, digits - 1);
    // Five digits at most keep the sum below at 99999, well inside an int.
    if (portText.empty() || portText.size() > 5) {
      error = notAUrl;
      return std::nullopt;
    }
    rest = rest.substr(digits);
  }
  if (rest.empty() || rest[0] != '/') {
    error = notAUrl;
    return std::nullopt;
  }

  if (bracketed) {
    // Asked before isIpLiteral, which also turns '%' away but would lead to the less exact
    // refusal.
    if (host.find('%') != std::string_view::npos) {
      error = "upstream URL: IPv6 zone ids (%...) are not supported";
      return std::nullopt;
    }
    if (!(isIpLiteral(host) && host.find(':') != std::string_view::npos)) {
      error = "upstream URL: " + refusedPart(host) + " is not an IPv6 address";
      return std::nullopt;
    }
  } else if (!(isHostName(host) || isIpLiteral(host))) {
    error = "upstream URL: " + refusedPart(host) + " is not a host name or IP address";
    return std::nullopt;
  }
  if (feed.scheme == "https" && isIpLiteral(host)) {
    error =
        "upstream URL: an https feed needs a host name, which its certificate is checked "
        "against";
    return std::nullopt;
  }
  if (!portText.empty()) {
    int port = 0;
    for (char c : portText) port = port * 10 + (c - '0');
    // Refusing port 0 keeps 0 free to mean "none given" further down.
    if (port < 1 || port > 65535) {
      error = "upstream URL: port " + std::string(portText) + " is out of range";
      return std::nullopt;
    }
    feed.port = port;
  }

  // The fragment is dropped unchecked, as it is never sent to a server.
  const std::string_view target = rest.substr(0, rest.find('#'));
  for (std::size_t at = 0; at < target.size(); ++at) {
    if (target[at] == '%' && at + 2 < target.size() && isHexDigit(target[at + 1]) &&
        isHexDigit(target[at + 2])) {
      // The loop's own ++at takes the third character of the escape.
      at += 2;
      continue;
    }
    if (!isUriCharacter(target[at])) {
      error = "upstream URL: the path holds characters that must be %-encoded";
      return std::nullopt;
    }
  }

  feed.host.reserve(host.size());
  // Host names ignore case, so one spelling is kept; the target keeps its case, which may matter
  // to the feed.
  for (char c : host) feed.host += lowerCase(c);
  if (feed.port == 0) feed.port = feed.defaultPort();
  feed.target = std::string(target);
  return feed;
}

}  // namespace quillon::relay
