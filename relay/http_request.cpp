/*
 * Turns the bytes of a connection into one request head or a refusal. feed() first passes over
 * blank lines, then gathers bytes in buffer_ until an empty line ends the head, and parse() checks
 * the whole head at once, using requestPath() for the target. Both outcomes are final: further
 * bytes are turned away until reset(), so a caller must hand over again whatever feed() did not
 * count as used. Blank lines and head share one limit, which bounds the memory a connection can
 * take.
 */
#include "relay/http_request.h"

#include <algorithm>
#include <vector>

namespace quillon::relay {

namespace {

bool isTokenCharacter(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), isTokenCharacter);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// ASCII only and independent of the locale, as header names need; other bytes come back as they
// are.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

bool startsWithLetters(std::string_view text, std::string_view start) {
  return text.size() >= start.size() && sameLetters(text.substr(0, start.size()), start);
}

// Once a first character that is no blank is found, a last one exists too, so the length below
// cannot wrap around.
std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A field value holds visible characters, blanks, tabs and bytes above ASCII; no other control.
bool isFieldValue(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
  });
}

// Whether a comma-separated list (Connection's) names `wanted`, in any case.
bool listNames(std::string_view list, std::string_view wanted) {
  // Each round cuts one item off the front: "keep-alive, Close" compares "keep-alive", then
  // "Close", which matches "close". Items are compared whole, so "closed" does not match.
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    if (sameLetters(trimmed(list.substr(0, comma)), wanted)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

// Works in three passes: cut the target down to its raw path, decode the escapes, then resolve the
// segments. Decoding comes before splitting, so "%2e%2e" climbs like ".." and "%2f" separates like
// a slash: "/a/%2e%2e/week.svg?x" becomes "/week.svg".
std::string requestPath(std::string_view target) {
  if (!target.starts_with('/')) {
    // The absolute form: the authority is dropped, the path kept.
    std::size_t schemeEnd = 0;
    if (startsWithLetters(target, "http://")) {
      schemeEnd = 7;
    } else if (startsWithLetters(target, "https://")) {
      schemeEnd = 8;
    } else {
      return {};
    }
    target.remove_prefix(schemeEnd);
    const std::size_t pathStart = target.find_first_of("/?#");
    if (pathStart == std::string_view::npos || target[pathStart] != '/') return "/";
    target.remove_prefix(pathStart);
  }
  target = target.substr(0, target.find_first_of("?#"));

  std::string decoded;
  decoded.reserve(target.size());
  for (std::size_t at = 0; at < target.size(); ++at) {
    if (target[at] != '%') {
      decoded += target[at];
      continue;
    }
    // An escape needs two more characters: in "/a%4" the percent sign is at 2 and the size is 4,
    // so it is refused before anything past the end is read.
    if (at + 2 >= target.size()) return {};
    const int high = hexValue(target[at + 1]), low = hexValue(target[at + 2]);
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return {};
    decoded += static_cast<char>(high * 16 + low);
    // Steps over the two digits; the loop's own increment steps over the percent sign.
    at += 2;
  }

  // These are views into `decoded`, which must not change until the path is put together.
  std::vector<std::string_view> segments;
  const std::string_view whole(decoded);
  bool endsAsFolder = false;
  // The decoded path begins with a slash, so the first segment is empty and adds nothing.
  // endsAsFolder follows the last segment seen: "/a/b/.." and "/a//" both end as "/a/", while
  // "/a/./b" ends as "/a/b".
  for (std::size_t start = 0;;) {
    const std::size_t slash = whole.find('/', start);
    const std::string_view segment = whole.substr(start, slash - start);
    if (segment.empty() || segment == ".") {
      endsAsFolder = true;
    } else if (segment == "..") {
      if (segments.empty()) return {};
      segments.pop_back();
      endsAsFolder = true;
    } else {
      segments.push_back(segment);
      endsAsFolder = false;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::string path;
  for (const std::string_view segment : segments) {
    path += '/';
    path += segment;
  }
  if (path.empty() || endsAsFolder) path += '/';
  return path;
}

std::size_t HttpRequestReader::feed(std::string_view bytes) {
  if (progress_ != HeadProgress::incomplete) return 0;
  std::size_t used = 0;
  // Blank lines before a request line are passed over (they count towards the cap).
  if (buffer_.empty()) {
    while (used < bytes.size() && leading_ + used < httpHeadLimit &&
           (bytes[used] == '\r' || bytes[used] == '\n')) {
      ++used;
    }
    leading_ += used;
    if (leading_ >= httpHeadLimit) {
      refuse(400, "only blank lines");
      return used;
    }
  }
  const std::size_t before = buffer_.size();
  // Cannot wrap around: while the reading is incomplete, leading_ and buffer_ together stay below
  // the limit, because reaching it refuses the head here or further down.
  const std::size_t room = httpHeadLimit - leading_ - before;
  buffer_.append(bytes.substr(used, room));

  // The head ends with an empty line: "\n\n" or "\n\r\n".
  std::size_t end = 0;
  // The search goes on where it stopped, so a head that arrives byte by byte is not scanned from
  // its start each time.
  std::size_t at = scanned_;
  for (; at < buffer_.size(); ++at) {
    if (buffer_[at] != '\n') continue;
    // Stops on the line end itself, so that the next call looks at it again with the bytes after
    // it. After "GET / HTTP/1.0\r\n" scanned_ is 15; when "\r\nX" comes, end is 15 + 3 = 18 and
    // feed() returns 18 - 16 = 2, leaving the X to the caller.
    if (at + 1 >= buffer_.size()) break;
    if (buffer_[at + 1] == '\n') {
      end = at + 2;
      break;
    }
    if (buffer_[at + 1] != '\r') continue;
    if (at + 2 >= buffer_.size()) break;
    if (buffer_[at + 2] == '\n') {
      end = at + 3;
      break;
    }
  }
  scanned_ = at;
  if (end == 0) {
    // Checked only when no end was found, so a head that ends exactly at the limit is still
    // accepted.
    if (leading_ + buffer_.size() >= httpHeadLimit) {
      refuse(431, "the request's head is larger than 8 KiB");
    }
    return used + buffer_.size() - before;
  }
  // Drops the bytes after the head; they are not counted as used, so the caller still has them.
  buffer_.resize(end);
  parse();
  return used + end - before;
}

void HttpRequestReader::reset() {
  buffer_.clear();
  leading_ = 0;
  scanned_ = 0;
  progress_ = HeadProgress::incomplete;
  head_ = HttpRequestHead{};
  refusal_ = HeadRefusal{};
}

void HttpRequestReader::refuse(int status, std::string reason) {
  progress_ = HeadProgress::refused;
  refusal_ = HeadRefusal{status, std::move(reason)};
}

// Every early return goes through refuse(), and progress_ becomes complete only on the last line,
// so a head filled in halfway is never reported as complete. The views made here point into
// buffer_, which stays unchanged meanwhile.
void HttpRequestReader::parse() {
  std::vector<std::string_view> lines;
  std::string_view rest(buffer_);
  while (!rest.empty()) {
    // A newline is always found: feed() cut the buffer just after the empty line's own.
    const std::size_t newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    rest.remove_prefix(newline + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find('\r') != std::string_view::npos) return refuse(400, "a carriage return alone");
    if (line.empty()) break;
    lines.push_back(line);
  }

  // The request line: METHOD SP TARGET SP HTTP/x.y
  const std::string_view requestLine = lines.front();
  const std::size_t firstSpace = requestLine.find(' ');
  const std::size_t secondSpace =
      firstSpace == std::string_view::npos ? firstSpace : requestLine.find(' ', firstSpace + 1);
  // A third space is caught further down: it falls into the version, which then is not eight
  // characters long.
  if (secondSpace == std::string_view::npos) return refuse(400, "no request line");
  const std::string_view method = requestLine.substr(0, firstSpace);
  const std::string_view target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
  const std::string_view version = requestLine.substr(secondSpace + 1);
  if (!isToken(method)) return refuse(400, "the method is no token");
  if (target.empty() || std::any_of(target.begin(), target.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte >= 0x7f;
      })) {
    return refuse(400, "the target holds a blank or a byte outside visible ASCII");
  }
  if (version.size() != 8 || !version.starts_with("HTTP/") || !isDigit(version[5]) ||
      version[6] != '.' || !isDigit(version[7])) {
    return refuse(400, "no HTTP version");
  }
  if (version[5] != '1')
    return refuse(505, "HTTP/" + std::string(version.substr(5)) + " is not served");
  head_.method = std::string(method);
  // Any other minor version, such as 1.2, is treated as 1.1.
  head_.version = version[7] == '0' ? HttpVersion::http10 : HttpVersion::http11;

  int hosts = 0;
  bool lengthSeen = false, closeAsked = false;
  for (std::size_t index = 1; index < lines.size(); ++index) {
    const std::string_view line = lines[index];
    // No stored line is empty, so front() is valid.
    if (line.front() == ' ' || line.front() == '\t') return refuse(400, "a folded header line");
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return refuse(400, "a header line without a colon");
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trimmed(line.substr(colon + 1));
    // The name is not trimmed: "Host : a" is refused, since a blank is no token character.
    if (!isToken(name)) return refuse(400, "a header name that is no token");
    if (!isFieldValue(value)) return refuse(400, "a control character in a header's value");
    if (sameLetters(name, "host")) {
      ++hosts;
    } else if (sameLetters(name, "content-length")) {
      if (lengthSeen) return refuse(400, "two Content-Length headers");
      lengthSeen = true;
      if (value.empty() || !std::all_of(value.begin(), value.end(), isDigit)) {
        return refuse(400, "a Content-Length that is no number");
      }
      // The digits are looked at, not converted, so a length of any size cannot overflow; "000"
      // means no body.
      if (value.find_first_not_of('0') != std::string_view::npos) head_.hasBody = true;
    } else if (sameLetters(name, "transfer-encoding")) {
      head_.hasBody = true;
    } else if (sameLetters(name, "connection")) {
      // Adds up over several Connection headers: one "close" in any of them is enough.
      closeAsked = closeAsked || listNames(value, "close");
    }
  }
  if (hosts > 1) return refuse(400, "two Host headers");
  if (hosts == 0 && head_.version == HttpVersion::http11) {
    return refuse(400, "an HTTP/1.1 request without a Host header");
  }
  head_.path = requestPath(target);
  if (head_.path.empty()) return refuse(400, "a target that is no path of this server");
  head_.keepAlive = head_.version == HttpVersion::http11 && !closeAsked;
  progress_ = HeadProgress::complete;
}

}  // namespace quillon::relay
