// The bytes of a connection to the loopback server, read as it reads them: request heads one
// after the other (pipelined), each then answered as the server answers it.
//
// Input: one byte, the size of the pieces the bytes arrive in (0: all at once), then the bytes.
//
// Checked: read in pieces, every head is read exactly as when its bytes come at once (the same
// progress, bytes taken, fields or refusal); a reader never takes more bytes than it is given,
// nor any once done, and takes all of them while incomplete, within the cap; a read head has a
// method that is a token and a path that begins with '/' with no empty, "." or ".." segment
// inside and no NUL, which reads again as itself when it holds no '%', '?' or '#'; a refusal is
// 400, 431 or 505 with a reason of one line; and every answer's head is status line, headers of
// one line each (never a byte of the request in them) and the blank line, with a Content-Length
// that is its body's size (its document's, for HEAD), Cache-Control: no-store, and the close
// exactly when the request did not keep the connection or had a body.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/fuzz_checks.h"
#include "relay/http_answer.h"
#include "relay/http_request.h"

namespace {

namespace relay = quillon::relay;
using quillon::fuzz::check;
using relay::HeadProgress;

constexpr int mostRequests = 64;

struct Outcome {
  HeadProgress progress = HeadProgress::incomplete;
  std::size_t used = 0;
};

// Feeds `bytes` to `reader` in pieces of `piece` (0: at once) until it is done or they run out.
Outcome readHead(relay::HttpRequestReader& reader, std::string_view bytes, std::size_t piece) {
  Outcome outcome;
  if (piece == 0) piece = bytes.size() + 1;
  while (reader.progress() == HeadProgress::incomplete && outcome.used < bytes.size()) {
    const std::string_view next = bytes.substr(outcome.used, piece);
    const std::size_t used = reader.feed(next);
    check(used <= next.size(), "a reader took more bytes than it was given");
    if (reader.progress() == HeadProgress::incomplete) {
      check(used == next.size(), "an incomplete head left bytes untaken");
    }
    outcome.used += used;
    if (used < next.size()) break;
  }
  outcome.progress = reader.progress();
  check(
      reader.feed(bytes.substr(outcome.used)) == 0 || outcome.progress == HeadProgress::incomplete,
      "a finished reader took more bytes");
  return outcome;
}

bool isTokenCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

void checkPath(const std::string& path) {
  check(path.starts_with('/'), "a path that does not begin with '/'");
  check(path.find('\0') == std::string::npos, "a NUL in a path");
  const std::string_view inner = std::string_view(path).substr(0, path.size() - 1);
  check(inner.find("//") == std::string_view::npos, "an empty segment in a path");
  check((path + "/").find("/./") == std::string::npos, "a '.' segment in a path");
  check((path + "/").find("/../") == std::string::npos, "a '..' segment in a path");
  if (path.find_first_of("%?#") == std::string::npos) {
    check(relay::requestPath(path) == path, "a resolved path resolves to another");
  }
}

void checkHead(const relay::HttpRequestHead& head) {
  check(!head.method.empty(), "an empty method");
  for (const char c : head.method) check(isTokenCharacter(c), "a method that is no token");
  checkPath(head.path);
  if (head.version == relay::HttpVersion::http10) {
    check(!head.keepAlive, "an HTTP/1.0 connection kept");
  }
}

std::size_t contentLength(std::string_view head) {
  constexpr std::string_view name = "\r\nContent-Length: ";
  const std::size_t at = head.find(name);
  check(at != std::string_view::npos, "an answer without its length");
  check(head.find(name, at + 1) == std::string_view::npos, "an answer with two lengths");
  std::size_t length = 0;
  for (std::size_t digit = at + name.size(); head[digit] != '\r'; ++digit) {
    check(head[digit] >= '0' && head[digit] <= '9', "a length that is no number");
    length = length * 10 + static_cast<std::size_t>(head[digit] - '0');
  }
  return length;
}

void checkAnswer(const relay::HttpAnswer& answer, std::size_t documentSize, bool wantsBody,
                 bool closes) {
  const std::string& head = answer.head;
  check(head.starts_with("HTTP/1.1 " + std::to_string(answer.status) + " "),
        "an answer's status line");
  check(head.ends_with("\r\n\r\n"), "an answer's head without its blank line");
  check(head.find("\r\n\r\n") == head.size() - 4, "a blank line inside an answer's head");
  for (std::size_t at = 0; at < head.size(); ++at) {
    const auto byte = static_cast<unsigned char>(head[at]);
    if (byte == '\r') check(head[at + 1] == '\n', "a carriage return alone in an answer");
    if (byte == '\n') check(at > 0 && head[at - 1] == '\r', "a line feed alone in an answer");
    check(byte >= 0x20 || byte == '\r' || byte == '\n', "a control byte in an answer's head");
    check(byte < 0x7f, "a byte outside ASCII in an answer's head");
  }
  check(head.find("\r\nCache-Control: no-store\r\n") != std::string::npos,
        "an answer without Cache-Control: no-store");
  check(answer.close == (head.find("\r\nConnection: close\r\n") != std::string::npos),
        "an answer whose close is not the one it says");
  check(answer.close == closes, "an answer that closes when it should not, or the reverse");
  if (wantsBody) {
    check(answer.body != nullptr, "a GET answered without a body");
    check(contentLength(head) == answer.body->size(), "a length that is not the body's");
  } else {
    check(answer.body == nullptr, "a HEAD answered with a body");
    if (documentSize != 0) check(contentLength(head) == documentSize, "a HEAD's length");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = data[0];
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  static const relay::ServedDocuments documents{
      std::make_shared<const std::string>("<weeklyevents/>\n"), nullptr,
      std::make_shared<const std::string>("<p>page</p>"), nullptr};

  for (int request = 0; request < mostRequests && !bytes.empty(); ++request) {
    relay::HttpRequestReader whole, pieces;
    const Outcome atOnce = readHead(whole, bytes, 0);
    const Outcome inPieces = readHead(pieces, bytes, piece);
    check(atOnce.progress == inPieces.progress, "pieces read to another end than the whole");
    check(atOnce.used == inPieces.used, "pieces took other bytes than the whole");
    check(atOnce.used <= relay::httpHeadLimit || atOnce.progress == HeadProgress::refused,
          "a head larger than the cap was read");

    if (atOnce.progress == HeadProgress::incomplete) {
      check(atOnce.used == bytes.size(), "an incomplete head left bytes");
      check(bytes.size() < relay::httpHeadLimit, "an incomplete head beyond the cap");
      return 0;
    }
    if (atOnce.progress == HeadProgress::refused) {
      const relay::HeadRefusal& refusal = whole.refusal();
      check(refusal.status == 400 || refusal.status == 431 || refusal.status == 505,
            "a refusal of another status");
      check(refusal.status == pieces.refusal().status, "pieces refused otherwise");
      check(!refusal.reason.empty() && refusal.reason.find('\n') == std::string::npos,
            "a refusal's reason that is not one line");
      checkAnswer(relay::answerRefusal(refusal, 1'800'000'000), 0, true, true);
      return 0;  // the server closes the connection here
    }

    const relay::HttpRequestHead& head = whole.head();
    const relay::HttpRequestHead& other = pieces.head();
    check(head.method == other.method && head.path == other.path && head.version == other.version &&
              head.keepAlive == other.keepAlive && head.hasBody == other.hasBody,
          "pieces read another head than the whole");
    checkHead(head);
    const bool get = head.method == "GET", isHead = head.method == "HEAD";
    const bool served = get || isHead;
    const relay::HttpAnswer answer = relay::answerRequest(head, documents, 1'800'000'000);
    std::size_t documentSize = 0;
    if (isHead && head.path == "/ffcal_week_this.xml") documentSize = documents.calendar->size();
    if (isHead && head.path == "/") documentSize = documents.page->size();
    checkAnswer(answer, documentSize, !isHead || !served,
                !served || !head.keepAlive || head.hasBody);
    if (answer.close) return 0;
    bytes.remove_prefix(atOnce.used);
  }
  return 0;
}
