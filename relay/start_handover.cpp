/*
 * Carries the options to the background relay and its answer back. optionBytes and optionWords are
 * the two ends of one format, as are readyLine and readyAnswer. withServeOptions turns the
 * received words into a command line, and reportReady turns the answer into output and an exit
 * status.
 */
#include "relay/start_handover.h"

#include <iostream>

#include "relay/relay_errors.h"

namespace quillon::relay {

std::string optionBytes(const std::vector<std::string>& words) {
  std::string bytes;
  // The NUL ends each word rather than parting two, so an empty word survives the trip. A word
  // that itself held a NUL would be read back as two.
  for (const std::string& word : words) bytes += word + '\0';
  return bytes;
}

std::vector<std::string> optionWords(std::string_view bytes) {
  std::vector<std::string> words;
  std::size_t from = 0;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    if (bytes[at] == '\0') {
      words.emplace_back(bytes.substr(from, at - from));
      from = at + 1;
    }
  }
  // Bytes after the last NUL are dropped as an unfinished word: "a", NUL, "bc" gives only "a".
  return words;
}

CommandLine withServeOptions(const CommandLine& line, const std::vector<std::string>& options) {
  std::vector<std::string> words{std::string(commandName(line.command))};
  words.insert(words.end(), options.begin(), options.end());
  CommandLine read = parseCommandLine(words);
  // The descriptors come from the original line, not from the words, so they are copied over after
  // the parse. A state path among the options wins over the line's own.
  read.readyFd = line.readyFd;
  read.lockFd = line.lockFd;
  if (line.state && !read.state) read.state = line.state;
  return read;
}

std::string readyLine(int status, const std::string& message) {
  return JsonValue::object({{"status", status}, {"message", message}}).dump() + "\n";
}

JsonValue readyAnswer(const std::string& received, bool ended) {
  // Without a line end, find gives npos and the whole text is parsed. Text that is no JSON object
  // falls through to the failure answer.
  if (std::optional<JsonValue> answer = parseJson(received.substr(0, received.find('\n')))) {
    if (answer->isObject()) return *answer;
  }
  return JsonValue::object(
      {{"status", exitFailed},
       {"message", ended ? "the relay ended at once (see relay.log in its state directory)"
                         : "the relay did not start within 150 s (see relay.log in its state "
                           "directory)"}});
}

int reportReady(const JsonValue& answer) {
  const std::int64_t status = answer.integerAt("status").value_or(exitFailed);
  if (status == exitDone) {
    std::cout << answer.text("message") << std::endl;
    return exitDone;
  }
  std::cerr << "calendar-relay: "
            << answer.text("message", "the relay ended at once (see relay.log)") << std::endl;
  return static_cast<int>(status);
}

}  // namespace quillon::relay
