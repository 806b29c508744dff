#include "relay/posix/own_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

namespace quillon::relay {

namespace {

using Clock = std::chrono::steady_clock;

struct StatFields {
  char state = '?';
  long long parent = 0;
  long long start = 0;
  std::string command;
};

std::optional<long long> number(std::string_view text) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A file of /proc read whole; nothing when it cannot be. (A process that ends while its file
// is read makes read(2) fail with ESRCH, which a stream would throw for.)
std::optional<std::string> readProcFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

// The fields of /proc/PID/stat that tell a process apart; nothing when it is gone.
std::optional<StatFields> statOf(long long pid) {
  const std::optional<std::string> read = readProcFile("/proc/" + std::to_string(pid) + "/stat");
  if (!read) return std::nullopt;
  const std::string& text = *read;
  // The command name stands in parentheses and may hold anything, blanks and ')' included.
  const std::size_t open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  StatFields fields;
  fields.command = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 1));
  std::string field;
  // After the name: state (3), parent (4), ... start time (22).
  for (int index = 3; index <= 22 && rest >> field; ++index) {
    if (index == 3) {
      fields.state = field.empty() ? '?' : field[0];
    } else if (index == 4) {
      fields.parent = number(field).value_or(0);
    } else if (index == 22) {
      const std::optional<long long> start = number(field);
      if (!start) return std::nullopt;
      fields.start = *start;
      return fields;
    }
  }
  return std::nullopt;
}

std::vector<long long> allPids() {
  std::vector<long long> pids;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return pids;
  while (const dirent* entry = ::readdir(proc)) {
    if (const std::optional<long long> pid = number(entry->d_name)) pids.push_back(*pid);
  }
  ::closedir(proc);
  return pids;
}

// Collects a child of ours that ended, so it leaves no zombie; nothing for another's process.
void reap(long long pid) {
  int status = 0;
  ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
}

// Signals the recorded process only while it is the one recorded: through a descriptor of the
// process itself where the system has them, so a pid given to another program in between is
// never hit.
void signalProcess(const ProcessRecord& record, int number) {
  const auto pid = static_cast<pid_t>(record.pid);
#if defined(SYS_pidfd_open) && defined(SYS_pidfd_send_signal)
  const long descriptor = ::syscall(SYS_pidfd_open, pid, 0);
  if (descriptor >= 0) {
    const int fd = static_cast<int>(descriptor);
    if (isSame(record)) ::syscall(SYS_pidfd_send_signal, fd, number, nullptr, 0);
    ::close(fd);
    return;
  }
  if (errno == ESRCH) return;
#endif
  if (isSame(record)) ::kill(pid, number);
}

// Waits until none of `alive` runs any more or the deadline passes; whether none runs.
bool waitForEnd(const std::vector<ProcessRecord>& alive, Clock::time_point deadline) {
  while (true) {
    for (const ProcessRecord& record : alive) reap(record.pid);
    if (std::none_of(alive.begin(), alive.end(),
                     [](const ProcessRecord& record) { return isSame(record); })) {
      return true;
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

std::optional<ProcessRecord> identify(long long pid) {
  if (pid <= 0) return std::nullopt;
  const std::optional<StatFields> fields = statOf(pid);
  if (!fields || fields->state == 'Z' || fields->state == 'X') return std::nullopt;
  return ProcessRecord{pid, fields->start};
}

bool isSame(const ProcessRecord& record, std::optional<std::string_view> program) {
  if (record.pid <= 1) return false;
  const std::optional<ProcessRecord> now = identify(record.pid);
  if (!now || now->start != record.start) return false;
  if (!program) return true;
  const std::optional<std::string> running = programOf(record.pid);
  return !running || *running == *program;
}

std::vector<long long> childrenOf(long long pid) {
  std::vector<long long> children;
  for (const long long candidate : allPids()) {
    const std::optional<StatFields> fields = statOf(candidate);
    if (fields && fields->parent == pid) children.push_back(candidate);
  }
  std::sort(children.begin(), children.end());
  return children;
}

std::optional<std::string> programOf(long long pid) {
  char target[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
  if (length <= 0) return std::nullopt;
  std::string path(target, static_cast<std::size_t>(length));
  // A program replaced on disk since it started reads "/usr/sbin/nginx (deleted)".
  constexpr std::string_view deleted = " (deleted)";
  if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool becomeSubreaper() { return ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0; }

void reapEnded(const std::vector<long long>& keep, std::optional<std::string_view> command) {
  siginfo_t info{};
  // Only when a child has ended is every process's state worth reading.
  if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) return;
  for (const long long child : childrenOf(::getpid())) {
    if (std::find(keep.begin(), keep.end(), child) != keep.end()) continue;
    const std::optional<StatFields> fields = statOf(child);
    if (!fields || fields->state != 'Z') continue;
    if (command && fields->command != *command) continue;
    reap(child);
  }
}

int endProcesses(const std::vector<ProcessRecord>& records, std::optional<std::string_view> program,
                 std::chrono::milliseconds grace) {
  std::vector<ProcessRecord> alive;
  for (const ProcessRecord& record : records) {
    if (isSame(record, program) && std::find(alive.begin(), alive.end(), record) == alive.end()) {
      alive.push_back(record);
    }
  }
  if (alive.empty()) return 0;
  for (const ProcessRecord& record : alive) signalProcess(record, SIGTERM);
  if (!waitForEnd(alive, Clock::now() + grace)) {
    for (const ProcessRecord& record : alive) signalProcess(record, SIGKILL);
    waitForEnd(alive, Clock::now() + std::chrono::seconds(5));
  }
  return static_cast<int>(alive.size());
}

JsonValue recordsJson(const std::vector<ProcessRecord>& records) {
  JsonValue list = JsonValue::array();
  for (const ProcessRecord& record : records) {
    list.push(JsonValue::object({{"pid", static_cast<std::int64_t>(record.pid)},
                                 {"start", static_cast<std::int64_t>(record.start)}}));
  }
  return list;
}

std::vector<ProcessRecord> recordsFromJson(const JsonValue& value) {
  std::vector<ProcessRecord> records;
  const JsonValue::Array* items = value.items();
  if (items == nullptr) return records;
  for (const JsonValue& item : *items) {
    const std::optional<std::int64_t> pid = item.integerAt("pid");
    const std::optional<std::int64_t> start = item.integerAt("start");
    if (pid && start && *pid > 1 && *start >= 0) records.push_back(ProcessRecord{*pid, *start});
  }
  return records;
}

}  // namespace quillon::relay
