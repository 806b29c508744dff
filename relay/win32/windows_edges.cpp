// What every Windows command and the relay share: the edges it runs with and what its pipes
// answer.
#include <windows.h>

#include <memory>

#include "relay/feed_fetcher.h"
#include "relay/relay_errors.h"
#include "relay/relay_log.h"
#include "relay/relay_requests.h"
#include "relay/win32/control_pipe.h"
#include "relay/win32/event_log.h"
#include "relay/win32/loopback_server.h"
#include "relay/win32/windows_relay.h"
#include "relay/win32/windows_text.h"

namespace quillon::relay::win32 {

namespace {

// The control pipe's answers: one word each, or "error: ..." for what it does not take.
std::string controlAnswer(const Directory& state, std::string_view request) {
  // A request must match its word exactly. "ok" means that the relay was asked, not that it has
  // finished: stopCommand and refreshCommand wait for the result themselves.
  if (request == "stop") {
    askRelay(RelayRequest::stop);
    return "ok\n";
  }
  if (request == "rescan") {
    askRelay(RelayRequest::rescan);
    return "ok\n";
  }
  if (request == "refresh") {
    // Read anew for each request. When the settings cannot be read, the fetch is asked for all the
    // same.
    const std::optional<JsonValue> settings = readStateJson(state, settingsName);
    if (settings && settings->flag("offline")) return "offline\n";
    askRelay(RelayRequest::fetch);
    return "ok\n";
  }
  if (request == "config") return configText(state.path(), readStateJson(state, settingsName));
  return "error: the relay takes stop, rescan, refresh and config\n";
}

// Owns both pipe servers. attachControl hands it out as a shared_ptr<void>, so whoever holds that
// pointer keeps the pipes up, and dropping the last copy destroys both.
struct ControlPipes {
  std::unique_ptr<PipeServer> status, control;
};

}  // namespace

Directory existingState(const std::string& statePath) {
  StateOptions options;
  // Asking about a path must not leave a new directory behind.
  options.create = false;
  return openState(statePath, options);
}

std::optional<JsonValue> readStateJson(const Directory& state, std::string_view name) {
  try {
    // The bound passed is 16 << 20 = 16,777,216 bytes.
    if (std::optional<std::string> text = state.read(name, std::size_t{16} << 20)) {
      if (std::optional<JsonValue> json = parseJson(*text); json && json->isObject()) return json;
    }
  } catch (const StateError&) {
  }
  return std::nullopt;
}

std::optional<JsonValue> readStateJson(const std::string& statePath, std::string_view name) {
  // Opening the directory can throw before the other overload is entered, so its own catch would
  // not cover that.
  try {
    return readStateJson(existingState(statePath), name);
  } catch (const StateError&) {
    return std::nullopt;
  }
}

std::wstring programPath() {
  // Room for the longest path Windows handles, 32,767 characters and a closing null, so no retry
  // with a larger buffer is needed.
  std::wstring path(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  // The length leaves out the closing null. A failed call returns 0, which makes the path empty.
  path.resize(length);
  return path;
}

RelaySettings settingsOf(const CommandLine& line) {
  // The check for --ca is passed in; the Windows one answers any certificate with a refusal.
  return checkRelaySettings(line, defaultStatePath(), caCertificatesProblem);
}

std::optional<std::vector<std::string>> storedServiceOptions(const std::string& statePath) {
  // Unlike readStateJson with a path, this lets a StateError from opening the state out to the
  // caller; serveOptionsOf catches it.
  const std::optional<JsonValue> stored =
      readStateJson(existingState(statePath), serviceOptionsName);
  if (!stored) return std::nullopt;
  std::vector<std::string> words;
  // A file without an "options" array gives an empty list, not nullopt, and entries that are not
  // strings are passed over.
  if (const JsonValue::Array* list = (*stored)["options"].items()) {
    for (const JsonValue& word : *list) {
      if (const std::string* text = word.string()) words.push_back(*text);
    }
  }
  return words;
}

RelayEdges windowsEdges(std::unique_ptr<ServiceManager> manager, bool toEventLog) {
  RelayEdges edges;
  edges.makeServer = [](const Directory&, RelayLog&) { return makeLoopbackServer(); };
  edges.fetcher = makeFeedFetcher();
  edges.manager = std::move(manager);
  // Both callbacks keep a reference to `state`, so that Directory must outlive the returned pipes.
  edges.attachControl = [](const Directory& state) -> std::shared_ptr<void> {
    auto pipes = std::make_shared<ControlPipes>();
    // The status is put together afresh for each question, from the file as it then stands.
    pipes->status = servePipe(state.path(), PipeKind::status,
                              [&state](std::string_view) { return runningStatus(state).dump(1); });
    pipes->control = servePipe(state.path(), PipeKind::control, [&state](std::string_view asked) {
      return controlAnswer(state, asked);
    });
    return pipes;
  };
  if (toEventLog) edges.logCopy = eventLogCopy();
  return edges;
}

JsonValue runningStatus(const Directory& state) {
  JsonValue shown = JsonValue::object({{"running", true}, {"state", state.path()}});
  if (std::optional<JsonValue> facts = readStateJson(state, statusName)) {
    if (const JsonValue::Object* members = facts->members()) {
      for (const auto& [name, value] : *members) shown.set(name, value);
    }
  }
  // Set after the stored members, so that a pid left in the file by an earlier run does not
  // replace this process's own.
  shown.set("pid", static_cast<std::int64_t>(GetCurrentProcessId()));
  return shown;
}

std::string configText(const std::string& statePath, const std::optional<JsonValue>& settings) {
  std::string text =
      "# calendar-relay on Windows serves with a loopback server of its own (no nginx):\n"
      "listen 127.0.0.1:80 and [::1]:80\n"
      "serve /ffcal_week_this.xml (the calendar, or 503 with the reason), / (the status page), "
      "/week.svg (its picture); every other path 404\n"
      "limits: 10 s for a request's head, 8 KiB a head, 4096 connections\n"
      "state " +
      statePath + "\n";
  // Without settings only the fixed part and this line are given; everything below reads from the
  // record.
  if (!settings) return text + "options: not known (the relay has not run from this state)\n";
  const JsonValue& record = *settings;
  text += record.flag("offline") ? "feed: none (--offline)\n"
                                 : "feed " + record.text("shownUpstream") + "\n";
  if (!record.text("calendarZone").empty()) {
    text += "zones: the feed's " + record.text("calendarZone") + ", the terminal's " +
            record.text("terminalZone") + "\n";
  }
  // The history may be a JSON string or another value. A string dumps with its quotes, which are
  // cut: "all" is 5 characters, and substr(1, 3) leaves all. A number such as 30 is printed as it
  // is.
  const std::string history = record["history"].dump();
  text += "history " +
          (history.size() > 1 && history.front() == '"' ? history.substr(1, history.size() - 2)
                                                        : history) +
          "\n";
  return text;
}

}  // namespace quillon::relay::win32
