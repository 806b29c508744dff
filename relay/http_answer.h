#pragma once
// The loopback server's answers (calendar_server.h), the same the relay's nginx gives on Linux:
//   /ffcal_week_this.xml  200 text/xml with its length, or 503 text/plain with the reason in
//                         one line while no calendar is published
//   /                     200 text/html, the status page; /week.svg 200 image/svg+xml
//   anything else         404
// GET and HEAD only (HEAD: the same head, no body); any other method is 405 with "Allow: GET,
// HEAD". Every answer carries its Content-Length, Cache-Control: no-store,
// X-Content-Type-Options: nosniff and nginx's Content-Security-Policy. An HTTP/1.0 request, one
// that asked to close, one with a body (which is never read) and every refused head end with
// the connection's close.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "relay/http_request.h"

namespace quillon::relay {

// What is published, each document whole: an answer keeps the one it began with while a new
// one takes its place.
struct ServedDocuments {
  std::shared_ptr<const std::string> calendar;  // none: the calendar's path is 503
  std::shared_ptr<const std::string> reason;    // the 503's body; none: the fixed reason
  std::shared_ptr<const std::string> page;      // none: / is 404
  std::shared_ptr<const std::string> picture;   // none: /week.svg is 404
};

struct HttpAnswer {
  int status = 0;
  std::string head;                         // the status line and headers, blank line included
  std::shared_ptr<const std::string> body;  // none for HEAD
  bool close = false;                       // the connection closes once it is written
};

HttpAnswer answerRequest(const HttpRequestHead& request, const ServedDocuments& documents,
                         std::int64_t nowSeconds);
// The answer to a head that could not be read (400, 431, 505), before the connection closes.
HttpAnswer answerRefusal(const HeadRefusal& refusal, std::int64_t nowSeconds);

// The 503's body for a reason: one line (runs of blanks and control characters as one blank,
// none at either end, cut at 400 bytes, never inside a UTF-8 character, with "..." after) and
// its end.
std::string unavailableBody(std::string_view reason);

// HTTP's date, "Sun, 06 Nov 1994 08:49:37 GMT", for seconds since 1970-01-01 UTC.
std::string httpDate(std::int64_t epochSeconds);

}  // namespace quillon::relay
