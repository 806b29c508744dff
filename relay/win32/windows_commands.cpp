// The relay's commands on Windows. A relay runs as the installed service, or in the
// foreground (`run`), or in the background (`start` with options, as on Linux); the other
// commands reach it through its pipes (control_pipe.h).
#include <windows.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "relay/import_command.h"
#include "relay/relay_commands.h"
#include "relay/relay_errors.h"
#include "relay/start_handover.h"
#include "relay/status_text.h"
#include "relay/win32/control_pipe.h"
#include "relay/win32/service_setup.h"
#include "relay/win32/service_status.h"
#include "relay/win32/windows_relay.h"
#include "relay/win32/windows_text.h"

namespace quillon::relay {

namespace {

using namespace std::chrono_literals;
using win32::PipeKind;

// stopCommand's timeout message spells this limit out as "30 s", so the two change together.
constexpr auto stopLimit = 30s;
// refreshCommand's timeout message names these 100 s in words too.
constexpr auto refreshLimit = 100s;

std::string statePathOf(const CommandLine& line) {
  return checkStatePath(line.state.value_or(defaultStatePath()));
}

// The options a relay runs with: those given, else those `install` stored for the service.
std::vector<std::string> serveOptionsOf(const CommandLine& line) {
  // Options given on the line replace the stored ones as a whole; the two lists are never merged.
  if (!line.serveArguments.empty()) return line.serveArguments;
  // A StateError on the way to the stored options counts as having none, so the relay goes on with
  // an empty list.
  try {
    if (auto stored = win32::storedServiceOptions(statePathOf(line))) return *stored;
  } catch (const StateError&) {
  }
  return {};
}

// Takes the handle over: it is closed here once read, so the caller must not use it again. A
// failed read and a read of no bytes both end the loop, since the end of a pipe can show as
// either.
std::vector<std::string> readOptionsHandle(NativeHandle handle) {
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  const HANDLE from = reinterpret_cast<HANDLE>(handle);
  while (ReadFile(from, buffer, sizeof buffer, &got, nullptr) && got > 0 &&
         bytes.size() < (1u << 20)) {
    bytes.append(buffer, got);
  }
  CloseHandle(from);
  return optionWords(bytes);
}

// Serves within this process until runRelay returns, with no service manager behind it and no copy
// of the log to the Event Log. The lock and the ready handle are there only when the line carries
// them.
int runForeground(const CommandLine& line) {
  const RelaySettings settings = win32::settingsOf(line);
  std::optional<FileLock> lock;
  if (line.lockFd) lock.emplace(FileLock::adopt(*line.lockFd));
  std::optional<HANDLE> readyHandle;
  if (line.readyFd)
    readyHandle = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(*line.readyFd));
  // Holds readyHandle by reference, which is sound because the variable outlives the runRelay
  // call. The first call with a handle writes one line to it and gives it up; a later call finds
  // none and goes to the console.
  const ReadyCall ready = [&readyHandle](int status, const std::string& message) {
    // On the console a success is printed bare to stdout, anything else to stderr behind the
    // program's name.
    if (!readyHandle) {
      (status == exitDone ? std::cout : std::cerr)
          << (status == exitDone ? "" : "calendar-relay: ") << message << std::endl;
      return;
    }
    const std::string said = readyLine(status, message);
    DWORD put = 0;
    WriteFile(*readyHandle, said.data(), static_cast<DWORD>(said.size()), &put, nullptr);
    // Closing lets the reader see the end of the message; the reset keeps a second call from
    // writing to a closed handle.
    CloseHandle(*readyHandle);
    readyHandle.reset();
  };
  return runRelay(settings, win32::windowsEdges(win32::makeNoServiceManager(), false),
                  std::move(lock), ready);
}

// What the status pipe says: the facts, or why there are none.
struct StatusReply {
  std::optional<JsonValue> facts;
  // Tells a relay that is not there from one that could not be asked. The commands take the first
  // as a plain outcome and the second as a refusal or a problem to show.
  bool noRelay = false;
  std::string problem;
};

StatusReply askStatus(const std::string& statePath) {
  const win32::PipeReply reply = win32::askPipe(statePath, PipeKind::status, "");
  StatusReply status{std::nullopt, reply.noRelay, reply.problem};
  if (!reply.answer) return status;
  status.facts = parseJson(*reply.answer);
  // An answer that is no JSON object is dropped, so facts, when set, is always an object. noRelay
  // stays as the pipe reported it, and the problem text is replaced by one that fits.
  if (!status.facts || !status.facts->isObject()) {
    status.facts.reset();
    status.problem = "the relay of " + statePath + " gave a status that could not be read";
  }
  return status;
}

int statusCommand(const CommandLine& line) {
  const std::string statePath = statePathOf(line);
  const StatusReply reply = askStatus(statePath);
  std::optional<JsonValue> shown = reply.facts;
  const bool running = shown.has_value();
  if (!shown) {
    // These two members come first, then those of the stored file are set on top.
    shown = JsonValue::object({{"running", false}, {"state", statePath}});
    // The facts a stopped relay left, where this user may read them.
    const JsonValue facts =
        win32::readStateJson(statePath, statusName).value_or(JsonValue::object());
    if (const JsonValue::Object* members = facts.members()) {
      for (const auto& [name, value] : *members) shown->set(name, value);
    }
    // The stored pid is that of an earlier run, so it is blanked after the copy; before it, the
    // stored value would come back.
    shown->set("pid", JsonValue());
    if (!reply.noRelay) shown->set("problem", reply.problem);
  }
  if (line.json) {
    std::cout << shown->dump(1) << std::endl;
  } else {
    std::cout << statusReport(*shown);
    if (!running && !reply.noRelay) std::cout << reply.problem << "\n";
    std::cout.flush();
  }
  // The exit code rests on whether the relay answered its pipe, not on what the stored facts say.
  return running ? exitDone : exitNotRunning;
}

int refreshCommand(const CommandLine& line) {
  const std::string statePath = statePathOf(line);
  // Taken before the request goes out: a time taken after the reply could fall later than a quick
  // fetch, whose report would then look like an old one. It is wall-clock seconds since the epoch,
  // for comparison with the relay's facts.
  const double asked =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  const win32::PipeReply reply = win32::askPipe(statePath, PipeKind::control, "refresh");
  if (!reply.answer) {
    if (!reply.noRelay) throw Refusal(reply.problem);
    std::cerr << "calendar-relay: " << reply.problem << std::endl;
    return exitNotRunning;
  }
  // The answer ends in a line break ("offline\n"), hence a test of its start and not of the whole.
  if (reply.answer->starts_with("offline")) {
    throw Refusal("the relay runs --offline: it has no feed to fetch");
  }
  // The wait runs on the steady clock, so setting the system's time neither stretches nor cuts it.
  const auto deadline = std::chrono::steady_clock::now() + refreshLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    const StatusReply status = askStatus(statePath);
    // The relay had taken the request by now, so losing its status is a failure and no longer "not
    // running".
    if (!status.facts) {
      throw Failure("the relay stopped before it reported the fetch: " + status.problem);
    }
    if (std::optional<RefreshReport> report = refreshReport(*status.facts, asked)) {
      std::cout << report->line << std::endl;
      return report->ok ? exitDone : exitFailed;
    }
    // With 100 ms between questions and a limit of 100 s, the loop asks at most about 1000 times.
    std::this_thread::sleep_for(100ms);
  }
  throw Failure("the relay did not report a fetch within 100 s");
}

// Stops the relay of a state directory that is not the service's (or the service's when run
// by hand): through its control pipe, then waiting for it to let go of the state's lock.
int stopCommand(const CommandLine& line) {
  const std::string statePath = statePathOf(line);
  // The service's state: the service manager stops it, when the service runs; a relay run by
  // hand there is stopped as any other.
  if (win32::isServiceState(statePath)) {
    const win32::ServiceState service = win32::queryService();
    // Any state but stopped counts, so a service still starting or stopping also goes to the
    // service manager.
    if (service.installed && service.state != SERVICE_STOPPED) {
      return win32::stopServiceCommand(line);
    }
  }
  const win32::PipeReply reply = win32::askPipe(statePath, PipeKind::control, "stop");
  // With no relay to stop, the wanted end is already reached, so the command succeeds; a relay
  // that could not be asked is refused instead.
  if (!reply.answer) {
    if (!reply.noRelay) throw Refusal(reply.problem);
    std::cout << "calendar relay not running (" << statePath << ")" << std::endl;
    return exitDone;
  }
  // It has stopped once it let go of the state's lock, its last facts written.
  const Directory state = win32::existingState(statePath);
  FileLock lock(state, lockName);
  const auto deadline = std::chrono::steady_clock::now() + stopLimit;
  // The pipe's "ok" only says that the request was passed on, so the lock is what shows the end.
  // The deadline is checked only while the lock is still held: one found free counts as stopped,
  // even just past the limit.
  while (lock.heldElsewhere()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      throw Failure("the relay of " + statePath + " did not stop within 30 s");
    }
    std::this_thread::sleep_for(50ms);
  }
  std::cout << "calendar relay stopped (" << statePath << ")" << std::endl;
  return exitDone;
}

int configCommand(const CommandLine& line) {
  const std::string statePath = statePathOf(line);
  const win32::PipeReply reply = win32::askPipe(statePath, PipeKind::control, "config");
  // A running relay composes this text itself; without one, configText builds it here from the
  // settings left in the state, or says that the options are not known.
  if (reply.answer) {
    std::cout << *reply.answer;
  } else {
    if (!reply.noRelay) throw Refusal(reply.problem);
    std::cout << win32::configText(statePath, win32::readStateJson(statePath, settingsName));
  }
  std::cout.flush();
  return exitDone;
}

}  // namespace

int runCommand(const CommandLine& line) {
  // Handles what belongs to the service first. A `start` that is not the service's leaves this
  // switch and is treated below as a relay to run with options.
  switch (line.command) {
    case CommandName::install:
      return win32::installCommand(line);
    case CommandName::uninstall:
      return win32::uninstallCommand(line);
    case CommandName::start:
      if (line.serveArguments.empty() && win32::isServiceState(statePathOf(line))) {
        return win32::startServiceCommand(line);
      }
      break;
    default:
      break;
  }
  if (takesServeOptions(line.command)) {
    // Options from a handle win over those on the line, and those on the line over the stored
    // ones.
    const std::vector<std::string> options =
        line.optionsFd ? readOptionsHandle(*line.optionsFd) : serveOptionsOf(line);
    const CommandLine effective = withServeOptions(line, options);
    return line.command == CommandName::start ? win32::startInBackground(effective, options)
                                              : runForeground(effective);
  }
  switch (line.command) {
    case CommandName::stop:
      return stopCommand(line);
    case CommandName::status:
      return statusCommand(line);
    case CommandName::refresh:
      return refreshCommand(line);
    case CommandName::config:
      return configCommand(line);
    case CommandName::import: {
      const std::vector<NativeHandle> files = openImportFiles(line);
      return importCommand(line, files);
    }
    default:
      return exitRefused;
  }
}

}  // namespace quillon::relay
