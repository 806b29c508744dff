#pragma once
// The Windows relay's commands and the pieces they share: the edges a relay runs with here,
// what its pipes answer, the options the service keeps in its state, and the service's own
// commands (install, uninstall, start, stop).

#include <optional>
#include <string>
#include <vector>

#include "relay/command_line.h"
#include "relay/json_value.h"
#include "relay/relay_options.h"
#include "relay/relay_service.h"
#include "relay/state_directory.h"

namespace quillon::relay::win32 {

// Where the service keeps the options `install` was given (the feed's URL with its key among
// them): in its state, which only SYSTEM, Administrators and the service's account may read.
inline constexpr std::string_view serviceOptionsName = "service-options.json";
// What the service said when it served or could not start, for `install` and `start`.
inline constexpr std::string_view serviceStartName = "service-start.json";

// The state directory at `statePath` as it is: never made (StateMissing, StateError).
Directory existingState(const std::string& statePath);
// The JSON object the state's file `name` holds; nothing when the file is missing, is no
// object, or this user may not read it.
std::optional<JsonValue> readStateJson(const Directory& state, std::string_view name);
std::optional<JsonValue> readStateJson(const std::string& statePath, std::string_view name);

// The program's own path (GetModuleFileNameW).
std::wstring programPath();

RelaySettings settingsOf(const CommandLine& line);

// The options `install` stored in the state at `statePath`; nothing when it stored none.
std::optional<std::vector<std::string>> storedServiceOptions(const std::string& statePath);

// The loopback server, WinHTTP, the control pipes and the Event Log; `manager` the service
// control manager's side when the relay runs as the service.
RelayEdges windowsEdges(std::unique_ptr<ServiceManager> manager, bool toEventLog);

// What the status pipe answers: the JSON of `status --json`.
JsonValue runningStatus(const Directory& state);
// `config`'s text for the relay of `state`: how it serves, and its options without secrets.
std::string configText(const std::string& statePath, const std::optional<JsonValue>& settings);

// The relay of `line`'s options started in the background, as `start` with options starts it:
// the line it serves with, or why it did not start.
int startInBackground(const CommandLine& line, const std::vector<std::string>& options);

int installCommand(const CommandLine& line);
int uninstallCommand(const CommandLine& line);
int startServiceCommand(const CommandLine& line);
int stopServiceCommand(const CommandLine& line);
// Whether `statePath` is the installed service's.
bool isServiceState(const std::string& statePath);

// The service's own entry, run by the service control manager (`calendar-relay --service`).
int runAsService();

}  // namespace quillon::relay::win32
