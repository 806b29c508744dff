// The service's own commands: install (the program and its zone data into Program Files, the
// service registered and started with the options kept in its state), uninstall, and start and
// stop of the installed service.
#include <shlobj.h>
#include <windows.h>

#include <iostream>

#include "relay/relay_errors.h"
#include "relay/start_handover.h"
#include "relay/status_text.h"
#include "relay/win32/event_log.h"
#include "relay/win32/loopback_server.h"
#include "relay/win32/service_setup.h"
#include "relay/win32/state_access.h"
#include "relay/win32/windows_relay.h"
#include "relay/win32/windows_text.h"

namespace quillon::relay::win32 {

namespace {

// Equals the wait hint that ServiceStatus::starting reports. The timeout message in startAndReport
// spells out 150 s by hand, so the three must be changed together.
constexpr unsigned startLimitMs = 150'000;
// The failure messages of install, uninstall and stop spell this out as 30 s and have to follow a
// change here.
constexpr unsigned stopLimitMs = 30'000;

// Throws before the caller has changed anything, so a command run without the rights leaves the
// machine as it was.
void needAdministrator(std::string_view command) {
  if (!runsAsAdministrator()) {
    throw Refusal(std::string(command) +
                  " needs an administrator: open the prompt with \"Run as administrator\" and "
                  "run it again");
  }
}

// The shell allocates the path, and it has to be freed with CoTaskMemFree on failure as well as on
// success. It is copied into a wstring first, so the caller owns nothing of the shell's.
std::wstring knownFolder(REFKNOWNFOLDERID which) {
  PWSTR path = nullptr;
  if (SHGetKnownFolderPath(which, 0, nullptr, &path) != S_OK) {
    CoTaskMemFree(path);
    throw Failure("Windows did not name the folder for programs");
  }
  std::wstring folder = path;
  CoTaskMemFree(path);
  return folder;
}

std::wstring programFolder() { return knownFolder(FOLDERID_ProgramFiles) + L"\\calendar-relay"; }

// Cuts at the last separator of either kind: C:\a\b.exe gives C:\a. A path without a separator
// comes back whole, because substr then takes npos as its length.
std::wstring folderOf(const std::wstring& path) {
  return path.substr(0, path.find_last_of(L"\\/"));
}

// Compares the text alone, ignoring case and locale. Two spellings of one folder, such as a short
// name and its long form, count as different.
bool samePath(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// Copies `from` over `to` whole: into a new file beside it, then moved into place.
void copyInto(const std::wstring& from, const std::wstring& to) {
  // Until the move, an existing target keeps its old content, so a copy that fails halfway does
  // not leave a truncated program. Being in the same folder, the new file is moved by a rename. A
  // leftover .new file is overwritten, as CopyFileW gets FALSE for failing on an existing one.
  const std::wstring fresh = to + L".new";
  if (!CopyFileW(from.c_str(), fresh.c_str(), FALSE) ||
      !MoveFileExW(fresh.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // Read before DeleteFileW, which may set an error of its own.
    const DWORD code = GetLastError();
    DeleteFileW(fresh.c_str());
    throw Failure(utf8(to) + " could not be written: " + systemWords(code));
  }
}

// The program and its zone data (the files of the tzdata folder beside it).
void copyProgram(const std::wstring& folder) {
  const std::wstring source = folderOf(programPath());
  // Install run from the installed program itself has nothing to copy, and its own running file
  // could not be replaced.
  if (samePath(source, folder)) return;
  // The parent comes first because CreateDirectoryW makes one level at a time. A folder that
  // already exists is accepted, which is what installing over an earlier version meets.
  for (const std::wstring& made : {folder, folder + L"\\tzdata"}) {
    if (!CreateDirectoryW(made.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      throw Failure(utf8(made) + " could not be made: " + systemWords(GetLastError()));
    }
  }
  copyInto(programPath(), folder + L"\\calendar-relay.exe");
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW((source + L"\\tzdata\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    throw Refusal("the zone data is missing: the folder tzdata must be beside " +
                  utf8(programPath()) + ", as the zip has it");
  }
  do {
    // Takes plain files alone: this passes over the entries . and .. as well as subfolders and
    // links, so the copy is one level deep.
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) {
      copyInto(source + L"\\tzdata\\" + found.cFileName, folder + L"\\tzdata\\" + found.cFileName);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

Directory serviceState(bool create, const std::optional<std::string>& account) {
  StateOptions options;
  options.create = create;
  options.account = account;
  return openState(defaultStatePath(), options);
}

// What the service said at its start; the words for a service that said nothing.
JsonValue startAnswer(const Directory& state) {
  // A missing answer becomes an object of the same shape, with status 1, so startAndReport reads
  // both cases alike.
  if (std::optional<JsonValue> answer = readStateJson(state, serviceStartName)) return *answer;
  return JsonValue::object({{"status", 1},
                            {"message", "the service said nothing of its start (see relay.log in " +
                                            state.path() + " and the Event Log)"}});
}

// Starts the service and waits until it serves: its line, or why it did not start.
int startAndReport(const Directory& state, std::string_view before) {
  // Clears the answer of an earlier start. Without this, a service that dies before writing would
  // be reported with the words of its last start. It has to come before startService, or it could
  // delete the new answer.
  state.remove(serviceStartName);
  startService();
  const ServiceState reached = waitWhileStarting(startLimitMs);
  const JsonValue answer = startAnswer(state);
  // The state from the service control manager decides success, not the answer file, which
  // supplies the words. The caller's own line comes first, so install claims its work only once
  // the service runs.
  if (reached.state == SERVICE_RUNNING) {
    if (!before.empty()) std::cout << before << "\n";
    std::cout << answer.text("message", "the service calendar-relay runs") << std::endl;
    return exitDone;
  }
  std::cerr << "calendar-relay: "
            << (reached.state == SERVICE_START_PENDING
                    ? "the service did not start within 150 s (see relay.log in " + state.path() +
                          ")"
                    : answer.text("message"))
            << std::endl;
  // The exit status is the one the service wrote, such as exitRefused for options it refused, so
  // the command fails the same way.
  const std::int64_t status = answer.integerAt("status").value_or(exitFailed);
  // A service that wrote exitDone and yet is not running has still failed to start, so success is
  // turned into exitFailed.
  return status == exitDone ? exitFailed : static_cast<int>(status);
}

// Removes the folder and everything in it; a link in it is removed, never followed.
void removeTree(const std::wstring& folder) {
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  // A folder that does not exist gives no search handle. RemoveDirectoryW below then fails with a
  // not-found code, which is accepted, so removing a missing tree succeeds.
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      // Without this the recursion would enter the folder itself again and then climb into its
      // parent.
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      const DWORD attributes = found.dwFileAttributes;
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
          (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        removeTree(path);
      } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        // On a junction or directory link this deletes the link and leaves the target's content
        // alone.
        RemoveDirectoryW(path.c_str());
      } else {
        // DeleteFileW refuses a read-only file, so the attributes are reset first.
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(search, &found));
    // Closed before the folder is removed, since an open search handle would hold it.
    FindClose(search);
  }
  // Deletions inside the loop are not checked one by one. Anything left behind makes this call
  // fail because the folder is not empty, and so the failure surfaces here.
  if (!RemoveDirectoryW(folder.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND &&
      GetLastError() != ERROR_PATH_NOT_FOUND) {
    throw Failure(utf8(folder) + " could not be removed whole: " + systemWords(GetLastError()));
  }
}

}  // namespace

// Ignores case as samePath does, after widening both UTF-8 paths.
bool isServiceState(const std::string& statePath) {
  return CompareStringOrdinal(wide(statePath).c_str(), -1, wide(defaultStatePath()).c_str(), -1,
                              TRUE) == CSTR_EQUAL;
}

int installCommand(const CommandLine& line) {
  needAdministrator("install");
  if (line.state) {
    throw Refusal("--state is for a relay run by hand: the service keeps its state in " +
                  defaultStatePath());
  }
  // Worked out before the service is touched, so options that make either call throw leave an
  // existing installation running.
  const CommandLine effective = withServeOptions(line, line.serveArguments);
  const RelaySettings settings = settingsOf(effective);
  const std::string account = serviceAccountName();
  // A new version over a running service: stopped, replaced, started with what it keeps.
  const ServiceState before = queryService();
  // Port 80 another program holds is refused before anything changes (a running service
  // holds it itself).
  if (!before.installed || before.state == SERVICE_STOPPED) {
    const std::unique_ptr<CalendarServer> trial = makeLoopbackServer();
    trial->start();
    trial->stop();
  }
  // Has to come before copyProgram, because Windows does not let the file of a running program be
  // replaced. The pending states count as not stopped and are waited out too.
  if (before.installed && before.state != SERVICE_STOPPED && !stopService(stopLimitMs)) {
    throw Failure("the running service did not stop within 30 s: nothing was changed");
  }
  const std::wstring folder = programFolder();
  copyProgram(folder);
  const std::wstring program = folder + L"\\calendar-relay.exe";
  // Registered first: the service's account is known by its name from then on, and the state
  // is given to it.
  registerService(program, account);
  const Directory state = serviceState(true, account);
  JsonValue::Array words;
  // Keeps the words as typed, not the merged result: serveAsService passes them through
  // withServeOptions again at each start.
  for (const std::string& word : line.serveArguments) words.emplace_back(word);
  const JsonValue stored = JsonValue::object({{"options", JsonValue(std::move(words))}});
  // Written before the start, since a service that finds no options refuses to run.
  state.write(serviceOptionsName, stored.dump(1));
  // A failure here is a warning and the install goes on, as the relay still has its log file.
  if (std::string problem = registerEventSource(program); !problem.empty()) {
    std::cerr << "calendar-relay: the Event Log source could not be registered (" << problem
              << "): the relay logs to relay.log alone" << std::endl;
  }
  // Put together now but printed by startAndReport once the service runs. The feed is read only
  // when the relay is not offline.
  const std::string said = std::string(before.installed ? "changed" : "installed") +
                           " the service calendar-relay: " + utf8(program) + ", as " + account +
                           ", started at boot; its state " + state.path() +
                           (settings.offline ? "" : ", its feed " + settings.feed->origin());
  return startAndReport(state, said);
}

int uninstallCommand(const CommandLine& line) {
  needAdministrator("uninstall");
  const ServiceState found = queryService();
  const std::string statePath = defaultStatePath();
  if (found.installed) {
    // Stopped before it is deleted: DeleteService on a running service merely marks it, and its
    // open files would hinder the removals below.
    if (found.state != SERVICE_STOPPED && !stopService(stopLimitMs)) {
      throw Failure("the service did not stop within 30 s: it is left as it was");
    }
    removeService();
    unregisterEventSource();
    std::cout << "removed the service calendar-relay" << std::endl;
  } else {
    std::cout << "the service calendar-relay is not installed" << std::endl;
  }
  // The program in Program Files, unless it is this one running (the MSI removes its own).
  const std::wstring folder = programFolder();
  if (!samePath(folderOf(programPath()), folder)) {
    // Removes what copyProgram put there. RemoveDirectoryW takes an empty folder alone, so the
    // folder stays if it holds anything else.
    DeleteFileW((folder + L"\\calendar-relay.exe").c_str());
    removeTree(folder + L"\\tzdata");
    RemoveDirectoryW(folder.c_str());
  }
  // Reached whether or not the service was installed, so a purge can also clear the state left by
  // an earlier uninstall.
  if (!line.purge) {
    std::cout << "kept the archive, the settings and the log in " << statePath
              << " (calendar-relay uninstall --purge removes them)" << std::endl;
    return exitDone;
  }
  std::cout << "removing " << statePath
            << ": the archive of weeks, the settings (the feed's URL and key among them) and "
               "the log"
            << std::endl;
  removeTree(wide(statePath));
  std::cout << "removed " << statePath << std::endl;
  return exitDone;
}

int startServiceCommand(const CommandLine&) {
  needAdministrator("start");
  const ServiceState found = queryService();
  if (!found.installed) {
    throw Refusal(
        "the service calendar-relay is not installed: calendar-relay install "
        "--upstream URL ... sets it up");
  }
  const Directory state = serviceState(false, std::nullopt);
  // A service that is still starting passes this test. startService accepts one that is already
  // running, and startAndReport then waits for the start under way.
  if (found.state == SERVICE_RUNNING) {
    throw Refusal("the service calendar-relay already runs: calendar-relay stop first");
  }
  return startAndReport(state, "");
}

int stopServiceCommand(const CommandLine&) {
  const ServiceState found = queryService();
  // Nothing to stop is a success and needs no administrator. The rights are asked for below, when
  // there is a service to stop.
  if (!found.installed || found.state == SERVICE_STOPPED) {
    std::cout << "calendar relay not running (" << defaultStatePath() << ")" << std::endl;
    return exitDone;
  }
  needAdministrator("stop");
  if (!stopService(stopLimitMs)) throw Failure("the service did not stop within 30 s");
  std::cout << "calendar relay stopped (" << defaultStatePath() << ")" << std::endl;
  return exitDone;
}

}  // namespace quillon::relay::win32
