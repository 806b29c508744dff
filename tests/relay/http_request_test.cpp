// Reading a request's head as the loopback server does: whole, in pieces, and refused.
#include "relay/http_request.h"

#include <gtest/gtest.h>

#include <string>

namespace quillon::relay {
namespace {

// What one run of readHead ends with. used counts the bytes taken over all pieces together, so a
// test can compare it with the length of the input, and the reader comes back with it so that
// head() and refusal() can still be asked afterwards.
struct Read {
  HeadProgress progress;
  std::size_t used;
  HttpRequestReader reader;
};

// Feeds `bytes` in pieces of `piece` bytes (0: at once) until the head is read or refused.
Read readHead(std::string_view bytes, std::size_t piece = 0) {
  Read read{HeadProgress::incomplete, 0, {}};
  // One byte more than the input: a single substr then covers everything, and the piece size is
  // above zero even for empty input.
  if (piece == 0) piece = bytes.size() + 1;
  while (read.reader.progress() == HeadProgress::incomplete && read.used < bytes.size()) {
    // substr cuts the last piece short by itself: 10 bytes in pieces of 3 go in as 3, 3, 3 and 1.
    // The loop condition keeps used below the size, so the start is in range.
    const std::string_view next = bytes.substr(read.used, piece);
    const std::size_t used = read.reader.feed(next);
    read.used += used;
    // The reader took less than it was offered, so there is nothing more to feed. Stopping here
    // also keeps a reader that takes no bytes from looping without end.
    if (used < next.size()) break;
  }
  read.progress = read.reader.progress();
  return read;
}

TEST(HttpRequest, ReadsTheRequestsTerminalsAndBrowsersSend) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* method;
    const char* path;
    HttpVersion version;
    bool keepAlive;
    bool hasBody;
  };
  // The expected path is the decoded and resolved one. In the escapes case %5F becomes an
  // underscore and %78 an x, a and the .. after it cancel out, and the doubled slash counts as
  // one. The query case carries %zz, which passes because a query is not held to the path's rules.
  const Case cases[] = {
      {"HTTP/1.0, no headers", "GET /ffcal_week_this.xml HTTP/1.0\r\n\r\n", "GET",
       "/ffcal_week_this.xml", HttpVersion::http10, false, false},
      {"HTTP/1.0 asking to keep it: closed all the same",
       "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "GET", "/", HttpVersion::http10, false,
       false},
      {"HTTP/1.1 keeps the connection",
       "GET /ffcal_week_this.xml HTTP/1.1\r\nHost: localhost\r\nUser-Agent: terminal\r\n\r\n",
       "GET", "/ffcal_week_this.xml", HttpVersion::http11, true, false},
      {"HTTP/1.1 with Connection: close, in any case, in a list",
       "GET / HTTP/1.1\r\nHost: localhost\r\nconnection: TE, Close\r\n\r\n", "GET", "/",
       HttpVersion::http11, false, false},
      {"a later HTTP/1 minor version is read as 1.1", "GET / HTTP/1.7\r\nHost: x\r\n\r\n", "GET",
       "/", HttpVersion::http11, true, false},
      {"bare line feeds", "GET /week.svg HTTP/1.1\nHost: localhost\n\n", "GET", "/week.svg",
       HttpVersion::http11, true, false},
      {"blank lines before the request line", "\r\n\r\nHEAD / HTTP/1.0\r\n\r\n", "HEAD", "/",
       HttpVersion::http10, false, false},
      {"a query is left out", "GET /ffcal_week_this.xml?x=1&y=%zz HTTP/1.0\r\n\r\n", "GET",
       "/ffcal_week_this.xml", HttpVersion::http10, false, false},
      {"the absolute form", "GET http://LOCALHOST:80/week.svg?a HTTP/1.1\r\nHost: l\r\n\r\n", "GET",
       "/week.svg", HttpVersion::http11, true, false},
      {"the absolute form without a path", "GET https://localhost HTTP/1.0\r\n\r\n", "GET", "/",
       HttpVersion::http10, false, false},
      {"percent escapes, dot segments and repeated slashes",
       "GET //a/../ffcal%5Fweek_this.%78ml HTTP/1.0\r\n\r\n", "GET", "/ffcal_week_this.xml",
       HttpVersion::http10, false, false},
      {"a header value with blanks around it and bytes above ASCII",
       "GET / HTTP/1.1\r\nHost:   localhost \t\r\nX-Name: caf\xc3\xa9\r\n\r\n", "GET", "/",
       HttpVersion::http11, true, false},
      {"a body announced", "POST / HTTP/1.1\r\nHost: l\r\nContent-Length: 12\r\n\r\n", "POST", "/",
       HttpVersion::http11, true, true},
      {"a zero length is no body", "GET / HTTP/1.1\r\nHost: l\r\nContent-Length: 000\r\n\r\n",
       "GET", "/", HttpVersion::http11, true, false},
      {"a body in chunks", "PUT / HTTP/1.1\r\nHost: l\r\nTransfer-Encoding: chunked\r\n\r\n", "PUT",
       "/", HttpVersion::http11, true, true},
      {"an empty header value", "GET / HTTP/1.1\r\nHost: l\r\nAccept:\r\n\r\n", "GET", "/",
       HttpVersion::http11, true, false},
  };
  for (const Case& c : cases) {
    // The result must not depend on how the bytes arrive: one byte at a time puts a boundary
    // between each CR and its LF, and three at a time shifts the boundaries through the lines.
    for (const std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
      const Read read = readHead(c.bytes, piece);
      ASSERT_EQ(read.progress, HeadProgress::complete)
          << c.name << " in pieces of " << piece << ": " << read.reader.refusal().reason;
      const HttpRequestHead& head = read.reader.head();
      EXPECT_EQ(head.method, c.method) << c.name;
      EXPECT_EQ(head.path, c.path) << c.name;
      EXPECT_EQ(head.version, c.version) << c.name;
      EXPECT_EQ(head.keepAlive, c.keepAlive) << c.name;
      EXPECT_EQ(head.hasBody, c.hasBody) << c.name;
      // No case has bytes after the blank line, so the whole input must be taken. The POST case
      // announces 12 bytes of body and sends none: the head is complete without them.
      EXPECT_EQ(read.used, c.bytes.size()) << c.name;
    }
  }
}

TEST(HttpRequest, RefusesWhatBreaksTheGrammar) {
  struct Case {
    const char* name;
    std::string bytes;
    int status;
  };
  // The status tells the kind of refusal: 505 for a well-formed version outside HTTP/1, 431 for a
  // head over the cap, 400 for the rest. /a/%2e%2e/%2E%2E/x climbs out because escaped dots count
  // as dots, a second Content-Length is refused even when it equals the first, and blank lines
  // alone beyond the cap give 400, not 431.
  const Case cases[] = {
      {"no version", "GET /\r\n\r\n", 400},
      {"two blanks after the method", "GET  / HTTP/1.0\r\n\r\n", 400},
      {"a blank in the version", "GET / HTTP/1.0 x\r\n\r\n", 400},
      {"a lower-case version", "GET / http/1.0\r\n\r\n", 400},
      {"HTTP/2.0", "GET / HTTP/2.0\r\n\r\n", 505},
      {"HTTP/0.9's version", "GET / HTTP/0.9\r\n\r\n", 505},
      {"a method that is no token", "G(T / HTTP/1.0\r\n\r\n", 400},
      {"a target that is no path", "GET ffcal_week_this.xml HTTP/1.0\r\n\r\n", 400},
      {"the asterisk", "OPTIONS * HTTP/1.0\r\n\r\n", 400},
      {"a target above the root", "GET /../settings.json HTTP/1.0\r\n\r\n", 400},
      {"an escaped climb above the root", "GET /a/%2e%2e/%2E%2E/x HTTP/1.0\r\n\r\n", 400},
      {"an encoded NUL", "GET /ffcal_week_this.xml%00.txt HTTP/1.0\r\n\r\n", 400},
      {"a bad escape", "GET /%g0 HTTP/1.0\r\n\r\n", 400},
      {"a cut escape", "GET /a% HTTP/1.0\r\n\r\n", 400},
      {"a control byte in the target", "GET /a\x01 HTTP/1.0\r\n\r\n", 400},
      {"a byte above ASCII in the target", "GET /caf\xc3\xa9 HTTP/1.0\r\n\r\n", 400},
      {"HTTP/1.1 without Host", "GET / HTTP/1.1\r\n\r\n", 400},
      {"two Host headers", "GET / HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"a header without a colon", "GET / HTTP/1.0\r\nHost localhost\r\n\r\n", 400},
      {"a blank before the colon", "GET / HTTP/1.0\r\nHost : localhost\r\n\r\n", 400},
      {"a folded header", "GET / HTTP/1.0\r\nX-A: 1\r\n 2\r\n\r\n", 400},
      {"a control character in a value", "GET / HTTP/1.0\r\nX-A: 1\x7f\r\n\r\n", 400},
      {"a carriage return alone", "GET / HTTP/1.0\rX-A: 1\r\n\r\n", 400},
      {"a length that is no number", "GET / HTTP/1.0\r\nContent-Length: -1\r\n\r\n", 400},
      {"two lengths", "GET / HTTP/1.0\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\n", 400},
      {"a head larger than the cap",
       "GET / HTTP/1.0\r\nX-Big: " + std::string(httpHeadLimit, 'a') + "\r\n\r\n", 431},
      {"only blank lines", std::string(httpHeadLimit + 10, '\n'), 400},
  };
  for (const Case& c : cases) {
    for (const std::size_t piece : {std::size_t{0}, std::size_t{7}}) {
      const Read read = readHead(c.bytes, piece);
      ASSERT_EQ(read.progress, HeadProgress::refused) << c.name << " in pieces of " << piece;
      EXPECT_EQ(read.reader.refusal().status, c.status) << c.name;
      EXPECT_FALSE(read.reader.refusal().reason.empty()) << c.name;
      // The reason has to stay on a single line, whatever bytes the request held.
      EXPECT_EQ(read.reader.refusal().reason.find('\n'), std::string::npos) << c.name;
    }
  }
}

TEST(HttpRequest, TheCapHoldsTheWholeHeadAndNoMore) {
  const std::string start = "GET / HTTP/1.0\r\nX-Fill: ";
  const std::string end = "\r\n\r\n";
  // start is 24 bytes and end is 4, so the filler is httpHeadLimit - 28 and the head with its
  // blank line is exactly httpHeadLimit long. One more f makes the shortest head over the cap.
  const std::string fits = start + std::string(httpHeadLimit - start.size() - end.size(), 'f');
  EXPECT_EQ(readHead(fits + end).progress, HeadProgress::complete);
  // In pieces of 1000 bytes the count has to carry over from one feed to the next and still let
  // the same head through.
  EXPECT_EQ(readHead(fits + end, 1000).progress, HeadProgress::complete);
  const Read over = readHead(fits + "f" + end);
  EXPECT_EQ(over.progress, HeadProgress::refused);
  EXPECT_EQ(over.reader.refusal().status, 431);
  // Blank lines before the request line count towards it too.
  EXPECT_EQ(readHead("\r\n" + fits + end).progress, HeadProgress::refused);
}

TEST(HttpRequest, WhatFollowsTheHeadIsLeftForTheNextRequest) {
  const std::string first = "GET / HTTP/1.1\r\nHost: l\r\n\r\n";
  const std::string second = "GET /week.svg HTTP/1.1\r\nHost: l\r\n\r\n";
  const std::string both = first + second;
  HttpRequestReader reader;
  EXPECT_FALSE(reader.started());
  const std::size_t used = reader.feed(both);
  ASSERT_EQ(used, first.size());
  EXPECT_EQ(reader.head().path, "/");
  EXPECT_EQ(reader.feed(both.substr(used)), 0u) << "a read head takes no more bytes";

  // A reader that has finished a head takes nothing more until reset, which puts it back to not
  // started and lets the same object read the next request.
  reader.reset();
  EXPECT_FALSE(reader.started());
  EXPECT_EQ(reader.feed(std::string_view(both).substr(used)), second.size());
  EXPECT_EQ(reader.progress(), HeadProgress::complete);
  EXPECT_EQ(reader.head().path, "/week.svg");

  // The head's end split across pieces right inside its blank line.
  reader.reset();
  EXPECT_EQ(reader.feed("GET / HTTP/1.0\r\n\r"), 17u);
  EXPECT_TRUE(reader.started());
  EXPECT_EQ(reader.progress(), HeadProgress::incomplete);
  // Only the line feed that ends the blank line is taken; the four bytes of body stay with the
  // caller.
  EXPECT_EQ(reader.feed("\nbody"), 1u);
  EXPECT_EQ(reader.progress(), HeadProgress::complete);
}

// After a blank line alone a request has begun though its request line is still to come: started()
// is true while progress stays incomplete.
TEST(HttpRequest, BlankLinesAloneStartARequest) {
  HttpRequestReader reader;
  EXPECT_EQ(reader.feed("\r\n"), 2u);
  EXPECT_TRUE(reader.started());
  EXPECT_EQ(reader.progress(), HeadProgress::incomplete);
}

TEST(HttpRequest, PathsAreDecodedAndResolved) {
  struct Case {
    const char* target;
    const char* path;
  };
  // An empty path stands for a refused target. Escaped dots work as dots, so /%2e gives the root,
  // and a dot segment at the end leaves its slash in place. Three dots are an ordinary name, and a
  // query or fragment is cut off.
  const Case cases[] = {
      {"/", "/"},
      {"/a/b/", "/a/b/"},
      {"/a/./b", "/a/b"},
      {"/a/.", "/a/"},
      {"/a/..", "/"},
      {"/a/b/../../c", "/c"},
      {"///ffcal_week_this.xml", "/ffcal_week_this.xml"},
      {"/ffcal_week_this.xml/", "/ffcal_week_this.xml/"},
      {"/a%2Fb", "/a/b"},
      {"/%2e", "/"},
      {"/.../x", "/.../x"},
      {"/a#frag", "/a"},
      {"/?only=query", "/"},
      {"HTTP://host", "/"},
      {"http://host?q", "/"},
      {"http://host/x/../y", "/y"},
      {"/..", ""},
      {"/a/../..", ""},
      {"/%00", ""},
      {"/%4", ""},
      {"ftp://host/x", ""},
      {"*", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(requestPath(c.target), c.path) << c.target;
  }
}

}  // namespace
}  // namespace quillon::relay
