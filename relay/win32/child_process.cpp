// A child process of the relay's own program on Windows. It runs in a job object of its own,
// which limits each of its processes' memory and ends them all when the job's handle is closed
// (so no reader outlives the relay, whatever ends it) or the deadline passes. Its standard
// output is a pipe read by a thread as it comes and handed to the caller on the caller's own
// thread; its standard input is a pipe another thread writes, or the file given. Only the
// three standard handles are inherited, never another of the relay's.

#include <pthread.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "relay/child_process.h"
#include "relay/win32/argument_quoting.h"
#include "relay/win32/windows_text.h"

namespace quillon::relay {

namespace {

using win32::systemWords;
using win32::wide;

// What the relay ends a child with that it no longer waits for.
constexpr UINT endedStatus = 1;
// How much of the child's output waits for the caller before the reading thread waits too.
constexpr std::size_t queuedLimit = std::size_t{4} << 20;

using Clock = std::chrono::steady_clock;

// One child's handles made inheritable and its process made at a time, so no other child of
// this process started meanwhile takes them along where the system would let it.
std::mutex spawning;

void closeQuietly(HANDLE& handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  handle = nullptr;
}

std::wstring ownProgram() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// What the child writes, from the reading thread to the caller's.
class OutputQueue {
 public:
  // False once the caller wants no more.
  bool push(std::string piece) {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] { return held_ < queuedLimit || abandoned_; });
    if (abandoned_) return false;
    held_ += piece.size();
    pieces_.push_back(std::move(piece));
    changed_.notify_all();
    return true;
  }
  void end() {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }
  void abandon() {
    std::lock_guard<std::mutex> lock(mutex_);
    abandoned_ = true;
    room_.notify_all();
  }
  enum class Next { piece, ended, late };
  Next next(Clock::time_point deadline, std::string& piece) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_until(lock, deadline, [&] { return !pieces_.empty() || ended_; }))
      return Next::late;
    if (pieces_.empty()) return Next::ended;
    piece = std::move(pieces_.front());
    pieces_.pop_front();
    held_ -= piece.size();
    room_.notify_all();
    return Next::piece;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_, room_;
  std::deque<std::string> pieces_;
  std::size_t held_ = 0;
  bool ended_ = false, abandoned_ = false;
};

class Spawned {
 public:
  Spawned() = default;
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;
  ~Spawned() {
    if (process_ != nullptr) {
      if (job_ != nullptr) TerminateJobObject(job_, endedStatus);
      TerminateProcess(process_, endedStatus);
      WaitForSingleObject(process_, INFINITE);
    }
    joinThreads();
    closeQuietly(process_);
    closeQuietly(output_);
    closeQuietly(input_);
    closeQuietly(port_);
    closeQuietly(job_);  // ends whatever of the job still runs
  }

  std::optional<std::string> start(const ChildRun& run) {
    if (std::optional<std::string> problem = makeJob(run.memoryLimit)) return problem;
    const std::wstring program = ownProgram();
    if (program.empty()) return systemWords(GetLastError());
    std::vector<std::wstring> arguments;
    for (const std::string& argument : run.arguments) arguments.push_back(wide(argument));
    std::wstring commandLine = win32::commandLineOf(program, arguments);

    const std::lock_guard<std::mutex> lock(spawning);
    HANDLE childInput = nullptr, childOutput = nullptr, childError = nullptr;
    const auto closeChildEnds = [&] {
      closeQuietly(childInput);
      closeQuietly(childOutput);
      closeQuietly(childError);
    };
    if (!CreatePipe(&output_, &childOutput, nullptr, 1 << 16)) return systemWords(GetLastError());
    bool made = true;
    if (run.inputFile) {
      made = DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(*run.inputFile),
                             GetCurrentProcess(), &childInput, 0, TRUE, DUPLICATE_SAME_ACCESS);
    } else {
      made = CreatePipe(&childInput, &input_, nullptr, 1 << 16) &&
             SetHandleInformation(childInput, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    made = made && SetHandleInformation(childOutput, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    if (!made) {
      const DWORD error = GetLastError();
      closeChildEnds();
      return systemWords(error);
    }
    childError = standardErrorForChild();

    // Only these handles go to the child.
    HANDLE inherited[3] = {childInput, childOutput, childError};
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> listBytes(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBytes.data());
    const bool listed = InitializeProcThreadAttributeList(list, 1, 0, &size) &&
                        UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                  inherited, sizeof inherited, nullptr, nullptr);
    if (!listed) {
      const DWORD error = GetLastError();
      closeChildEnds();
      return systemWords(error);
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = childInput;
    startup.StartupInfo.hStdOutput = childOutput;
    startup.StartupInfo.hStdError = childError;
    startup.lpAttributeList = list;
    PROCESS_INFORMATION created{};
    const BOOL started =
        CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                       CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                       nullptr, &startup.StartupInfo, &created);
    const DWORD startError = GetLastError();
    DeleteProcThreadAttributeList(list);
    closeChildEnds();
    if (!started) return systemWords(startError);
    process_ = created.hProcess;
    // In the job before it runs a single instruction, so its limit holds from the start.
    if (!AssignProcessToJobObject(job_, process_)) {
      const DWORD error = GetLastError();
      TerminateProcess(process_, endedStatus);
      CloseHandle(created.hThread);
      return "its memory limit could not be set: " + systemWords(error);
    }
    ResumeThread(created.hThread);
    CloseHandle(created.hThread);
    return std::nullopt;
  }

  // Hands the output to the caller until it ends, the deadline passes or the caller wants no
  // more; false unless the output ended.
  bool pump(std::string_view input, Clock::time_point deadline,
            const std::function<bool(std::string_view)>& output) {
    startThreads(input);
    std::string piece;
    for (;;) {
      switch (queue_.next(deadline, piece)) {
        case OutputQueue::Next::late:
          return false;
        case OutputQueue::Next::ended:
          return true;
        case OutputQueue::Next::piece:
          if (!output(piece)) return false;
          break;
      }
    }
  }

  // Waits for the child whose output ended, until the deadline; one whose output did not end
  // (past the deadline, or no longer wanted) is ended at once, with all of its job.
  ChildEnd finish(bool outputEnded, Clock::time_point deadline) {
    ChildEnd end;
    bool killed = !outputEnded;
    if (outputEnded) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (WaitForSingleObject(process_, static_cast<DWORD>(std::max<long long>(left, 0))) !=
          WAIT_OBJECT_0)
        killed = true;
    }
    if (killed) {
      TerminateJobObject(job_, endedStatus);
      TerminateProcess(process_, endedStatus);
    }
    WaitForSingleObject(process_, INFINITE);
    queue_.abandon();
    joinThreads();
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    closeQuietly(process_);
    if (killed && Clock::now() >= deadline) {
      end.how = ChildEnd::How::timedOut;
    } else if (killed) {
      end.how = ChildEnd::How::crashed;
      end.code = static_cast<int>(code);
    } else if (memoryLimitReached() && code != 0) {
      // The job refused it memory: however it then ended, that is why.
      end.how = ChildEnd::How::exited;
      end.code = outOfMemoryStatus;
    } else if ((code & 0xF0000000u) == 0xC0000000u || code == 0x80000003u) {
      // An exception's code (an access violation, a stack overflow, a breakpoint).
      end.how = ChildEnd::How::crashed;
      end.code = static_cast<int>(code);
    } else {
      end.how = ChildEnd::How::exited;
      end.code = static_cast<int>(code);
    }
    return end;
  }

 private:
  std::optional<std::string> makeJob(std::size_t memoryLimit) {
    job_ = CreateJobObjectW(nullptr, nullptr);
    if (job_ == nullptr) return "no job object: " + systemWords(GetLastError());
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY |
                                              JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE |
                                              JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    limits.ProcessMemoryLimit = memoryLimit;
    if (!SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits))
      return "its memory limit could not be set: " + systemWords(GetLastError());
    // The job tells on this port when a process of it reached the limit; without the port the
    // reader's own exit status still tells it.
    port_ = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    if (port_ != nullptr) {
      JOBOBJECT_ASSOCIATE_COMPLETION_PORT associated{};
      associated.CompletionKey = job_;
      associated.CompletionPort = port_;
      if (!SetInformationJobObject(job_, JobObjectAssociateCompletionPortInformation, &associated,
                                   sizeof associated))
        closeQuietly(port_);
    }
    return std::nullopt;
  }

  bool memoryLimitReached() {
    if (port_ == nullptr) return false;
    DWORD message = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED detail = nullptr;
    bool reached = false;
    while (GetQueuedCompletionStatus(port_, &message, &key, &detail, 0))
      if (message == JOB_OBJECT_MSG_PROCESS_MEMORY_LIMIT ||
          message == JOB_OBJECT_MSG_JOB_MEMORY_LIMIT)
        reached = true;
    return reached;
  }

  // The relay's own standard error for the child's (what a reader says there reaches the log),
  // or the null device when the relay has none.
  static HANDLE standardErrorForChild() {
    HANDLE copy = nullptr;
    const HANDLE own = GetStdHandle(STD_ERROR_HANDLE);
    if (own != nullptr && own != INVALID_HANDLE_VALUE &&
        DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE,
                        DUPLICATE_SAME_ACCESS))
      return copy;
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    return CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                       OPEN_EXISTING, 0, nullptr);
  }

  void startThreads(std::string_view input) {
    reader_ = std::thread([this] {
      try {
        std::string buffer(65536, '\0');
        for (;;) {
          DWORD got = 0;
          if (!ReadFile(output_, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) ||
              got == 0)
            break;
          if (!queue_.push(buffer.substr(0, got))) break;
        }
      } catch (const std::bad_alloc&) {
        // Output the relay has no memory for ends as output that ended early.
      }
      queue_.end();
      readerDone_ = true;
    });
    if (input_ == nullptr) return;
    // The thread's own: closed when all is written, so the child reads the input's end.
    HANDLE pipe = std::exchange(input_, nullptr);
    try {
      writer_ = std::thread([this, pipe, input] {
        std::string_view left = input;
        while (!left.empty()) {
          DWORD written = 0;
          const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(left.size(), 1u << 16));
          // A reader that stopped reading early says why itself.
          if (!WriteFile(pipe, left.data(), piece, &written, nullptr) || written == 0) break;
          left.remove_prefix(written);
        }
        CloseHandle(pipe);
        writerDone_ = true;
      });
    } catch (...) {
      CloseHandle(pipe);  // the child reads an input that ended
      throw;
    }
  }

  // Once the child has ended, with all of its job, both pipes are broken and the threads end
  // by themselves; one still waiting on a pipe some other program holds is cut off.
  static void endThread(std::thread& thread, const std::atomic<bool>& done, HANDLE pipe) {
    if (!thread.joinable()) return;
    const HANDLE native = static_cast<HANDLE>(pthread_gethandle(thread.native_handle()));
    while (!done) {
      CancelSynchronousIo(native);
      if (pipe != nullptr) CancelIoEx(pipe, nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    thread.join();
  }

  void joinThreads() {
    queue_.abandon();
    endThread(reader_, readerDone_, output_);
    endThread(writer_, writerDone_, nullptr);
  }

  HANDLE job_ = nullptr, port_ = nullptr, process_ = nullptr;
  HANDLE output_ = nullptr, input_ = nullptr;
  OutputQueue queue_;
  std::thread reader_, writer_;
  std::atomic<bool> readerDone_{false}, writerDone_{false};
};

struct ExceptionName {
  std::uint32_t code;
  const char* name;
};

constexpr ExceptionName exceptionNames[] = {
    {0xC0000005u, "access violation"},
    {0xC00000FDu, "stack overflow"},
    {0xC0000409u, "stack buffer overrun"},
    {0xC000001Du, "illegal instruction"},
    {0xC0000094u, "integer division by zero"},
    {0xC0000374u, "heap corruption"},
    {0xC0000017u, "no memory"},
    {0x80000003u, "breakpoint"},
};

}  // namespace

ChildEnd runChild(const ChildRun& run, const std::function<bool(std::string_view)>& output) {
  const Clock::time_point deadline = Clock::now() + run.deadline;
  try {
    Spawned child;
    if (std::optional<std::string> problem = child.start(run)) {
      ChildEnd end;
      end.problem = *problem;
      return end;
    }
    const bool ended = child.pump(run.input.value_or(std::string_view()), deadline, output);
    return child.finish(ended, deadline);
  } catch (const std::system_error& error) {
    // No thread could be made to read or write its pipes: the child is ended with its job.
    ChildEnd end;
    end.problem = error.what();
    return end;
  }
}

bool limitOwnMemory(std::size_t bytes) {
  // A child of the relay runs in its job already, under the limit it asked for.
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION current{};
  if (QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &current,
                                sizeof current, nullptr) &&
      (current.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) != 0 &&
      current.ProcessMemoryLimit <= bytes)
    return true;
  // A job of its own, kept for as long as the process lives.
  const HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return false;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY;
  limits.ProcessMemoryLimit = bytes;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
      !AssignProcessToJobObject(job, GetCurrentProcess())) {
    CloseHandle(job);
    return false;
  }
  return true;
}

std::string crashCause(int code) {
  const auto exception = static_cast<std::uint32_t>(code);
  char text[64];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(exception));
  std::string said = std::string("exception ") + text;
  for (const ExceptionName& known : exceptionNames)
    if (known.code == exception) said += std::string(": ") + known.name;
  return said;
}

}  // namespace quillon::relay
