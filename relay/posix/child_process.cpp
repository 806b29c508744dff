#include "relay/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

extern char** environ;

namespace quillon::relay {

namespace {

// How a sanitizer's build limits a child's memory: its allocator refuses past the limit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

using Clock = std::chrono::steady_clock;

void closeQuietly(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The environment of the child: the relay's, and in a sanitizer's build the sanitizer's own
// memory limit in place of the address-space limit it cannot have (its shadow memory takes
// terabytes of address space).
std::vector<std::string> childEnvironment(std::size_t memoryLimit) {
  std::vector<std::string> variables;
  std::string sanitizerOptions;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view text = *variable;
    if (sanitized && text.starts_with("ASAN_OPTIONS=")) {
      sanitizerOptions = std::string(text.substr(13));
      continue;
    }
    variables.emplace_back(text);
  }
  if (sanitized) {
    if (!sanitizerOptions.empty()) sanitizerOptions += ':';
    // The sanitizer ends a child past this resident size (its own exit status, 1); a child's
    // crash stays a crash, as in the release build.
    sanitizerOptions += "hard_rss_limit_mb=" + std::to_string(memoryLimit >> 20) + ":handle_segv=0";
    variables.push_back("ASAN_OPTIONS=" + sanitizerOptions);
  }
  return variables;
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

class Spawned {
 public:
  ~Spawned() {
    closeQuietly(input_);
    closeQuietly(output_);
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  std::optional<std::string> start(const ChildRun& run) {
    int inputPipe[2] = {-1, -1}, outputPipe[2] = {-1, -1};
    if (::pipe2(outputPipe, O_CLOEXEC) != 0) return std::string(std::strerror(errno));
    output_ = outputPipe[0];
    int childInput = -1;
    if (run.inputFile) {
      childInput = static_cast<int>(*run.inputFile);
    } else {
      if (::pipe2(inputPipe, O_CLOEXEC) != 0) {
        ::close(outputPipe[1]);
        return std::string(std::strerror(errno));
      }
      input_ = inputPipe[1];
      childInput = inputPipe[0];
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, childInput, 0);
    posix_spawn_file_actions_adddup2(&actions, outputPipe[1], 1);
    std::vector<std::string> words{"calendar-relay"};
    words.insert(words.end(), run.arguments.begin(), run.arguments.end());
    std::vector<std::string> variables = childEnvironment(run.memoryLimit);
    std::vector<char*> argv = pointersTo(words), envp = pointersTo(variables);
    const int error =
        ::posix_spawn(&pid_, "/proc/self/exe", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(outputPipe[1]);
    if (inputPipe[0] >= 0) ::close(inputPipe[0]);
    if (error != 0) {
      pid_ = -1;
      return std::string(std::strerror(error));
    }
    if (input_ >= 0) ::fcntl(input_, F_SETFL, O_NONBLOCK);
    return std::nullopt;
  }

  // Writes the input and reads the output until the output ends, the deadline passes or the
  // caller wants no more; false unless the output ended.
  bool pump(std::string_view input, Clock::time_point deadline,
            const std::function<bool(std::string_view)>& output) {
    std::size_t written = 0;
    if (input_ >= 0 && input.empty()) closeQuietly(input_);
    char buffer[65536];
    while (true) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd watched[2];
      nfds_t count = 0;
      watched[count++] = {output_, POLLIN, 0};
      if (input_ >= 0) watched[count++] = {input_, POLLOUT, 0};
      const int ready =
          ::poll(watched, count, static_cast<int>(std::min<long long>(left.count(), 1000)));
      if (ready < 0 && errno != EINTR) return false;
      if (ready <= 0) continue;
      if (count > 1 && (watched[1].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
        const ssize_t sent = ::write(input_, input.data() + written, input.size() - written);
        if (sent > 0) written += static_cast<std::size_t>(sent);
        if ((sent < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
          closeQuietly(input_);  // a reader that stopped reading early says why itself
        }
      }
      if ((watched[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        const ssize_t got = ::read(output_, buffer, sizeof buffer);
        if (got == 0) return true;
        if (got < 0) {
          if (errno == EINTR || errno == EAGAIN) continue;
          return false;
        }
        if (!output(std::string_view(buffer, static_cast<std::size_t>(got)))) return false;
      }
    }
  }

  // Waits for the child whose output ended, until the deadline; one whose output did not end
  // (past the deadline, or no longer wanted) is killed at once.
  ChildEnd finish(bool outputEnded, Clock::time_point deadline) {
    ChildEnd end;
    int status = 0;
    bool killed = false;
    while (true) {
      if (!outputEnded || Clock::now() >= deadline) {
        ::kill(pid_, SIGKILL);
        killed = true;
      }
      const pid_t done = ::waitpid(pid_, &status, killed ? 0 : WNOHANG);
      if (done == pid_) break;
      if (done < 0 && errno != EINTR) {
        reaped_ = true;
        end.how = ChildEnd::How::crashed;
        return end;
      }
      if (done == 0) ::usleep(2000);
    }
    reaped_ = true;
    if (killed && Clock::now() >= deadline) {
      end.how = ChildEnd::How::timedOut;
    } else if (WIFEXITED(status)) {
      end.how = ChildEnd::How::exited;
      end.code = WEXITSTATUS(status);
    } else {
      end.how = ChildEnd::How::crashed;
      end.code = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    return end;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1, output_ = -1;
  bool reaped_ = false;
};

}  // namespace

ChildEnd runChild(const ChildRun& run, const std::function<bool(std::string_view)>& output) {
  const Clock::time_point deadline = Clock::now() + run.deadline;
  Spawned child;
  if (std::optional<std::string> problem = child.start(run)) {
    ChildEnd end;
    end.problem = *problem;
    return end;
  }
  const bool ended = child.pump(run.input.value_or(std::string_view()), deadline, output);
  return child.finish(ended, deadline);
}

bool limitOwnMemory(std::size_t bytes) {
  if (sanitized) return true;
  const rlimit limit{bytes, bytes};
  return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

std::string crashCause(int code) { return "signal " + std::to_string(code); }

}  // namespace quillon::relay
