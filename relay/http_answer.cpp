/*
 * Builds the complete answer, head and body, for a request already parsed or already refused; it
 * does no input or output itself. answerRequest picks the document by exact path and answerRefusal
 * covers heads that could not be taken, and both end in makeAnswer, so the common headers are the
 * same everywhere. Bodies are shared pointers to constant text: an answer holds on to the document
 * it was given without copying it.
 */
#include "relay/http_answer.h"

#include <array>
#include <cstdio>

#include "relay/calendar_server.h"
#include "relay/one_line.h"

namespace quillon::relay {

namespace {

constexpr std::string_view calendarPath = "/ffcal_week_this.xml";
constexpr std::string_view pagePath = "/";
constexpr std::string_view picturePath = "/week.svg";
constexpr std::size_t reasonLimit = 400;

std::shared_ptr<const std::string> shared(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

const std::shared_ptr<const std::string>& fixedReasonBody() {
  // Built at the first call and shared from then on; the language makes this initialisation happen
  // once even with several threads.
  static const std::shared_ptr<const std::string> body =
      shared(std::string(fixedUnavailableReason) + "\n");
  return body;
}

std::string_view statusText(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 431:
      return "Request Header Fields Too Large";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Error";
  }
}

// A short plain body for the answers that carry no document ("404 Not Found").
std::shared_ptr<const std::string> statusBody(int status) {
  return shared(std::to_string(status) + " " + std::string(statusText(status)) + "\n");
}

// `body` must not be null, since its size is read even when it is not sent. `extraHeaders` goes in
// as it stands, so each line in it must end in CRLF.
HttpAnswer makeAnswer(int status, std::string_view type, std::shared_ptr<const std::string> body,
                      bool close, bool withBody, std::int64_t nowSeconds,
                      std::string_view extraHeaders = {}) {
  HttpAnswer answer;
  answer.status = status;
  answer.close = close;
  std::string& head = answer.head;
  head.reserve(400);
  head += "HTTP/1.1 " + std::to_string(status) + " " + std::string(statusText(status)) + "\r\n";
  head += "Date: " + httpDate(nowSeconds) + "\r\n";
  head += "Content-Type: " + std::string(type) + "\r\n";
  // A HEAD answer names the length that GET would send, so this uses the body whether or not it
  // goes along, and before it is moved away below.
  head += "Content-Length: " + std::to_string(body->size()) + "\r\n";
  head += close ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
  head += extraHeaders;
  // Keeps WinINet's own cache from answering in the relay's place; the page runs no script.
  head +=
      "Cache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "Content-Security-Policy: default-src 'none'; img-src 'self'; style-src 'unsafe-inline'\r\n"
      "\r\n";
  if (withBody) answer.body = std::move(body);
  return answer;
}

constexpr std::string_view plainType = "text/plain; charset=utf-8";

}  // namespace

HttpAnswer answerRequest(const HttpRequestHead& request, const ServedDocuments& documents,
                         std::int64_t nowSeconds) {
  const bool head = request.method == "HEAD";
  // A request body is left unread, and on a kept connection its bytes would be taken for the next
  // request.
  const bool close = !request.keepAlive || request.hasBody;
  if (request.method != "GET" && !head) {
    // Its body, if any, is never read: the connection closes after the answer.
    return makeAnswer(405, plainType, statusBody(405), true, true, nowSeconds,
                      "Allow: GET, HEAD\r\n");
  }
  const bool withBody = !head;
  if (request.path == calendarPath) {
    if (documents.calendar) {
      return makeAnswer(200, "text/xml", documents.calendar, close, withBody, nowSeconds);
    }
    // The calendar path answers 503 rather than 404 while there is no calendar: the address is
    // right, only the document is lacking. The given reason goes before the fixed one.
    return makeAnswer(503, plainType, documents.reason ? documents.reason : fixedReasonBody(),
                      close, withBody, nowSeconds);
  }
  // A page that is not there falls through to the 404 at the end, and so does the picture.
  if (request.path == pagePath && documents.page) {
    return makeAnswer(200, "text/html; charset=utf-8", documents.page, close, withBody, nowSeconds);
  }
  if (request.path == picturePath && documents.picture) {
    return makeAnswer(200, "image/svg+xml", documents.picture, close, withBody, nowSeconds);
  }
  return makeAnswer(404, plainType, statusBody(404), close, withBody, nowSeconds);
}

HttpAnswer answerRefusal(const HeadRefusal& refusal, std::int64_t nowSeconds) {
  // Only these two statuses pass through; whatever else the refusal holds is answered as 400.
  const int status = refusal.status == 431 || refusal.status == 505 ? refusal.status : 400;
  return makeAnswer(status, plainType, statusBody(status), true, true, nowSeconds);
}

std::string unavailableBody(std::string_view reason) { return oneLine(reason, reasonLimit) + "\n"; }

std::string httpDate(std::int64_t epochSeconds) {
  static constexpr std::array<const char*, 7> weekdays{"Thu", "Fri", "Sat", "Sun",
                                                       "Mon", "Tue", "Wed"};
  static constexpr std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::int64_t days = epochSeconds / 86400;
  std::int64_t second = epochSeconds % 86400;
  // Division rounds toward zero, so times before 1970 need a step back: -1 gives day 0 and second
  // -1, corrected to day -1 and second 86399, which is 23:59:59.
  if (second < 0) {
    second += 86400;
    --days;
  }
  // The second +7 keeps the index from being negative: day -1 gives 6, "Wed".
  const std::int64_t weekday = ((days % 7) + 7) % 7;  // 1970-01-01 was a Thursday
  // The civil date of a day count (days from civil, run backwards, in eras of 400 years).
  const std::int64_t shifted = days + 719468;
  // Years are counted from 1 March, which puts the leap day last. Day 0 gives shifted 719468, era
  // 4 and dayOfEra 135080.
  const std::int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
  const std::int64_t dayOfEra = shifted - era * 146097;
  // The leap days are taken out before dividing by 365: (135080 - 92 + 3 - 0) / 365 = 369, and
  // dayOfYear comes to 306.
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Day 306 gives monthIndex 10, day 1 and month 1. January and February belong to the next civil
  // year, so 369 + 1600 + 1 = 1970.
  const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;  // from March
  const std::int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  const std::int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  char text[40];
  // The names come from the tables above and not from strftime, whose names follow the locale,
  // while HTTP wants English ones.
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                weekdays[static_cast<std::size_t>(weekday)], static_cast<int>(day),
                months[static_cast<std::size_t>(month - 1)], static_cast<int>(year),
                static_cast<int>(second / 3600), static_cast<int>(second / 60 % 60),
                static_cast<int>(second % 60));
  return text;
}

}  // namespace quillon::relay
