#pragma once
// Reading the head of an HTTP/1.0 or HTTP/1.1 request (the request line and its headers) from
// bytes as they arrive on a connection, for the loopback server the terminals ask on Windows.
// Only what that server needs is kept: the method, the path (percent-decoded, dot segments and
// repeated slashes resolved, the query left out), the version, whether the client keeps the
// connection and whether a body follows. A head larger than the cap, or one that breaks
// HTTP's grammar, ends the reading with the answer's status the server gives before it closes.
// Nothing here throws but std::bad_alloc.

#include <cstddef>
#include <string>
#include <string_view>

namespace quillon::relay {

// The request line and every header with their line ends, the blank line included.
inline constexpr std::size_t httpHeadLimit = 8 * 1024;

enum class HttpVersion { http10, http11 };

struct HttpRequestHead {
  std::string method;  // as sent: methods are case-sensitive
  std::string path;    // always begins with '/'
  HttpVersion version = HttpVersion::http11;
  // HTTP/1.1 without "Connection: close". An HTTP/1.0 request never keeps it: its answer ends
  // with the connection's close.
  bool keepAlive = false;
  // A body follows the head (a Content-Length above 0, or any Transfer-Encoding): the server
  // reads none, so it answers and closes.
  bool hasBody = false;
};

enum class HeadProgress {
  incomplete,  // more bytes are needed
  complete,    // head() holds the request
  refused,     // malformed, too large or of another version: refusal() says how to answer
};

struct HeadRefusal {
  int status = 400;    // 400, 431 or 505
  std::string reason;  // one line, for a log or a test (never sent to a client as is)
};

class HttpRequestReader {
 public:
  // Takes the next bytes of the connection and returns how many of them belong to this head:
  // all of them while it is incomplete, fewer once the head ended inside them (the rest begin
  // the next request, or a body). Once complete or refused it takes no more bytes (0).
  std::size_t feed(std::string_view bytes);

  HeadProgress progress() const { return progress_; }
  // Whether any byte of this head has come yet (an idle connection has sent none).
  bool started() const { return leading_ > 0 || !buffer_.empty(); }
  // Valid once progress() is complete.
  const HttpRequestHead& head() const { return head_; }
  // Valid once progress() is refused.
  const HeadRefusal& refusal() const { return refusal_; }

  // For the next request on the same connection.
  void reset();

 private:
  void refuse(int status, std::string reason);
  void parse();

  std::string buffer_;       // from the request line's first byte
  std::size_t leading_ = 0;  // blank lines passed over before it
  std::size_t scanned_ = 0;  // where the search for the head's end goes on
  HeadProgress progress_ = HeadProgress::incomplete;
  HttpRequestHead head_;
  HeadRefusal refusal_;
};

// The path of a request target (origin form "/a/b?q", or absolute form "http://host/a/b"):
// percent-decoded, the query and any fragment left out, repeated slashes as one, "." and ".."
// segments resolved. Empty when the target is none HTTP allows, holds an encoded NUL or a bad
// escape, or climbs above the root.
std::string requestPath(std::string_view target);

}  // namespace quillon::relay
