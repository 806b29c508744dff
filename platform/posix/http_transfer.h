#pragma once
// One HTTP/1.0 GET over libcurl's multi interface, taken in the download's steps: send returns
// once the response's head has arrived, and read hands the body out as it comes, so each step
// keeps its own failure point. Redirects are never followed, and at most about bufferLimit
// bytes of body wait unread: a large body never piles up in memory.
#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/content_length.h"

namespace platform {

class HttpTransfer {
 public:
  // The transfer of `url` with this user agent, not started; null when curl cannot set it up.
  static std::unique_ptr<HttpTransfer> prepare(const std::string& url, const std::string& agent);
  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;
  ~HttpTransfer();

  // Sends the request with these extra header lines ("Name: value", one per CRLF), giving up
  // `timeLimitMs` from now (0: no limit). True once the response's head has arrived, or an
  // answer that is no HTTP at all; false when no head came, or when it was sent before.
  bool send(const std::string& headerLines, long timeLimitMs);
  // After a successful send: the status, or 0 when the answer had no status line followed by
  // header lines.
  std::uint32_t status() const;
  // After a successful send: what the Content-Length headers announce (content_length.h).
  std::int64_t announcedLength() const {
    return headDone_ ? lengths_.announced() : noAnnouncedLength;
  }
  // Up to `size` bytes of the body into `buffer`, waiting for some; `count` 0 at the end of the
  // body. False when the transfer broke.
  bool read(char* buffer, std::size_t size, std::size_t& count);

 private:
  HttpTransfer() = default;
  bool setUp(const std::string& url, const std::string& agent);
  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self);
  void noteHeaderLine(std::string_view line);
  std::size_t pending() const { return body_.size() - bodyOffset_; }
  // Runs the transfer until `done()` holds or the transfer has ended.
  template <class Done>
  void driveUntil(Done done);
  void end(CURLcode result);
  void resume();

  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* headerList_ = nullptr;
  bool added_ = false;     // to the multi handle: the request is on its way
  bool inHead_ = false;    // between a status line and the blank line after its headers
  bool headDone_ = false;  // a final head (not 1xx) has arrived
  bool noHttp_ = false;    // the answer began with no status line
  int headerLines_ = 0;    // of the head being read
  ContentLengthHeaders lengths_;
  bool finished_ = false;
  CURLcode result_ = CURLE_OK;
  bool paused_ = false;
  std::string body_;  // unread bytes start at bodyOffset_
  std::size_t bodyOffset_ = 0;
};

}  // namespace platform
