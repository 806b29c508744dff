#pragma once
// A feed's answer body as it arrives, in pieces, the same on every platform: decoded when it
// is gzip (the relay decodes it itself, whatever the platform's client offers), refused beyond
// the library's download limit both as sent and as decoded, and whole only when a gzip stream
// ended where its body ended. The reasons are one line each, in the fetch's words.

#include <optional>
#include <string>
#include <string_view>

namespace quillon::relay {

enum class BodyEncoding { identity, gzip };

// The encoding a Content-Encoding header names ("", "identity", "gzip", "x-gzip", any case and
// blanks around); nothing, with `reason` set ("the feed's answer is encoded as 'br': only gzip
// and plain bodies are read"), for any other.
std::optional<BodyEncoding> bodyEncodingOf(std::string_view header, std::string& reason);

class AnswerBody {
 public:
  explicit AnswerBody(BodyEncoding encoding);
  AnswerBody(const AnswerBody&) = delete;
  AnswerBody& operator=(const AnswerBody&) = delete;
  ~AnswerBody();

  // Takes the next piece; false, with reason() set, once the body cannot be the calendar:
  // "the feed's answer is larger than 8 MiB" (as sent), "the feed's calendar is larger than
  // 8 MiB" (as decoded), "the feed's gzip body does not decode (...)", "the feed's gzip body
  // has data after its end".
  bool add(std::string_view piece);
  // The whole decoded body; nothing, with reason() set, when a gzip stream had not ended ("the
  // feed's gzip body ends before its end") or add() failed before.
  std::optional<std::string> finish();

  const std::string& reason() const { return reason_; }
  std::size_t receivedBytes() const { return received_; }

 private:
  bool keep(std::string_view decoded);

  BodyEncoding encoding_;
  struct Inflater;
  Inflater* inflater_ = nullptr;
  std::string body_, reason_;
  std::size_t received_ = 0;
  bool ended_ = false;  // the gzip stream reached its end
};

}  // namespace quillon::relay
