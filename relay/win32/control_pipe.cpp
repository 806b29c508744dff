/*
 * Carries one request and one answer per connection between the relay and its commands over named
 * pipes. The server's thread takes a caller, reads a request line on the control pipe, runs the
 * answer callback and writes the result behind its decimal length; askPipe opens the same name,
 * sends its line and reads until that length is met. Both sides get the name from pipeName and
 * share this framing, so they must change together. Reads and writes are overlapped and go through
 * finish, which bounds them by a time limit and, on the server, by the stop event.
 */
#include "relay/win32/control_pipe.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cwctype>
#include <thread>

#include "relay/relay_errors.h"
#include "relay/win32/pipe_security.h"
#include "relay/win32/windows_text.h"

namespace quillon::relay::win32 {

namespace {

// Serves both as the pipe's inbound buffer size and as the point where the server stops looking
// for a newline. Reads bring up to 256 bytes, so a request of 1023 bytes can still grow to 1279
// before the loop ends.
constexpr DWORD requestLimit = 1024;
// 16,777,216 bytes, checked by askPipe alone: the server sends a longer answer, and the asking
// side refuses it on reading its length.
constexpr std::size_t answerLimit = std::size_t{16} << 20;
constexpr DWORD callerLimitMs = 5'000;

// Owns one handle. Null and INVALID_HANDLE_VALUE both count as empty, since CreateEventW fails
// with the first, CreateFileW and CreateNamedPipeW with the second.
class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset(HANDLE handle = nullptr) {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = handle;
  }
  HANDLE get() const { return handle_; }
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

enum class Io { done, failed, timedOut, stopped };

// Waits for an overlapped call begun on `file` (its result in `got`), or for `stop`, at most
// `limitMs`; what is still pending is cancelled and waited out, so `overlapped` is free again.
Io finish(HANDLE file, OVERLAPPED& overlapped, BOOL begun, DWORD& got, HANDLE stop, DWORD limitMs) {
  if (begun) return GetOverlappedResult(file, &overlapped, &got, FALSE) ? Io::done : Io::failed;
  // The last error must still be that of the call which began the transfer, so no other system
  // call may come between that call and this one.
  if (GetLastError() != ERROR_IO_PENDING) return Io::failed;
  HANDLE waits[2] = {overlapped.hEvent, stop};
  // With both events set the lower index wins: a transfer that has completed counts as done even
  // while the server is stopping.
  const DWORD woke = WaitForMultipleObjects(stop ? 2 : 1, waits, FALSE, limitMs);
  if (woke == WAIT_OBJECT_0) {
    return GetOverlappedResult(file, &overlapped, &got, FALSE) ? Io::done : Io::failed;
  }
  // The system may write to the OVERLAPPED and the data buffer until the cancelled call has ended,
  // and both live on the callers' stacks, so the blocking wait must come before any return.
  CancelIoEx(file, &overlapped);
  GetOverlappedResult(file, &overlapped, &got, TRUE);
  return woke == WAIT_OBJECT_0 + 1 ? Io::stopped : Io::timedOut;
}

Io readSome(HANDLE file, char* buffer, DWORD size, DWORD& got, HANDLE event, HANDLE stop,
            DWORD limitMs) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  ResetEvent(event);
  const BOOL begun = ReadFile(file, buffer, size, nullptr, &overlapped);
  return finish(file, overlapped, begun, got, stop, limitMs);
}

// Sends pieces of at most 65,536 bytes, each with the full `limitMs`: 150,000 bytes go as 65,536,
// 65,536 and 18,928 if each piece is taken whole. A write that moves nothing counts as failure, or
// the loop would never end.
bool writeAll(HANDLE file, std::string_view bytes, HANDLE event, HANDLE stop, DWORD limitMs) {
  while (!bytes.empty()) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    ResetEvent(event);
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 16));
    DWORD put = 0;
    const BOOL begun = WriteFile(file, bytes.data(), size, nullptr, &overlapped);
    if (finish(file, overlapped, begun, put, stop, limitMs) != Io::done || put == 0) return false;
    bytes.remove_prefix(put);
  }
  return true;
}

// With `first` the call fails when the name exists already. Later instances must go without that
// flag, because the relay's own earlier instance still holds the name.
HANDLE makeInstance(const std::wstring& name, PipeSecurity& security, bool first) {
  return CreateNamedPipeW(
      name.c_str(),
      PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
      PIPE_UNLIMITED_INSTANCES, 1u << 16, requestLimit, 0, security.attributes());
}

class NamedPipeServer final : public PipeServer {
 public:
  NamedPipeServer(std::wstring name, PipeKind kind, PipeAnswer answer)
      : name_(std::move(name)), kind_(kind), answer_(std::move(answer)), security_(kind) {
    if (!security_.attributes()) {
      throw Failure("the relay's pipe could not be given its access list: " +
                    systemWords(GetLastError()));
    }
    // Manual reset, so once set it stays set and ends every later wait of the thread, whichever
    // step it has reached.
    stop_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    io_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stop_.valid() || !io_.valid()) {
      throw Failure("the relay's pipe could not be made: " + systemWords(GetLastError()));
    }
    // The first instance, made here so that a pipe of that name someone else made first is
    // refused before the relay serves; one instance listens at every moment after.
    listening_.reset(makeInstance(name_, security_, true));
    if (!listening_.valid()) {
      const DWORD code = GetLastError();
      throw Failure(code == ERROR_ACCESS_DENIED || code == ERROR_PIPE_BUSY
                        ? "another program holds the relay's pipe " + utf8(name_) +
                              " (another relay of this state directory?)"
                        : "the relay's pipe " + utf8(name_) +
                              " could not be made: " + systemWords(code));
    }
    // Started last: serve() uses the fields made above, and a throw before this point leaves no
    // thread to join.
    thread_ = std::thread([this] { serve(); });
  }
  ~NamedPipeServer() override { stop(); }

  // Waits for the thread, and so for an answer callback that is still running; the callback itself
  // must not call this, as it would wait for its own thread. A second call finds nothing to join
  // and returns.
  void stop() override {
    if (!thread_.joinable()) return;
    SetEvent(stop_.get());
    thread_.join();
  }

 private:
  void serve() noexcept {
    while (WaitForSingleObject(stop_.get(), 0) != WAIT_OBJECT_0) {
      OVERLAPPED overlapped{};
      overlapped.hEvent = io_.get();
      ResetEvent(io_.get());
      DWORD ignored = 0;
      const BOOL begun = ConnectNamedPipe(listening_.get(), &overlapped);
      Io connected = Io::done;
      // A caller may connect as soon as an instance exists, even while the one before is being
      // answered. ConnectNamedPipe then reports ERROR_PIPE_CONNECTED, which is a success here and
      // would leave finish nothing to wait for.
      if (!begun && GetLastError() != ERROR_PIPE_CONNECTED) {
        connected = finish(listening_.get(), overlapped, FALSE, ignored, stop_.get(), INFINITE);
      }
      if (connected == Io::stopped) break;
      Handle caller(listening_.release());
      // The next instance listens before this one is let go, so the name is never free.
      listening_.reset(makeInstance(name_, security_, false));
      if (connected == Io::done) answerCaller(caller.get());
      DisconnectNamedPipe(caller.get());
      if (!listening_.valid()) {
        // Out of handles, say: a moment's rest rather than a spinning thread.
        if (WaitForSingleObject(stop_.get(), 1000) == WAIT_OBJECT_0) break;
        // If this fails too, the next round's connect fails on the invalid handle, no caller is
        // answered, and the loop comes back to this rest.
        listening_.reset(makeInstance(name_, security_, false));
      }
    }
  }

  void answerCaller(HANDLE caller) noexcept {
    std::string request;
    if (kind_ == PipeKind::control) {
      char buffer[256];
      // The time limit starts afresh with each read. What follows the first newline is dropped.
      while (request.find('\n') == std::string::npos && request.size() < requestLimit) {
        DWORD got = 0;
        if (readSome(caller, buffer, sizeof buffer, got, io_.get(), stop_.get(), callerLimitMs) !=
                Io::done ||
            got == 0) {
          return;
        }
        request.append(buffer, got);
      }
      const std::size_t end = request.find('\n');
      if (end == std::string::npos) return;
      request.resize(end);
      // "stop\r\n" and "stop\n" both reach the callback as "stop".
      if (!request.empty() && request.back() == '\r') request.pop_back();
    }
    std::string answer;
    try {
      answer = answer_(request);
    } catch (const std::exception& error) {
      // The caller gets this as an ordinary answer: askPipe puts it in `answer`, not in `problem`.
      answer = std::string("error: ") + error.what() + "\n";
    }
    // Its length first: the caller knows where it ends without waiting for the pipe to close.
    if (!writeAll(caller, std::to_string(answer.size()) + "\n" + answer, io_.get(), stop_.get(),
                  callerLimitMs)) {
      return;
    }
    // The caller reads to the end and closes: the answer is not lost by a disconnect too soon.
    char rest[64];
    DWORD got = 0;
    while (readSome(caller, rest, sizeof rest, got, io_.get(), stop_.get(), callerLimitMs) ==
               Io::done &&
           got > 0) {
    }
  }

  std::wstring name_;
  PipeKind kind_;
  PipeAnswer answer_;
  PipeSecurity security_;
  Handle stop_, io_, listening_;
  std::thread thread_;
};

// Folds each unit to lower case and mixes in its low byte, then its high byte. Any change here
// gives another pipe name for the same path.
std::uint64_t nameHash(const std::wstring& text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const wchar_t unit : text) {
    const auto lower = static_cast<std::uint16_t>(std::towlower(unit));
    for (const std::uint8_t byte :
         {static_cast<std::uint8_t>(lower & 0xff), static_cast<std::uint8_t>(lower >> 8)}) {
      hash = (hash ^ byte) * 1099511628211ull;
    }
  }
  return hash;
}

}  // namespace

// "C:/Relay/" and "c:\relay" give one name: trailing separators go, slashes turn and the hash
// ignores case. Paths of three characters or fewer stay untrimmed, so "C:\" keeps its root. A
// relative path is not resolved.
std::wstring pipeName(const std::string& statePath, PipeKind kind) {
  std::wstring path = wide(statePath);
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  for (wchar_t& unit : path) {
    if (unit == L'/') unit = L'\\';
  }
  // Sixteen hex digits and the terminator.
  wchar_t hash[17];
  std::swprintf(hash, 17, L"%016llx", static_cast<unsigned long long>(nameHash(path)));
  return std::wstring(L"\\\\.\\pipe\\calendar-relay-") +
         (kind == PipeKind::status ? L"status-" : L"control-") + hash;
}

std::unique_ptr<PipeServer> servePipe(const std::string& statePath, PipeKind kind,
                                      PipeAnswer answer) {
  return std::make_unique<NamedPipeServer>(pipeName(statePath, kind), kind, std::move(answer));
}

PipeReply askPipe(const std::string& statePath, PipeKind kind, std::string_view request,
                  unsigned limitMs) {
  PipeReply reply;
  const std::wstring name = pipeName(statePath, kind);
  const ULONGLONG deadline = GetTickCount64() + limitMs;
  Handle pipe;
  while (true) {
    // Identification only: whoever serves the pipe cannot act as the caller.
    pipe.reset(CreateFileW(
        name.c_str(), kind == PipeKind::status ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE, 0,
        nullptr, OPEN_EXISTING,
        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (pipe.valid()) break;
    const DWORD code = GetLastError();
    const ULONGLONG now = GetTickCount64();
    if (code == ERROR_PIPE_BUSY && now < deadline) {
      // The result is not needed, as the next open tells. Another caller may take the freed
      // instance first, hence the loop. The time passed is at least 1 ms here, which matters
      // because 0 would mean the pipe's default wait.
      WaitNamedPipeW(name.c_str(), static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 1000)));
      continue;
    }
    if (code == ERROR_FILE_NOT_FOUND) {
      reply.noRelay = true;
      reply.problem = "no relay runs from " + statePath;
    } else if (code == ERROR_ACCESS_DENIED) {
      reply.problem = "the relay of " + statePath +
                      " takes this request from an administrator only (run the prompt as "
                      "administrator)";
    } else {
      reply.problem = "the relay of " + statePath + " could not be reached: " + systemWords(code);
    }
    return reply;
  }
  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.valid()) {
    reply.problem = "the relay could not be asked: " + systemWords(GetLastError());
    return reply;
  }
  // One deadline covers opening, asking and reading. Past it this gives 0 rather than a
  // wrapped-around difference, and finish then only looks whether the transfer is complete.
  auto remaining = [&] {
    const ULONGLONG now = GetTickCount64();
    return static_cast<DWORD>(now < deadline ? deadline - now : 0);
  };
  if (kind == PipeKind::control &&
      !writeAll(pipe.get(), std::string(request) + "\n", event.get(), nullptr, remaining())) {
    reply.problem = "the relay of " + statePath + " did not take the request";
    return reply;
  }
  std::string answer;
  std::optional<std::size_t> length;
  char buffer[65536];
  while (!length || answer.size() < *length) {
    DWORD got = 0;
    const Io io =
        readSome(pipe.get(), buffer, sizeof buffer, got, event.get(), nullptr, remaining());
    if (io != Io::done || got == 0) {
      const DWORD code = GetLastError();
      reply.problem = io == Io::timedOut ? "the relay of " + statePath + " did not answer within " +
                                               std::to_string(limitMs / 1000) + " s"
                                         : "the relay of " + statePath + " broke off its answer (" +
                                               systemWords(code) + ")";
      return reply;
    }
    answer.append(buffer, got);
    if (!length) {
      const std::size_t end = answer.find('\n');
      if (end == std::string::npos) {
        // A length within the limit has at most 8 digits unless padded with zeros, so this much
        // without a newline is given up.
        if (answer.size() > 20) break;
        continue;
      }
      std::size_t told = 0;
      for (std::size_t at = 0; at < end; ++at) {
        // Testing `told` before it grows keeps it below 167,772,170, so the multiplication cannot
        // overflow. "12\nhello world!" gives 12, and erasing three characters leaves exactly the
        // 12 of the answer.
        if (answer[at] < '0' || answer[at] > '9' || told > answerLimit) {
          told = answerLimit + 1;
          break;
        }
        told = told * 10 + static_cast<std::size_t>(answer[at] - '0');
      }
      if (end == 0 || told > answerLimit) break;
      length = told;
      answer.erase(0, end + 1);
    }
  }
  // "0\n" passes as an empty answer. A malformed length, one over the limit, or more bytes than
  // were told fall through to the problem below.
  if (length && answer.size() == *length) {
    reply.answer = std::move(answer);
    return reply;
  }
  reply.problem = "the relay of " + statePath + " gave an answer too long to read";
  return reply;
}

}  // namespace quillon::relay::win32
