// The loopback server's answers, as nginx gives them on Linux.
#include "relay/http_answer.h"

#include <gtest/gtest.h>

#include <map>

#include "relay/calendar_server.h"

namespace quillon::relay {
namespace {

constexpr std::int64_t now = 1'800'000'000;  // Fri, 15 Jan 2027 08:00:00 GMT

std::shared_ptr<const std::string> text(std::string value) {
  return std::make_shared<const std::string>(std::move(value));
}

HttpRequestHead request(std::string method, std::string path,
                        HttpVersion version = HttpVersion::http11) {
  HttpRequestHead head;
  head.method = std::move(method);
  head.path = std::move(path);
  head.version = version;
  head.keepAlive = version == HttpVersion::http11;
  return head;
}

struct Parsed {
  std::string statusLine;
  std::map<std::string, std::string> headers;
};

Parsed parse(const std::string& head) {
  Parsed parsed;
  EXPECT_TRUE(head.ends_with("\r\n\r\n"));
  std::size_t at = head.find("\r\n");
  parsed.statusLine = head.substr(0, at);
  for (at += 2; at + 2 < head.size();) {
    const std::size_t end = head.find("\r\n", at);
    const std::string line = head.substr(at, end - at);
    const std::size_t colon = line.find(": ");
    EXPECT_NE(colon, std::string::npos) << line;
    EXPECT_EQ(parsed.headers.count(line.substr(0, colon)), 0u) << "twice: " << line;
    parsed.headers[line.substr(0, colon)] = line.substr(colon + 2);
    at = end + 2;
  }
  return parsed;
}

const ServedDocuments published{text("<weeklyevents/>\n"), text("withdrawn\n"),
                                text("<p>status</p>"), text("<svg/>")};

TEST(HttpAnswer, ServesEachPathAsNginxDoes) {
  ServedDocuments nothing;
  ServedDocuments withdrawn = published;
  withdrawn.calendar.reset();
  ServedDocuments noReason = withdrawn;
  noReason.reason.reset();
  const std::string fixed = std::string(fixedUnavailableReason) + "\n";
  struct Case {
    const char* name;
    const ServedDocuments& documents;
    const char* path;
    int status;
    const char* type;
    std::string body;
  };
  const Case cases[] = {
      {"the calendar", published, "/ffcal_week_this.xml", 200, "text/xml", "<weeklyevents/>\n"},
      {"the page", published, "/", 200, "text/html; charset=utf-8", "<p>status</p>"},
      {"the picture", published, "/week.svg", 200, "image/svg+xml", "<svg/>"},
      {"withdrawn", withdrawn, "/ffcal_week_this.xml", 503, "text/plain; charset=utf-8",
       "withdrawn\n"},
      {"withdrawn without a reason", noReason, "/ffcal_week_this.xml", 503,
       "text/plain; charset=utf-8", fixed},
      {"nothing published yet", nothing, "/ffcal_week_this.xml", 503, "text/plain; charset=utf-8",
       fixed},
      {"no page yet", nothing, "/", 404, "text/plain; charset=utf-8", "404 Not Found\n"},
      {"no picture published", nothing, "/week.svg", 404, "text/plain; charset=utf-8",
       "404 Not Found\n"},
      {"another path", published, "/ffcal_week_this.xmlx", 404, "text/plain; charset=utf-8",
       "404 Not Found\n"},
      {"a folder of the calendar", published, "/ffcal_week_this.xml/", 404,
       "text/plain; charset=utf-8", "404 Not Found\n"},
      {"upper case", published, "/FFCAL_WEEK_THIS.XML", 404, "text/plain; charset=utf-8",
       "404 Not Found\n"},
      {"a file of the state", published, "/unavailable.txt", 404, "text/plain; charset=utf-8",
       "404 Not Found\n"},
  };
  for (const Case& c : cases) {
    const HttpAnswer answer = answerRequest(request("GET", c.path), c.documents, now);
    const Parsed parsed = parse(answer.head);
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_EQ(parsed.statusLine.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status)) << c.name;
    EXPECT_EQ(parsed.headers.at("Content-Type"), c.type) << c.name;
    ASSERT_TRUE(answer.body) << c.name;
    EXPECT_EQ(*answer.body, c.body) << c.name;
    EXPECT_EQ(parsed.headers.at("Content-Length"), std::to_string(c.body.size())) << c.name;
    EXPECT_EQ(parsed.headers.at("Cache-Control"), "no-store") << c.name;
    EXPECT_EQ(parsed.headers.at("X-Content-Type-Options"), "nosniff") << c.name;
    EXPECT_EQ(parsed.headers.at("Content-Security-Policy"),
              "default-src 'none'; img-src 'self'; style-src 'unsafe-inline'")
        << c.name;
    EXPECT_EQ(parsed.headers.at("Date"), "Fri, 15 Jan 2027 08:00:00 GMT") << c.name;
    EXPECT_FALSE(answer.close) << c.name;
    EXPECT_EQ(parsed.headers.at("Connection"), "keep-alive") << c.name;
  }
}

TEST(HttpAnswer, TheServedDocumentIsSharedNotCopied) {
  const HttpAnswer answer = answerRequest(request("GET", "/ffcal_week_this.xml"), published, now);
  EXPECT_EQ(answer.body.get(), published.calendar.get());
}

TEST(HttpAnswer, HeadGivesTheSameHeadWithoutTheBody) {
  for (const char* path : {"/ffcal_week_this.xml", "/", "/week.svg", "/other"}) {
    const HttpAnswer get = answerRequest(request("GET", path), published, now);
    const HttpAnswer head = answerRequest(request("HEAD", path), published, now);
    EXPECT_EQ(head.head, get.head) << path;
    EXPECT_EQ(head.body, nullptr) << path;
  }
}

TEST(HttpAnswer, OtherMethodsAre405AndClose) {
  for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS", "get", "TRACE"}) {
    for (const char* path : {"/ffcal_week_this.xml", "/nothing"}) {
      const HttpAnswer answer = answerRequest(request(method, path), published, now);
      const Parsed parsed = parse(answer.head);
      EXPECT_EQ(answer.status, 405) << method << " " << path;
      EXPECT_EQ(parsed.headers.at("Allow"), "GET, HEAD") << method;
      EXPECT_EQ(parsed.headers.at("Cache-Control"), "no-store") << method;
      EXPECT_TRUE(answer.close) << method;
      EXPECT_EQ(parsed.headers.at("Connection"), "close") << method;
      ASSERT_TRUE(answer.body);
      EXPECT_EQ(parsed.headers.at("Content-Length"), std::to_string(answer.body->size()));
    }
  }
}

TEST(HttpAnswer, ClosesAfterHttp10AClientsCloseAndABody) {
  HttpRequestHead http10 = request("GET", "/ffcal_week_this.xml", HttpVersion::http10);
  HttpRequestHead closing = request("GET", "/ffcal_week_this.xml");
  closing.keepAlive = false;
  HttpRequestHead withBody = request("GET", "/");
  withBody.hasBody = true;
  for (const HttpRequestHead& head : {http10, closing, withBody}) {
    const HttpAnswer answer = answerRequest(head, published, now);
    EXPECT_TRUE(answer.close) << head.path;
    EXPECT_EQ(parse(answer.head).headers.at("Connection"), "close");
    EXPECT_EQ(parse(answer.head).headers.count("Content-Length"), 1u);
  }
}

TEST(HttpAnswer, RefusedHeadsAreAnsweredThenClosed) {
  for (const int status : {400, 431, 505, 0}) {
    const HttpAnswer answer = answerRefusal(HeadRefusal{status, "why"}, now);
    const int expected = status == 0 ? 400 : status;
    EXPECT_EQ(answer.status, expected);
    EXPECT_TRUE(answer.close);
    const Parsed parsed = parse(answer.head);
    EXPECT_EQ(parsed.statusLine.substr(0, 12), "HTTP/1.1 " + std::to_string(expected));
    EXPECT_EQ(parsed.headers.at("Cache-Control"), "no-store");
    EXPECT_EQ(answer.body->find("why"), std::string::npos) << "the reason stays in the server";
  }
}

TEST(HttpAnswer, TheReasonIsOneLine) {
  struct Case {
    std::string reason;
    std::string body;
  };
  const Case cases[] = {
      {"the feed answered\nHTTP 500", "the feed answered HTTP 500\n"},
      {"  \t lead and trail \r\n", "lead and trail\n"},
      {"a\x01\x7f"
       "b",
       "a b\n"},
      {"", "\n"},
      {std::string(400, 'x'), std::string(400, 'x') + "\n"},
      {std::string(401, 'x'), std::string(400, 'x') + "...\n"},
      // A two-byte character across the cut is left out whole.
      {std::string(399, 'x') + "\xc3\xa9", std::string(399, 'x') + "...\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(unavailableBody(c.reason), c.body) << c.reason;
}

TEST(HttpAnswer, DatesAsHttpWritesThem) {
  EXPECT_EQ(httpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(httpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(httpDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
  EXPECT_EQ(httpDate(4102444799), "Thu, 31 Dec 2099 23:59:59 GMT");
  EXPECT_EQ(httpDate(-1), "Wed, 31 Dec 1969 23:59:59 GMT");
}

}  // namespace
}  // namespace quillon::relay
