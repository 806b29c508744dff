#pragma once
// What a reader (the relay's child that reads a feed's answer or an import's file, reader.h)
// sends back: frames of a kind byte, a length of eight bytes (little-endian) and that many bytes.
//   'W' a week's part: a JSON line {"sunday", "events", "first", "last"}, then its document
//   'S' the summary: JSON {"events", "first", "last"} (an answer) or {"events", "undated"} (an
//       import)
//   'M' the facts of an archive entry: JSON {"name", "sunday", "imported", "events", ...}
//   'R' the name of an archive entry to remove (an older version's, now cut into weeks)
//   'D' the served document: a JSON line of its facts, then its bytes
//   'P' the week's picture (SVG)
//   'F' a failure: JSON {"kind", "group", "message", "event", "byte", "first", "last"}
//   'E' the end: the reader said all it had to say
// The relay reads the frames as they come (FrameReader), trusting none of their sizes: a frame
// over its limit, or output that ends before 'E', is the reader's failure.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "relay/json_value.h"

namespace quillon::relay {

enum class FrameKind : char {
  weekPart = 'W',
  summary = 'S',
  entryFacts = 'M',
  removed = 'R',
  document = 'D',
  picture = 'P',
  failure = 'F',
  end = 'E'
};

// A frame as written.
std::string frame(FrameKind kind, std::string_view payload);
// A frame of a JSON line and bytes ('W', 'D').
std::string describedFrame(FrameKind kind, const JsonValue& about, std::string_view bytes);

// A week part as read back.
struct ReceivedPart {
  JsonValue about;
  std::string document;
};

class FrameReader {
 public:
  // A frame may be at most `largestFrame` bytes (the largest document, and its JSON line).
  explicit FrameReader(std::size_t largestFrame) : largest_(largestFrame) {}

  // Takes the next bytes the reader wrote; each whole frame goes to `frame`. False, with
  // problem() set, when the output cannot be the reader's.
  bool add(std::string_view bytes,
           const std::function<void(FrameKind, std::string_view payload)>& frame);

  bool ended() const { return ended_; }
  const std::string& problem() const { return problem_; }

 private:
  std::size_t largest_;
  std::string pending_;
  bool ended_ = false;
  std::string problem_;
};

// The JSON line and the bytes of a 'W' or 'D' frame's payload; nothing when it is not one.
std::optional<ReceivedPart> readDescribedFrame(std::string_view payload);

}  // namespace quillon::relay
