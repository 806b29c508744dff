// `start` with options on Windows: the relay in the background, as on Linux. The lock of the
// state is taken here, so of two starts at once one relay runs; Windows keeps a file's lock
// with the process that took it, so it is let go once the relay is started and the relay takes
// it at once (FileLock::adopt waits for it), while the start's gate (relay.start.lock) keeps
// any other start out until the relay answered.
#include <windows.h>

#include <chrono>

#include "relay/relay_errors.h"
#include "relay/start_handover.h"
#include "relay/win32/argument_quoting.h"
#include "relay/win32/windows_relay.h"
#include "relay/win32/windows_text.h"

namespace quillon::relay::win32 {

namespace {

constexpr auto startLimit = std::chrono::seconds(150);
constexpr std::string_view startGateName = "relay.start.lock";

struct OwnedHandle {
  HANDLE handle = nullptr;
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE made) : handle(made) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { close(); }
  void close() {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = nullptr;
  }
};

[[noreturn]] void notStarted() {
  throw Failure("the relay could not be started: " + systemWords(GetLastError()));
}

HANDLE inheritableCopy(HANDLE handle) {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    notStarted();
  }
  return copy;
}

std::wstring handleText(HANDLE handle) {
  return std::to_wstring(reinterpret_cast<std::intptr_t>(handle));
}

// The relay's one line when it serves or could not start; what to say when it gave none.
JsonValue readReady(HANDLE from, HANDLE process) {
  std::string data;
  const auto deadline = std::chrono::steady_clock::now() + startLimit;
  while (data.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    DWORD waiting = 0;
    if (!PeekNamedPipe(from, nullptr, 0, nullptr, &waiting, nullptr)) break;  // it closed its end
    if (waiting == 0) {
      if (WaitForSingleObject(process, 200) == WAIT_OBJECT_0) {
        if (!PeekNamedPipe(from, nullptr, 0, nullptr, &waiting, nullptr) || waiting == 0) break;
      }
      continue;
    }
    char buffer[4096];
    DWORD got = 0;
    if (!ReadFile(from, buffer, std::min<DWORD>(waiting, sizeof buffer), &got, nullptr) ||
        got == 0) {
      break;
    }
    data.append(buffer, got);
  }
  return readyAnswer(data, WaitForSingleObject(process, 0) == WAIT_OBJECT_0);
}

}  // namespace

int startInBackground(const CommandLine& line, const std::vector<std::string>& options) {
  const RelaySettings settings = settingsOf(line);
  const Directory state = openState(settings.state);
  // The relay's lock is let go below for the relay to take over; this start's own gate, held
  // until the relay answered, keeps a second start from taking the lock meanwhile.
  FileLock gate(state, startGateName);
  FileLock lock(state, lockName);
  if (!gate.tryExclusive() || !lock.tryExclusive()) {
    throw Refusal("a relay already runs from " + state.path() + ": stop it first");
  }
  OwnedHandle log(reinterpret_cast<HANDLE>(state.openAppend("relay.log")));
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  OwnedHandle nothing(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherited, OPEN_EXISTING, 0, nullptr));
  OwnedHandle readyRead, readyWrite, optionsRead, optionsWrite;
  if (!nothing.handle || nothing.handle == INVALID_HANDLE_VALUE ||
      !CreatePipe(&readyRead.handle, &readyWrite.handle, nullptr, 0) ||
      !CreatePipe(&optionsRead.handle, &optionsWrite.handle, nullptr, 1 << 16)) {
    notStarted();
  }
  OwnedHandle childLog(inheritableCopy(log.handle)), childReady(inheritableCopy(readyWrite.handle)),
      childOptions(inheritableCopy(optionsRead.handle));
  readyWrite.close();
  optionsRead.close();
  const HANDLE lockHandle = reinterpret_cast<HANDLE>(lock.inheritableHandle());
  const std::wstring program = programPath();
  std::wstring commandLine =
      commandLineOf(program, {L"run", L"--ready-fd", handleText(childReady.handle), L"--options-fd",
                              handleText(childOptions.handle), L"--lock-fd", handleText(lockHandle),
                              L"--state", wide(settings.state)});
  HANDLE handed[] = {nothing.handle, childLog.handle, childReady.handle, childOptions.handle,
                     lockHandle};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> listBytes(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBytes.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &size) ||
      !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handed, sizeof handed,
                                 nullptr, nullptr)) {
    notStarted();
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nothing.handle;
  startup.StartupInfo.hStdOutput = childLog.handle;
  startup.StartupInfo.hStdError = childLog.handle;
  startup.lpAttributeList = list;
  PROCESS_INFORMATION created{};
  const BOOL started =
      CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                     DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | EXTENDED_STARTUPINFO_PRESENT,
                     nullptr, nullptr, &startup.StartupInfo, &created);
  const DWORD startError = GetLastError();
  DeleteProcThreadAttributeList(list);
  SetHandleInformation(lockHandle, HANDLE_FLAG_INHERIT, 0);
  if (!started) {
    SetLastError(startError);
    notStarted();
  }
  OwnedHandle process(created.hProcess), thread(created.hThread);
  childLog.close();
  childReady.close();
  childOptions.close();
  // The relay takes the lock over as soon as it is let go here.
  lock.unlock();
  const std::string words = optionBytes(options);
  DWORD put = 0;
  WriteFile(optionsWrite.handle, words.data(), static_cast<DWORD>(words.size()), &put, nullptr);
  optionsWrite.close();
  return reportReady(readReady(readyRead.handle, process.handle));
}

}  // namespace quillon::relay::win32
