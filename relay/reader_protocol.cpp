/*
 * Packs and unpacks the byte stream between a reader and the relay. The writing side builds frames
 * of a kind, a length and a payload. The receiving side passes chunks of any size to
 * FrameReader::add, which holds incomplete bytes until a frame is whole and then hands it to a
 * callback. Payloads that join JSON to a document are split afterwards by readDescribedFrame.
 */
#include "relay/reader_protocol.h"

namespace quillon::relay {

namespace {

constexpr std::size_t headerSize = 9;

bool isFrameKind(char kind) {
  for (const FrameKind known :
       {FrameKind::weekPart, FrameKind::summary, FrameKind::entryFacts, FrameKind::removed,
        FrameKind::document, FrameKind::picture, FrameKind::failure, FrameKind::end}) {
    if (kind == static_cast<char>(known)) return true;
  }
  return false;
}

}  // namespace

std::string frame(FrameKind kind, std::string_view payload) {
  std::string out;
  out.reserve(headerSize + payload.size());
  out += static_cast<char>(kind);
  std::uint64_t size = payload.size();
  // The length goes low byte first: 300 becomes 2c 01 and six zero bytes, in a frame of 309 bytes.
  for (int byte = 0; byte < 8; ++byte) {
    out += static_cast<char>(size & 0xff);
    size >>= 8;
  }
  out.append(payload);
  return out;
}

std::string describedFrame(FrameKind kind, const JsonValue& about, std::string_view bytes) {
  std::string payload = about.dump();
  payload += '\n';
  payload.append(bytes);
  return frame(kind, payload);
}

bool FrameReader::add(std::string_view bytes,
                      const std::function<void(FrameKind, std::string_view)>& frame) {
  // A problem is final: every later call is refused.
  if (!problem_.empty()) return false;
  pending_.append(bytes);
  std::size_t at = 0;
  while (pending_.size() - at >= headerSize) {
    const char kind = pending_[at];
    std::uint64_t size = 0;
    for (int byte = 7; byte >= 0; --byte) {
      size =
          size << 8 | static_cast<unsigned char>(pending_[at + 1 + static_cast<std::size_t>(byte)]);
    }
    // Judged from the header alone, so an oversized length is refused before its payload is
    // collected.
    if (ended_ || !isFrameKind(kind) || size > largest_) {
      problem_ = ended_               ? "it wrote after its end"
                 : !isFrameKind(kind) ? "it wrote what no reader writes"
                                      : "it wrote a frame larger than any reader's";
      return false;
    }
    // The loop condition keeps this subtraction from wrapping. An incomplete frame stays in
    // pending_, and its header is read again on the next call.
    if (pending_.size() - at - headerSize < size) break;
    // The payload is a view into pending_, so the callback must copy what it keeps.
    frame(static_cast<FrameKind>(kind),
          std::string_view(pending_).substr(at + headerSize, static_cast<std::size_t>(size)));
    ended_ = ended_ || kind == static_cast<char>(FrameKind::end);
    at += headerSize + static_cast<std::size_t>(size);
  }
  pending_.erase(0, at);
  return true;
}

std::optional<ReceivedPart> readDescribedFrame(std::string_view payload) {
  // The first newline ends the JSON; later ones belong to the document.
  const std::size_t line = payload.find('\n');
  if (line == std::string_view::npos) return std::nullopt;
  std::optional<JsonValue> about = parseJson(payload.substr(0, line));
  if (!about || !about->isObject()) return std::nullopt;
  return ReceivedPart{std::move(*about), std::string(payload.substr(line + 1))};
}

}  // namespace quillon::relay
