// Both sides of a reader: the child's dispatch to its pass, and the relay's run of a child to
// its end, its frames collected and none of them trusted before they read whole.
#include "relay/reader.h"

#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>

#include "calendar/limits.h"
#include "relay/reader_modes.h"
#include "relay/reader_output.h"
#include "relay/relay_errors.h"

namespace quillon::relay {

namespace {

// A reader ends with 'F' and 'E' when its own work failed (a state it cannot open, say), so
// the relay names the cause rather than "it ended early".
int readerFailed(std::string_view message) {
  writeFrame(frame(FrameKind::failure, JsonValue::object({{"kind", "readerFailed"},
                                                          {"group", "reader"},
                                                          {"message", std::string(message)}})
                                           .dump()));
  writeFrame(frame(FrameKind::end, {}));
  return exitFailed;
}

int dispatch(const std::vector<std::string>& arguments) {
  const std::string mode = arguments.empty() ? std::string() : arguments.front();
  if (mode == "answer") return readAnswer(arguments);
  if (mode == "publish") return publishServed(arguments);
  if (mode == "scan") return scanArchive(arguments);
  if (mode == "import") return readImport(arguments);
  return readerFailed("no reader is named '" + mode + "'");
}

}  // namespace

std::string readStandardInput(std::size_t limit) {
  std::string bytes;
  char buffer[65536];
  while (bytes.size() <= limit) {
    const ssize_t got = ::read(0, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  if (bytes.size() > limit + 1) bytes.resize(limit + 1);
  return bytes;
}

int runReader(const std::vector<std::string>& arguments) {
  // A reader copies documents of up to 8 MiB several times over: kept on the heap and reused,
  // rather than mapped and faulted in afresh for each copy, they cost a third less.
#ifdef __GLIBC__
  ::mallopt(M_MMAP_THRESHOLD, 64 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 128 << 20);
#endif
  try {
    return dispatch(arguments);
  } catch (const std::bad_alloc&) {
    std::_Exit(outOfMemoryStatus);
  } catch (const std::exception& error) {
    return readerFailed(error.what());
  }
}

std::string readerProblemText(const std::string& problem) {
  return "the reader " + (problem.starts_with("it ") ? problem.substr(3) : problem);
}

ReaderOutcome runReaderChild(const ReaderRun& run) {
  ReaderOutcome outcome;
  ChildRun child;
  child.arguments.emplace_back(readerOption);
  child.arguments.insert(child.arguments.end(), run.arguments.begin(), run.arguments.end());
  child.input = run.input;
  child.inputFile = run.inputFile;
  child.deadline = run.deadline;
  child.memoryLimit = run.memoryLimit;

  // The largest frame: a week's document (or the served one) and its JSON line.
  FrameReader reader(calendar::maxCalendarBytes + (std::size_t{1} << 20));
  bool stopped = false;
  const auto take = [&](FrameKind kind, std::string_view payload) {
    if (stopped) return;
    switch (kind) {
      case FrameKind::weekPart: {
        std::optional<ReceivedPart> part = readDescribedFrame(payload);
        if (!part) {
          outcome.problem = "it wrote a week that does not read";
          stopped = true;
        } else if (run.streamPart) {
          if (!run.streamPart(std::move(*part))) stopped = true;
        } else {
          outcome.parts.push_back(std::move(*part));
        }
        break;
      }
      case FrameKind::document: {
        std::optional<ReceivedPart> part = readDescribedFrame(payload);
        if (!part) {
          outcome.problem = "it wrote a document that does not read";
          stopped = true;
          break;
        }
        if (run.onDocument) run.onDocument(*part);
        outcome.documentFacts = std::move(part->about);
        outcome.document = std::move(part->document);
        break;
      }
      case FrameKind::summary:
      case FrameKind::entryFacts:
      case FrameKind::failure: {
        std::optional<JsonValue> json = parseJson(payload);
        if (!json || !json->isObject()) {
          outcome.problem = "it wrote facts that are not JSON";
          stopped = true;
        } else if (kind == FrameKind::summary) {
          outcome.summary = std::move(*json);
          if (run.onSummary && !outcome.failure) run.onSummary(outcome.parts, *outcome.summary);
        } else if (kind == FrameKind::entryFacts) {
          outcome.facts.push_back(std::move(*json));
        } else {
          outcome.failure = std::move(*json);
        }
        break;
      }
      case FrameKind::removed:
        outcome.removed.emplace_back(payload);
        break;
      case FrameKind::picture:
        outcome.picture = std::string(payload);
        break;
      case FrameKind::end:
        break;
    }
  };
  const ChildEnd end = runChild(child, [&](std::string_view bytes) {
    if (!reader.add(bytes, take)) {
      if (outcome.problem.empty()) outcome.problem = reader.problem();
      return false;
    }
    return !stopped;
  });
  if (!outcome.problem.empty()) return outcome;
  const bool exitedWell =
      end.how == ChildEnd::How::exited && (end.code == exitDone || outcome.failure);
  if (!exitedWell) {
    outcome.problem = childEndText(end, run.deadline);
  } else if (!reader.ended()) {
    outcome.problem = "it ended before it had said all";
  }
  return outcome;
}

}  // namespace quillon::relay
