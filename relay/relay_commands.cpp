/*
 * Carries out the relay's commands on Linux, all entered through runCommand. Commands that take
 * serve options settle those first, then the user to run as, then start or run the relay; the
 * others act on a state directory, where the lock tells whether a relay runs, the pid record whom
 * to signal and the status file what it reports. A background start takes the lock itself, passes
 * it with two pipes to a child that executes this same program, and waits for the child's one
 * line.
 */
#include "relay/relay_commands.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "relay/feed_fetcher.h"
#include "relay/fetch_record.h"
#include "relay/import_command.h"
#include "relay/posix/nginx_server.h"
#include "relay/posix/own_processes.h"
#include "relay/posix/packaged_user.h"
#include "relay/posix/systemd_notify.h"
#include "relay/relay_errors.h"
#include "relay/relay_log.h"
#include "relay/relay_options.h"
#include "relay/relay_service.h"
#include "relay/start_handover.h"
#include "relay/status_text.h"

namespace quillon::relay {

namespace {

using namespace std::chrono_literals;

// The first fetch may take its whole minute, nginx its start and the readers their checks.
constexpr auto startLimit = 150s;
// The failure messages of stopCommand and refreshCommand write these two limits out in words, so a
// change here needs the same change there.
constexpr auto stopLimit = 30s;
constexpr auto refreshLimit = 100s;

std::string statePathOf(const CommandLine& line) {
  return checkStatePath(line.state.value_or(defaultStatePath()));
}

// Root's command on the packaged relay's state directory runs as the relay's own user.
void asStateOwner(const CommandLine& line) {
  // This changes the user of the whole process, so it comes before the state is opened: files are
  // then opened and made as their owner. When ownerToBecome names nobody, the caller's user stays.
  const std::string path = statePathOf(line);
  if (std::optional<SystemUser> user = ownerToBecome(path)) {
    becomeUser(*user, takesServeOptions(line.command));
  }
}

// Creating is off unless asked for, so stop, status and refresh do not make a state directory
// merely by looking for a relay.
Directory stateOf(const CommandLine& line, bool create = false) {
  StateOptions options;
  options.create = create;
  return openState(statePathOf(line), options);
}

// The pid the running relay recorded; nothing when no relay holds the state's lock.
std::optional<long long> runningRelay(const Directory& state, bool& pidKnown) {
  // There are three answers: nothing when no relay runs; a pid with pidKnown true; and 0 with
  // pidKnown false when the lock is held but no usable pid is recorded. Callers must look at
  // pidKnown before they signal.
  pidKnown = false;
  std::optional<FileLock> lock;
  try {
    lock.emplace(state, lockName, false);
  } catch (const StateMissing&) {
    return std::nullopt;
  }
  // The lock decides, not the pid record: a record left by a relay that died is not even read, so
  // its number, perhaps another process's by now, is never signalled.
  if (!lock->heldElsewhere()) return std::nullopt;
  const std::optional<std::string> text = state.read(pidName, 4096);
  const std::optional<JsonValue> record = text ? parseJson(*text) : std::nullopt;
  if (record) {
    // Numbers below 2 are refused because they would reach kill: 0 means the caller's own process
    // group, -1 every process it may signal, and 1 is init.
    if (std::optional<std::int64_t> pid = record->integerAt("pid"); pid && *pid > 1) {
      pidKnown = true;
      return *pid;
    }
  }
  return 0;
}

std::string packagedHint(const CommandLine& line) {
  // The hint is for a user who named no state and is not root, and only where the packaged state
  // exists; F_OK asks for existence, not for the right to read.
  if (line.state || ::geteuid() == 0) return "";
  if (::access(std::string(packagedStatePath).c_str(), F_OK) != 0) return "";
  return "; the packaged relay's state is " + std::string(packagedStatePath) +
         ": sudo calendar-relay " + std::string(commandName(line.command));
}

// A missing, unreadable or malformed status gives an empty object and no error, so status can
// still report what the lock says and refresh simply reads again.
JsonValue readFacts(const Directory& state) {
  try {
    const std::optional<std::string> text = state.read(statusName, std::size_t{16} << 20);
    if (std::optional<JsonValue> json = text ? parseJson(*text) : std::nullopt) {
      if (json->isObject()) return *json;
    }
  } catch (const StateError&) {
  }
  return JsonValue::object();
}

// The options the relay is started with: those given, else those the environment file
// names (the one place the guide has users edit), as the service manager gives them.
std::vector<std::string> serveArgumentsOf(const CommandLine& line) {
  // The first source found wins: the command line, the environment variable, then the file. A
  // variable set to an empty text still counts as given, so the file is not opened.
  if (!line.serveArguments.empty()) return line.serveArguments;
  std::optional<std::string> text;
  if (const char* given = std::getenv("CALENDAR_RELAY_OPTIONS")) text = given;
  if (!text) {
    const std::string path = "/etc/default/calendar-relay";
    if (FILE* file = std::fopen(path.c_str(), "r")) {
      std::string content;
      char buffer[4096];
      std::size_t got;
      // The size is tested before each append, so 16 full buffers, 65536 bytes, are the most that
      // is kept.
      while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0 && content.size() < 65536) {
        content.append(buffer, got);
      }
      std::fclose(file);
      text = environmentFileValue(content, "CALENDAR_RELAY_OPTIONS");
    }
  }
  return text ? splitOptionsText(*text) : std::vector<std::string>{};
}

RelaySettings settingsOf(const CommandLine& line) {
  return checkRelaySettings(line, defaultStatePath(), caCertificatesProblem);
}

RelayEdges linuxEdges() {
  RelayEdges edges;
  const std::optional<WorkerUser> workers = nginxWorkerUser();
  // This runs later, when the relay makes its server, so the workers are captured by value: this
  // function's own copy is gone by then.
  edges.makeServer = [workers](const Directory& state, RelayLog& log) {
    // Leftover processes go first, since they may still hold port 80 and fail the check after it.
    // Becoming the subreaper comes before nginx starts, so nginx processes that lose their parent
    // are handed to the relay.
    endLeftoverNginx(state);
    checkPort80Free();
    becomeSubreaper();
    return makeNginxServer(state, workers, log);
  };
  edges.fetcher = makeFeedFetcher();
  edges.manager = makeSystemdNotifier();
  if (workers) edges.workerUser = workers->user;
  return edges;
}

std::vector<std::string> readOptionsFd(int fd) {
  std::string bytes;
  char buffer[4096];
  ssize_t got;
  // The loop ends at end of file, so the writer has to close its end; startBackground does so
  // right after writing.
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0 && bytes.size() < (1u << 20)) {
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return optionWords(bytes);
}

int runForeground(const CommandLine& line) {
  // Settings and the nginx installation are checked before the relay is entered, so a wrong option
  // is told before any server is made.
  const RelaySettings settings = settingsOf(line);
  checkNginxInstalled();
  std::optional<FileLock> lock;
  // With a lock descriptor the relay takes over the lock startBackground already holds; without
  // one, runRelay is handed no lock.
  if (line.lockFd) lock.emplace(FileLock::adopt(*line.lockFd));
  std::optional<int> readyFd = line.readyFd;
  const ReadyCall ready = [&readyFd](int status, const std::string& message) {
    // Without a pipe the outcome goes to the terminal: success to standard output, anything else
    // to standard error under the program's name.
    if (!readyFd) {
      (status == exitDone ? std::cout : std::cerr)
          << (status == exitDone ? "" : "calendar-relay: ") << message << std::endl;
      return;
    }
    const std::string said = readyLine(status, message);
    [[maybe_unused]] auto written = ::write(*readyFd, said.data(), said.size());
    ::close(*readyFd);
    // The pipe carries a single line. After the reset a further call goes to the output streams,
    // which in a background relay lead to relay.log.
    readyFd.reset();
  };
  return runRelay(settings, linuxEdges(), std::move(lock), ready);
}

// The one line the relay writes when it serves or when it could not start.
JsonValue readReady(int fd, pid_t child) {
  std::string data;
  const auto deadline = std::chrono::steady_clock::now() + startLimit;
  while (data.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    // Waiting in slices of half a second lets the loop look at the child and at the deadline even
    // while nothing is written.
    if (::poll(&ready, 1, 500) <= 0) {
      int status = 0;
      if (::waitpid(child, &status, WNOHANG) == child) break;
      continue;
    }
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // Zero bytes mean that no process holds the writing end any more, so no line can follow.
    if (got <= 0) break;
    data.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  int status = 0;
  return readyAnswer(data, ::waitpid(child, &status, WNOHANG) == child);
}

int startBackground(const CommandLine& line, const std::vector<std::string>& options) {
  // Checked before the fork, so a bad setting is reported directly to the user's terminal.
  const RelaySettings settings = settingsOf(line);
  checkNginxInstalled();
  const std::optional<WorkerUser> workers = nginxWorkerUser();
  StateOptions stateOptions;
  if (workers) stateOptions.workerUser = workers->user;
  const Directory state = openState(settings.state, stateOptions);
  // The lock is taken here and handed to the relay, so of two starts at once one relay runs
  // and the other leaves the winner's files and server alone.
  FileLock lock(state, lockName);
  // The lock may also belong to a start still under way, whose pid is not recorded yet; the
  // message then leaves the pid out.
  if (!lock.tryExclusive()) {
    bool pidKnown = false;
    const std::optional<long long> pid = runningRelay(state, pidKnown);
    throw Refusal("a relay already runs from " + state.path() +
                  (pidKnown && pid ? " (pid " + std::to_string(*pid) + ")" : std::string()) +
                  ": stop it first");
  }
  // Only the holder of the lock may do this: earlier, it could end the server of a relay that is
  // running. It also precedes the port check, which a leftover nginx would fail.
  const int ended = endLeftoverNginx(state);
  checkPort80Free();
  const NativeHandle logFd = state.openAppend("relay.log");
  int readyPipe[2], optionsPipe[2];
  // All four ends close on exec, and the child reopens that door for just the two it needs. If the
  // relay inherited the writing end of the options pipe, its reading would never come to an end.
  if (::pipe2(readyPipe, O_CLOEXEC) != 0 || ::pipe2(optionsPipe, O_CLOEXEC) != 0) {
    throw Failure(std::string("the relay could not be started: ") + std::strerror(errno));
  }
  // The child can be told this number as text because fork copies the descriptor table, so the
  // same number means the same open file there.
  const int lockFd = static_cast<int>(lock.inheritableHandle());
  const pid_t child = ::fork();
  if (child < 0)
    throw Failure(std::string("the relay could not be started: ") + std::strerror(errno));
  // The child leaves the terminal's session, reads from /dev/null and writes both outputs to the
  // log, so it outlives the shell that started it.
  if (child == 0) {
    ::setsid();
    const int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    ::dup2(static_cast<int>(logFd), 1);
    ::dup2(static_cast<int>(logFd), 2);
    ::fcntl(readyPipe[1], F_SETFD, 0);
    ::fcntl(optionsPipe[0], F_SETFD, 0);
    const std::string ready = std::to_string(readyPipe[1]),
                      optionsFd = std::to_string(optionsPipe[0]), lockText = std::to_string(lockFd);
    // The arguments carry only descriptor numbers and the state path; the options follow through
    // the pipe. The word run brings the new process to runForeground.
    const char* argv[] = {"calendar-relay", "run",
                          "--ready-fd",     ready.c_str(),
                          "--options-fd",   optionsFd.c_str(),
                          "--lock-fd",      lockText.c_str(),
                          "--state",        settings.state.c_str(),
                          nullptr};
    ::execv("/proc/self/exe", const_cast<char* const*>(argv));
    // Reached only when execv failed. _Exit skips exit handlers and the flushing of output buffers
    // copied from the parent; the ready pipe closes with the child, which ends the parent's wait.
    std::_Exit(127);
  }
  ::close(readyPipe[1]);
  ::close(optionsPipe[0]);
  ::close(static_cast<int>(logFd));
  // The child's ends were closed here first: with a copy of the ready pipe's writing end still
  // open in this process, a dead child would never show as end of file.
  const std::string words = optionBytes(options);
  [[maybe_unused]] auto written = ::write(optionsPipe[1], words.data(), words.size());
  ::close(optionsPipe[1]);
  // The lock stays taken: the relay holds it through its own descriptor of the same open file,
  // and this one is closed, never unlocked, when start returns.
  const JsonValue answer = readReady(readyPipe[0], child);
  // Told whether or not the start succeeded, since those processes were ended before the fork.
  if (ended > 0) {
    std::cout << "ended " << ended << " nginx processes a relay of " << state.path()
              << " had left\n";
  }
  return reportReady(answer);
}

int stopCommand(const CommandLine& line) {
  std::optional<Directory> state;
  try {
    state.emplace(stateOf(line));
  } catch (const StateMissing&) {
    // Nothing to stop counts as success, so stop can be repeated, even where no state directory
    // exists.
    std::cout << "calendar relay not running (" << line.state.value_or(defaultStatePath()) << ")"
              << packagedHint(line) << std::endl;
    return exitDone;
  }
  bool pidKnown = false;
  const std::optional<long long> pid = runningRelay(*state, pidKnown);
  // Without a pid there is nobody to signal, and reporting the relay as stopped would be untrue
  // while the lock is held.
  if (pid && !pidKnown) {
    throw Failure("a relay holds the lock of " + state->path() + ", but its pid is not recorded");
  }
  if (pid) {
    ::kill(static_cast<pid_t>(*pid), SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + stopLimit;
    // The wait is for the lock to be released, not for the pid to vanish, so a pid reused by
    // another process cannot prolong it.
    while (std::chrono::steady_clock::now() < deadline && runningRelay(*state, pidKnown)) {
      std::this_thread::sleep_for(50ms);
    }
    // Asked once more, because the lock may have been released between the last look and the
    // deadline.
    if (runningRelay(*state, pidKnown)) {
      throw Failure("the relay (pid " + std::to_string(*pid) + ") did not stop within 30 s");
    }
    endLeftoverNginx(*state);
    std::cout << "calendar relay stopped (" << state->path() << ")" << std::endl;
    return exitDone;
  }
  // A relay that was killed may have left its nginx behind, so stop clears that up even when no
  // relay runs.
  const int ended = endLeftoverNginx(*state);
  std::cout << "calendar relay not running (" << state->path() << ")"
            << (ended ? "; ended " + std::to_string(ended) + " nginx processes it had left"
                      : std::string())
            << std::endl;
  return exitDone;
}

int statusCommand(const CommandLine& line) {
  std::optional<Directory> state;
  try {
    state.emplace(stateOf(line));
  } catch (const StateMissing& problem) {
    // With --json a missing state is told as JSON on standard output too, so a script can parse
    // the answer either way.
    if (line.json) {
      std::cout << JsonValue::object(
                       {{"running", false},
                        {"problem", std::string(problem.what()) + packagedHint(line)}})
                       .dump()
                << std::endl;
    } else {
      std::cout << "calendar relay: not running (" << problem.what() << ")" << packagedHint(line)
                << std::endl;
    }
    return exitNotRunning;
  }
  bool pidKnown = false;
  const std::optional<long long> pid = runningRelay(*state, pidKnown);
  JsonValue facts = readFacts(*state);
  // The lock settles whether a relay runs; the facts in the status file may have been left by one
  // that has since ended.
  const bool running = pid.has_value();
  if (line.json) {
    JsonValue shown = JsonValue::object({{"running", running}, {"state", state->path()}});
    if (const JsonValue::Object* members = facts.members()) {
      for (const auto& [name, value] : *members) shown.set(name, value);
    }
    // The pid is null both when no relay runs and when one runs without a recorded pid; running
    // tells the two apart.
    shown.set("pid", pid && pidKnown ? JsonValue(static_cast<std::int64_t>(*pid)) : JsonValue());
    std::cout << shown.dump(1) << std::endl;
  } else {
    facts.set("running", running);
    facts.set("state", state->path());
    facts.set("pid", pid && pidKnown ? JsonValue(static_cast<std::int64_t>(*pid)) : JsonValue());
    std::cout << statusReport(facts);
    std::cout.flush();
  }
  // The exit status carries the answer in both forms of output, so a script need not read the
  // text.
  return running ? exitDone : exitNotRunning;
}

int refreshCommand(const CommandLine& line) {
  const Directory state = stateOf(line);
  bool pidKnown = false;
  const std::optional<long long> pid = runningRelay(state, pidKnown);
  // A relay whose pid is unknown is treated as none here, because the request is a signal and
  // needs a pid.
  if (!pid || !pidKnown) {
    std::cerr << "calendar-relay: no relay runs from " << state.path() << std::endl;
    return exitNotRunning;
  }
  const std::optional<std::string> settings = state.read(settingsName, std::size_t{1} << 20);
  // Checked before the signal, since an offline relay would leave this command waiting out its
  // limit. Settings that are absent or not JSON do not stop the request.
  if (std::optional<JsonValue> json = settings ? parseJson(*settings) : std::nullopt) {
    if (json->flag("offline")) throw Refusal("the relay runs --offline: it has no feed to fetch");
  }
  // Taken before the signal, so a fetch that ends at once is not missed, while one reported
  // earlier can be told apart. This is wall-clock time, to compare with the relay's records; the
  // deadline uses the steady clock, which clock changes do not move.
  const double asked =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  ::kill(static_cast<pid_t>(*pid), SIGUSR1);
  const auto deadline = std::chrono::steady_clock::now() + refreshLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::optional<RefreshReport> report = refreshReport(readFacts(state), asked)) {
      std::cout << report->line << std::endl;
      // A fetch that was made but failed ends the wait as well, with its own line and exitFailed.
      return report->ok ? exitDone : exitFailed;
    }
    std::this_thread::sleep_for(100ms);
  }
  throw Failure("the relay did not report a fetch within 100 s");
}

int configCommand(const CommandLine& line) {
  // This needs no running relay and opens no state here; the path only goes into the printed
  // configuration.
  std::cout << nginxConfiguration(statePathOf(line), nginxWorkerUser());
  std::cout.flush();
  return exitDone;
}

}  // namespace

int runCommand(const CommandLine& line) {
  switch (line.command) {
    case CommandName::install:
    case CommandName::uninstall:
      // Refused before any option is read or any user changed.
      throw Refusal(std::string(commandName(line.command)) +
                    " is for Windows: on Linux, the Debian package installs the relay as a "
                    "systemd service");
    default:
      break;
  }
  if (takesServeOptions(line.command)) {
    // The options given, or those the environment file names: read once, then the state
    // directory they name decides whose the relay is.
    const std::vector<std::string> options =
        line.optionsFd ? readOptionsFd(*line.optionsFd) : serveArgumentsOf(line);
    // The merged line may name another state directory, so the owner is looked up from it and not
    // from the bare command. The words themselves are kept, because startBackground sends them to
    // its child, which merges them again.
    const CommandLine effective = withServeOptions(line, options);
    asStateOwner(effective);
    return line.command == CommandName::start ? startBackground(effective, options)
                                              : runForeground(effective);
  }
  std::vector<NativeHandle> importFiles;
  // The files are opened as the user who gave the command, before the switch to the relay's user,
  // who may have no right to read them; open descriptors keep working after the switch.
  if (line.command == CommandName::import) importFiles = openImportFiles(line);
  asStateOwner(line);
  switch (line.command) {
    case CommandName::stop:
      return stopCommand(line);
    case CommandName::status:
      return statusCommand(line);
    case CommandName::refresh:
      return refreshCommand(line);
    case CommandName::config:
      return configCommand(line);
    case CommandName::import:
      return importCommand(line, importFiles);
    default:
      // A command that none of the branches above takes ends here as refused.
      return exitRefused;
  }
}

}  // namespace quillon::relay
