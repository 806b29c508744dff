// The internet client as WinINet provides it, used synchronously. Each handle handed out wraps
// WinINet's own, so that a request can carry a time limit.
//
// WinINet's time-outs bound each wait for the network, but a server that sends a byte every
// few seconds never trips them, and one call reads the whole response head, or fills the whole
// read buffer, before it returns. So, once a request has a time limit, its sending and reading
// run on a thread of their own while the caller waits no longer than the limit; a call still
// running then is cancelled by closing its handle. Where WinINet does not end the call at once
// (Wine's does not), the thread finishes by itself later, with the DLL kept loaded until then.
// A call that ends in time is waited for until its thread has ended too, so the thread's hold
// on the DLL is gone when the caller returns: the host's FreeLibrary then unloads it.
#include <windows.h>
#include <wininet.h>

#include <cstring>
#include <cwchar>
#include <new>

#include "platform/content_length.h"
#include "platform/internet_client.h"

namespace {

using platform::InternetHandle;

// wchar_t is UTF-16 on Windows, so texts can be handed over as they are.
const wchar_t* wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

// A server that stops sending must not hold the host's thread for ever: the
// request's connection and every receive get a time-out (set on the request
// itself, where every WinINet honours it). A refused setting changes nothing.
constexpr DWORD connectTimeoutMs = 30'000;
constexpr DWORD receiveTimeoutMs = 60'000;
// The stack of a thread that runs one WinINet call.
constexpr SIZE_T callStackBytes = 256 * 1024;

struct Handle {
  HINTERNET internet = nullptr;
  ULONGLONG deadline = 0;  // GetTickCount64() after which calls give up; 0: no limit
  bool cancelled = false;  // closed already, because a call ran past the deadline
};

Handle* as(InternetHandle handle) {
  if (handle == nullptr || handle == platform::allOnesHandle()) return nullptr;
  return static_cast<Handle*>(handle);
}

InternetHandle wrap(HINTERNET internet) {
  if (internet == nullptr || internet == platform::allOnesHandle()) return nullptr;
  auto* handle = new (std::nothrow) Handle{internet};
  if (handle == nullptr) InternetCloseHandle(internet);
  return handle;
}

void limitWaiting(HINTERNET request) {
  DWORD connect = connectTimeoutMs;
  DWORD receive = receiveTimeoutMs;
  InternetSetOptionW(request, INTERNET_OPTION_CONNECT_TIMEOUT, &connect, sizeof connect);
  InternetSetOptionW(request, INTERNET_OPTION_RECEIVE_TIMEOUT, &receive, sizeof receive);
  InternetSetOptionW(request, INTERNET_OPTION_SEND_TIMEOUT, &receive, sizeof receive);
}

// One sending or reading call, shared by the caller and the thread that runs it: whichever
// lets go of it last frees it, so a caller that gave up leaves nothing behind. Its bytes
// (the headers sent, or the bytes read) live in the block itself, never in the caller's
// memory, which may be gone by the time a cancelled call returns.
struct BlockingCall {
  enum class Kind { send, read } kind;
  LONG owners;
  HMODULE module;  // the thread's reference to this DLL
  HINTERNET request;
  DWORD size;  // headers: length in UTF-16 units; read: bytes to read
  BOOL succeeded;
  DWORD count;
  alignas(wchar_t) char data[1];
};

BlockingCall* newCall(BlockingCall::Kind kind, HINTERNET request, DWORD size, DWORD dataBytes) {
  void* memory = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(BlockingCall) + dataBytes);
  if (memory == nullptr) return nullptr;
  auto* call = static_cast<BlockingCall*>(memory);
  call->kind = kind;
  call->owners = 1;
  call->request = request;
  call->size = size;
  return call;
}

void release(BlockingCall* call) {
  if (InterlockedDecrement(&call->owners) != 0) return;
  HeapFree(GetProcessHeap(), 0, call);
}

void perform(BlockingCall& call) {
  if (call.kind == BlockingCall::Kind::send) {
    call.succeeded = HttpSendRequestW(call.request, reinterpret_cast<const wchar_t*>(call.data),
                                      call.size, nullptr, 0);
  } else {
    call.count = 0;
    call.succeeded = InternetReadFile(call.request, call.data, call.size, &call.count);
  }
}

DWORD WINAPI runCall(void* context) {
  auto* call = static_cast<BlockingCall*>(context);
  const HMODULE module = call->module;
  perform(*call);
  release(call);
  FreeLibraryAndExitThread(module, 0);
}

// Starts the call on a thread of its own and answers the thread's handle; null when that
// cannot be done.
HANDLE start(BlockingCall& call) {
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&runCall), &call.module)) {
    return nullptr;
  }
  call.owners = 2;
  HANDLE thread = CreateThread(nullptr, callStackBytes, runCall, &call,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) {
    call.owners = 1;
    FreeLibrary(call.module);
  }
  return thread;
}

// Runs the call within the handle's time limit. Without a limit, or when no thread can be had
// (memory is short), it runs on the caller's thread.
bool runWithinLimit(Handle& handle, BlockingCall& call) {
  if (handle.deadline != 0) {
    const ULONGLONG now = GetTickCount64();
    if (now >= handle.deadline) return false;
    if (HANDLE thread = start(call)) {
      const auto wait = static_cast<DWORD>(handle.deadline - now);
      const bool ended = WaitForSingleObject(thread, wait) == WAIT_OBJECT_0;
      CloseHandle(thread);
      if (ended) return call.succeeded != FALSE;
      InternetCloseHandle(handle.internet);
      handle.cancelled = true;
      return false;
    }
  }
  perform(call);
  return call.succeeded != FALSE;
}

InternetHandle open(const char16_t* agent, std::uint32_t accessType) noexcept {
  return wrap(InternetOpenW(wide(agent), accessType, nullptr, nullptr, 0));
}

InternetHandle connect(InternetHandle internet, const char16_t* server, std::uint16_t port,
                       std::uint32_t service) noexcept {
  Handle* parent = as(internet);
  if (parent == nullptr) return nullptr;
  return wrap(
      InternetConnectW(parent->internet, wide(server), port, nullptr, nullptr, service, 0, 0));
}

std::uint32_t attemptConnect(std::uint32_t reserved) noexcept {
  return InternetAttemptConnect(reserved);
}

InternetHandle openRequest(InternetHandle connection, const char16_t* verb, const char16_t* object,
                           const char16_t* version, const char16_t* referrer,
                           std::uint32_t flags) noexcept {
  Handle* parent = as(connection);
  if (parent == nullptr) return nullptr;
  HINTERNET request = HttpOpenRequestW(parent->internet, wide(verb), wide(object), wide(version),
                                       wide(referrer), nullptr, flags, 0);
  if (request != nullptr && request != platform::allOnesHandle()) limitWaiting(request);
  return wrap(request);
}

void limitTime(InternetHandle request, std::uint32_t milliseconds) noexcept {
  if (Handle* handle = as(request)) handle->deadline = GetTickCount64() + milliseconds + 1;
}

bool sendRequest(InternetHandle request, const char16_t* headers,
                 std::uint32_t headersLength) noexcept {
  Handle* handle = as(request);
  if (handle == nullptr || handle->cancelled) return false;
  const DWORD units = headers != nullptr ? headersLength : 0;
  BlockingCall* call = newCall(BlockingCall::Kind::send, handle->internet, units,
                               (units + 1) * static_cast<DWORD>(sizeof(wchar_t)));
  if (call == nullptr) return false;
  if (units > 0) std::memcpy(call->data, headers, units * sizeof(wchar_t));
  const bool sent = runWithinLimit(*handle, *call);
  release(call);
  return sent;
}

// The response head as NUL-separated lines: the status line, then one per header, then an
// empty one. WinINet makes up "HTTP/1.0 200 OK" (with no header lines) for a response that
// does not begin with a status line, so a head without header lines counts as no status line.
bool hasHeaderLines(HINTERNET request) {
  wchar_t head[4096];
  DWORD size = sizeof head;
  if (!HttpQueryInfoW(request, HTTP_QUERY_RAW_HEADERS, head, &size, nullptr)) {
    return GetLastError() == ERROR_INSUFFICIENT_BUFFER;  // longer than this: it has some
  }
  const DWORD units = size / sizeof(wchar_t);
  DWORD at = 0;
  while (at < units && head[at] != L'\0') ++at;  // the status line
  return at + 1 < units && head[at + 1] != L'\0';
}

std::uint32_t responseStatus(InternetHandle request) noexcept {
  Handle* handle = as(request);
  if (handle == nullptr || handle->cancelled) return 0;
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!HttpQueryInfoW(handle->internet, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status,
                      &size, nullptr)) {
    return 0;
  }
  wchar_t version[16] = {};
  size = sizeof version - sizeof(wchar_t);
  if (HttpQueryInfoW(handle->internet, HTTP_QUERY_VERSION, version, &size, nullptr) &&
      std::wcscmp(version, L"HTTP/0.9") == 0) {
    return 0;
  }
  return hasHeaderLines(handle->internet) ? status : 0;
}

std::int64_t announcedLength(InternetHandle request) noexcept {
  Handle* handle = as(request);
  if (handle == nullptr || handle->cancelled) return platform::noAnnouncedLength;
  // Every Content-Length header of the response, in turn: the index moves on after each.
  platform::ContentLengthHeaders lengths;
  for (DWORD index = 0;;) {
    wchar_t text[64] = {};
    DWORD size = sizeof text - sizeof(wchar_t);
    const DWORD asked = index;
    if (!HttpQueryInfoW(handle->internet, HTTP_QUERY_CONTENT_LENGTH, text, &size, &index)) {
      // A value longer than any number we would read is no number of ours either.
      if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) return platform::unreadableLength;
      break;
    }
    lengths.add(text, size / sizeof(wchar_t));
    if (index == asked) break;  // a WinINet that does not move on has no further copies
  }
  return lengths.announced();
}

bool readFile(InternetHandle request, void* buffer, std::uint32_t bytesToRead,
              std::uint32_t* bytesRead) noexcept {
  Handle* handle = as(request);
  if (handle == nullptr || handle->cancelled || bytesRead == nullptr) return false;
  BlockingCall* call =
      newCall(BlockingCall::Kind::read, handle->internet, bytesToRead, bytesToRead);
  if (call == nullptr) return false;
  const bool read = runWithinLimit(*handle, *call);
  if (read) {
    if (call->count > 0) std::memcpy(buffer, call->data, call->count);
    *bytesRead = call->count;
  }
  release(call);
  return read;
}

void closeHandle(InternetHandle handle) noexcept {
  Handle* wrapped = as(handle);
  if (wrapped == nullptr) return;
  if (!wrapped->cancelled) InternetCloseHandle(wrapped->internet);
  delete wrapped;
}

constexpr platform::InternetMethods methods = {
    .open = open,
    .connect = connect,
    .attemptConnect = attemptConnect,
    .openRequest = openRequest,
    .limitTime = limitTime,
    .sendRequest = sendRequest,
    .responseStatus = responseStatus,
    .announcedLength = announcedLength,
    .readFile = readFile,
    .closeHandle = closeHandle,
};

}  // namespace

const platform::InternetMethods* platform::defaultInternet() { return &methods; }
