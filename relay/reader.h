#pragma once
// The relay's readers: every pass of the calendar engine over bytes that came from a feed or an
// import runs in a child process of the relay's own program (child_process.h), with a memory
// limit and a deadline, so that whatever those bytes hold, its crash or its time-out is a
// refused answer with its own reason, never the relay's end. The long-running relay itself only
// writes what its readers checked whole, and keeps what they said of it.
//
//   calendar-relay --reader answer  --state DIR --today DATE [--calendar-zone Z --terminal-zone T]
//       standard input: a feed's answer. Judged (calendar/feed_answer.h) and merged into the
//       archive's entries of the weeks it touches: a 'W' frame per entry to write, then 'S'.
//   calendar-relay --reader publish --state DIR
//       standard input: the plan as JSON. The served document ('D') and the week's picture
//       ('P'), or the current week's failure ('F').
//   calendar-relay --reader scan    --state DIR
//       every entry of the archive: its facts ('M'), and what a relay of an older version left
//       (entries named by their first event's date) cut into weekly entries ('W') and removed
//       ('R').
//   calendar-relay --reader import  --state DIR --today DATE
//       standard input: a file given to `import` (a weekly document or CSV): its weeks ('W'),
//       then 'S' with its counts.
// Every reader ends with 'E' (reader_protocol.h).

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "relay/child_process.h"
#include "relay/json_value.h"
#include "relay/reader_protocol.h"

namespace quillon::relay {

// The first argument that makes the program a reader.
inline constexpr std::string_view readerOption = "--reader";

// The reader's side: runs the reader the arguments name (after "--reader"), writing its frames
// to standard output; its exit status.
int runReader(const std::vector<std::string>& arguments);

// What a reader said.
struct ReaderOutcome {
  std::vector<ReceivedPart> parts;         // 'W', when not streamed elsewhere
  std::vector<JsonValue> facts;            // 'M'
  std::vector<std::string> removed;        // 'R'
  std::optional<JsonValue> summary;        // 'S'
  std::optional<JsonValue> documentFacts;  // the 'D' frame's JSON
  std::optional<std::string> document;     // 'D'
  std::optional<std::string> picture;      // 'P'
  std::optional<JsonValue> failure;        // 'F': {"kind", "group", "message", ...}
  // Why the reader said nothing usable: it crashed, ran out of memory, took too long or wrote
  // something no reader writes. Empty when it ended well.
  std::string problem;
};

struct ReaderRun {
  std::vector<std::string> arguments;  // after "--reader"
  std::optional<std::string_view> input;
  std::optional<NativeHandle> inputFile;
  std::chrono::milliseconds deadline{120'000};
  std::size_t memoryLimit = std::size_t{512} << 20;
  // Where 'W' frames go as they come, instead of into the outcome; false stops the reader.
  std::function<bool(ReceivedPart)> streamPart;
  // Given the week parts and the 'S' frame the moment the summary is whole (an accepted
  // answer's, before the reader goes on to build the served document). Never throws.
  std::function<void(const std::vector<ReceivedPart>&, const JsonValue&)> onSummary;
  // Given the 'D' frame the moment it is whole (the served document, checked whole by the
  // reader), so that it is served before the reader draws its picture.
  std::function<void(const ReceivedPart&)> onDocument;
};

// The relay's side: runs a reader to its end. Never throws for anything the reader does.
ReaderOutcome runReaderChild(const ReaderRun& run);

// A reader's problem as the relay tells it: "the reader crashed (signal 11)", "the reader ran
// out of memory".
std::string readerProblemText(const std::string& problem);

}  // namespace quillon::relay
