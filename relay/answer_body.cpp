/*
 * Turns a fetched answer into a decoded body, or into a one-line reason why it cannot be used.
 * bodyEncodingOf picks the encoding from the header; an AnswerBody made with it takes each piece
 * through add(), which inflates gzip with zlib and appends through keep(), and finish() then hands
 * the body over. reason_ is the shared state: once it is set, add() and finish() both refuse, so
 * the first failure is the one told. The two functions at the end turn a fetch's failures and
 * exceptions into a FetchOutcome.
 */
#include "relay/answer_body.h"

#include <zlib.h>

#include <algorithm>
#include <array>

#include "calendar/limits.h"
#include "relay/feed_fetcher.h"

namespace quillon::relay {

namespace {

// The texts say "8 MiB": they must follow the library's limit.
static_assert(calendar::maxCalendarBytes == std::size_t{8} << 20);
constexpr std::size_t limit = calendar::maxCalendarBytes;
// Inflated bytes pass through a buffer of this size, so a small piece that expands hugely is
// checked against the limit after every 64 KiB.
constexpr std::size_t outputChunk = 64 * 1024;

bool isBlank(char byte) { return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string lowered(std::string_view text) {
  std::string lower(text);
  for (char& byte : lower) {
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte - 'A' + 'a');
  }
  return lower;
}

}  // namespace

std::string printableLine(std::string_view text, std::size_t limitCharacters) {
  std::string shown;
  shown.reserve(std::min(text.size(), limitCharacters) + 3);
  for (const char byte : text.substr(0, limitCharacters)) {
    shown.push_back(byte >= ' ' && byte <= '~' ? byte : '?');
  }
  if (text.size() > limitCharacters) shown += "...";
  return shown;
}

std::optional<BodyEncoding> bodyEncodingOf(std::string_view header, std::string& reason) {
  const std::string value = lowered(trimmed(header));
  if (value.empty() || value == "identity") return BodyEncoding::identity;
  if (value == "gzip" || value == "x-gzip") return BodyEncoding::gzip;
  reason = "the feed's answer is encoded as '" + printableLine(value, 40) +
           "': only gzip and plain bodies are read";
  return std::nullopt;
}

struct AnswerBody::Inflater {
  z_stream stream{};
  bool ready = false;
};

AnswerBody::AnswerBody(BodyEncoding encoding) : encoding_(encoding) {
  if (encoding_ != BodyEncoding::gzip) return;
  inflater_ = new Inflater;
  // 16 + MAX_WBITS: a gzip wrapper, and nothing else, is read.
  if (inflateInit2(&inflater_->stream, 16 + MAX_WBITS) == Z_OK) {
    inflater_->ready = true;
  } else {
    // A constructor has no result to give, so the failure waits in reason_ and the first add()
    // returns false.
    reason_ = "the feed's gzip body does not decode (no memory to decode it)";
  }
}

AnswerBody::~AnswerBody() {
  if (inflater_ != nullptr && inflater_->ready) inflateEnd(&inflater_->stream);
  delete inflater_;
}

bool AnswerBody::keep(std::string_view decoded) {
  // Written as a subtraction because body_ never grows past limit, so it cannot wrap; a body of
  // exactly 8 MiB is kept.
  if (decoded.size() > limit - body_.size()) {
    reason_ = "the feed's calendar is larger than 8 MiB";
    return false;
  }
  body_.append(decoded);
  return true;
}

bool AnswerBody::add(std::string_view piece) {
  if (!reason_.empty()) return false;
  received_ += piece.size();
  if (received_ > limit) {
    reason_ = "the feed's answer is larger than 8 MiB";
    return false;
  }
  if (encoding_ == BodyEncoding::identity) return keep(piece);
  // An empty piece is taken even after the gzip stream ended; below, it would count as data after
  // the end.
  if (piece.empty()) return true;
  if (ended_) {
    reason_ = "the feed's gzip body has data after its end";
    return false;
  }
  z_stream& stream = inflater_->stream;
  // zlib takes a non-const pointer but does not write through next_in.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
  // The cast loses nothing: the piece passed the 8 MiB check above.
  stream.avail_in = static_cast<uInt>(piece.size());
  std::array<char, outputChunk> output{};
  for (;;) {
    stream.next_out = reinterpret_cast<Bytef*>(output.data());
    stream.avail_out = static_cast<uInt>(output.size());
    const int result = inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = output.size() - stream.avail_out;
    if (result == Z_STREAM_END) {
      ended_ = true;
      if (!keep({output.data(), produced})) return false;
      if (stream.avail_in > 0) {
        reason_ = "the feed's gzip body has data after its end";
        return false;
      }
      return true;
    }
    if (result == Z_BUF_ERROR) return true;  // no progress possible: all taken, all given
    if (result != Z_OK) {
      const char* why = result == Z_NEED_DICT   ? "it asks for a preset dictionary"
                        : result == Z_MEM_ERROR ? "no memory to decode it"
                        : stream.msg != nullptr ? stream.msg
                                                : "a damaged stream";
      reason_ = std::string("the feed's gzip body does not decode (") + why + ")";
      return false;
    }
    // A full buffer may mean zlib holds more output, so the loop runs again even with no input
    // left; if there was nothing more, that turn ends in Z_BUF_ERROR above.
    if (!keep({output.data(), produced})) return false;
    // Output space left over means zlib took all the input it could.
    if (stream.avail_in == 0 && stream.avail_out > 0) return true;
  }
}

std::optional<std::string> AnswerBody::finish() {
  if (!reason_.empty()) return std::nullopt;
  if (encoding_ == BodyEncoding::gzip && !ended_) {
    reason_ = "the feed's gzip body ends before its end";
    return std::nullopt;
  }
  // The body is moved out, not copied, so finish() is to be called once.
  return std::move(body_);
}

FetchOutcome failedFetch(std::string_view reason) {
  FetchOutcome outcome;
  outcome.reason = printableLine(reason, fetchReasonLimit);
  return outcome;
}

FetchOutcome fetchWithoutThrowing(const std::function<FetchOutcome()>& fetchOnce) noexcept {
  try {
    // The inner handlers build strings and may run out of memory themselves; the outer one catches
    // that, as an exception leaving a noexcept function would end the program.
    try {
      return fetchOnce();
    } catch (const std::bad_alloc&) {
      return failedFetch("the fetch failed (out of memory)");
    } catch (const std::exception& error) {
      return failedFetch(std::string("the fetch failed (") + error.what() + ")");
    } catch (...) {
      return failedFetch("the fetch failed");
    }
  } catch (...) {
    // Not even the failure could be made (no memory for its words).
    return {};
  }
}

}  // namespace quillon::relay
