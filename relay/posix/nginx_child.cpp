#include "relay/posix/nginx_child.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>

#include "relay/relay_errors.h"

extern char** environ;

namespace quillon::relay {

namespace {

using Clock = std::chrono::steady_clock;

// A line longer than this is cut, so one endless line cannot grow the relay's memory.
constexpr std::size_t longestLine = 4096;
// What one call reads at most; the rest waits in the pipe (or is lost to nginx, when full).
constexpr std::size_t mostPerCall = std::size_t{1} << 20;

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The relay's environment, less what is meant for the relay alone.
std::vector<std::string> childEnvironment() {
  std::vector<std::string> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view text = *variable;
    if (text.starts_with("NOTIFY_SOCKET=")) continue;
    variables.emplace_back(text);
  }
  return variables;
}

// In the child, between fork and exec: only calls that are safe there.
[[noreturn]] void becomeNginx(pid_t parent, int devNull, int errors, char* const* argv,
                              char* const* envp) {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM, 0, 0, 0);
  // The relay may have ended before the signal was asked for.
  if (::getppid() != parent) ::_exit(127);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  for (int number = 1; number < NSIG; ++number) ::sigaction(number, &standard, nullptr);
  ::dup2(devNull, 0);
  ::dup2(devNull, 1);
  ::dup2(errors, 2);
  // Nothing else of the relay's (its lock, its state directory) passes to nginx.
  ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execve(argv[0], argv, envp);
  constexpr std::string_view failed = "nginx could not be run\n";
  [[maybe_unused]] const ssize_t written = ::write(2, failed.data(), failed.size());
  ::_exit(127);
}

}  // namespace

NginxChild::NginxChild(const std::vector<std::string>& command) {
  std::vector<std::string> words = command;
  std::vector<std::string> variables = childEnvironment();
  std::vector<char*> argv = pointersTo(words), envp = pointersTo(variables);
  int pipe[2] = {-1, -1};
  if (::pipe2(pipe, O_CLOEXEC) != 0) {
    throw Failure(std::string("nginx could not be started: ") + std::strerror(errno));
  }
  ::fcntl(pipe[0], F_SETFL, O_NONBLOCK);
  ::fcntl(pipe[1], F_SETFL, O_NONBLOCK);
  const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t parent = ::getpid();
  const pid_t child = devNull < 0 ? -1 : ::fork();
  if (child == 0) becomeNginx(parent, devNull, pipe[1], argv.data(), envp.data());
  const int error = errno;
  ::close(pipe[1]);
  if (devNull >= 0) ::close(devNull);
  if (child < 0) {
    ::close(pipe[0]);
    throw Failure(std::string("nginx could not be started: ") + std::strerror(error));
  }
  pid_ = child;
  errors_ = pipe[0];
}

NginxChild::~NginxChild() {
  if (!ended_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    collect(0);
  }
  if (errors_ >= 0) ::close(errors_);
}

void NginxChild::collect(int options) {
  if (ended_) return;
  int status = 0;
  pid_t done = 0;
  do {
    done = ::waitpid(pid_, &status, options);
  } while (done < 0 && errno == EINTR);
  if (done == pid_) {
    ended_ = true;
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  } else if (done < 0) {
    ended_ = true;  // collected elsewhere: it is no child of ours any more
  }
}

bool NginxChild::running() {
  collect(WNOHANG);
  return !ended_;
}

std::vector<std::string> NginxChild::lines(std::size_t most, std::size_t& leftOut, bool toEnd) {
  std::vector<std::string> found;
  leftOut = 0;
  const auto keep = [&](std::string line) {
    if (found.size() < most) {
      found.push_back(std::move(line));
    } else {
      ++leftOut;
    }
  };
  char buffer[16384];
  std::size_t total = 0;
  while (errors_ >= 0 && total < mostPerCall) {
    const ssize_t got = ::read(errors_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    total += static_cast<std::size_t>(got);
    for (const char c : std::string_view(buffer, static_cast<std::size_t>(got))) {
      if (c == '\n') {
        keep(std::move(partial_));
        partial_.clear();
      } else if (partial_.size() < longestLine) {
        partial_ += c;
      }
    }
  }
  if (toEnd && !partial_.empty()) {
    keep(std::move(partial_));
    partial_.clear();
  }
  return found;
}

bool NginxChild::waitForEnd(std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  while (running()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void NginxChild::terminate(std::chrono::milliseconds grace) {
  if (!running()) return;
  ::kill(pid_, SIGTERM);
  if (waitForEnd(grace)) return;
  ::kill(pid_, SIGKILL);
  collect(0);
}

}  // namespace quillon::relay
