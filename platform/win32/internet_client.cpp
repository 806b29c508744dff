// The internet client as WinINet provides it, used synchronously. Each handle handed out wraps
// WinINet's own, so that a request can carry a time limit.
//
// WinINet's time-outs bound each wait for the network, but a server that sends a byte every
// few seconds never trips them, and one call reads the whole response head, or fills the whole
// read buffer, before it returns. So, once a request has a time limit, its sending and reading
// run on a worker thread of the request's own (request_worker.h) while the caller waits no
// longer than the limit; a call still running then is cancelled by closing its handle. When
// the request is closed in time, its worker has ended too, and with it the worker's hold on
// the DLL: the host's FreeLibrary after Initialize then unloads it.
#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <cwchar>
#include <new>

#include "platform/content_length.h"
#include "platform/internet_client.h"
#include "platform/win32/request_worker.h"

namespace {

using platform::InternetHandle;

// wchar_t is UTF-16 on Windows, so texts can be handed over as they are.
const wchar_t* wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

// A server that stops sending must not hold the host's thread for ever: the
// request's connection and every receive get a time-out (set on the request
// itself, where every WinINet honours it). A refused setting changes nothing.
constexpr DWORD connectTimeoutMs = 30'000;
constexpr DWORD receiveTimeoutMs = 60'000;
// The worker's room for one call: the request's headers, or a block of the body read ahead.
// Under Wine a call of InternetReadFile costs tens of microseconds whatever it reads, ten times
// what 4095 bytes of body do, so the body is read in blocks of 256 KiB (an 8 MiB body in 32
// calls; with 64 KiB blocks a large download took about 15 % longer) and handed out from
// there.
constexpr DWORD readCapacity = 256 * 1024;

struct Handle {
  HINTERNET internet = nullptr;
  ULONGLONG deadline = 0;  // GetTickCount64() after which calls give up; 0: no limit
  bool cancelled = false;  // closed already, because a call ran past the deadline
  win32::RequestWorker* worker = nullptr;  // a request's, from its first call with a limit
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

// Runs a call on the request's worker within the request's time limit; a call still running
// then is cancelled by closing the request. `onCaller` runs it on the caller's thread instead
// when the request has no limit, or when no worker can be had (memory is short).
template <class OnWorker, class OnCaller>
bool withinLimit(Handle& handle, DWORD capacity, OnWorker onWorker, OnCaller onCaller) {
  if (handle.deadline == 0) return onCaller();
  const ULONGLONG now = GetTickCount64();
  if (now >= handle.deadline) return false;
  if (handle.worker == nullptr) {
    handle.worker = win32::startRequestWorker(handle.internet, std::max(capacity, readCapacity));
  }
  if (handle.worker == nullptr) return onCaller();
  const win32::WorkerResult result =
      onWorker(*handle.worker, static_cast<DWORD>(handle.deadline - now));
  if (result != win32::WorkerResult::timedOut) return result == win32::WorkerResult::succeeded;
  InternetCloseHandle(handle.internet);
  handle.cancelled = true;
  return false;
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
  // The calendar is always the server's own answer: never a copy from WinINet's cache (an old
  // week), and never written there (under Wine that took a quarter of a large download's time).
  flags |= INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE;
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
  const auto* text = reinterpret_cast<const wchar_t*>(headers);
  // WinINet's length -1 means up to the terminating NUL.
  DWORD units = headers != nullptr ? headersLength : 0;
  if (units == ~DWORD{0}) units = static_cast<DWORD>(std::wcslen(text));
  const DWORD bytes = (units + 1) * static_cast<DWORD>(sizeof(wchar_t));
  return withinLimit(
      *handle, bytes,
      [&](win32::RequestWorker& worker, DWORD waitMs) {
        return win32::sendOnWorker(worker, text, units, waitMs);
      },
      [&] { return HttpSendRequestW(handle->internet, text, units, nullptr, 0) != FALSE; });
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
  DWORD count = 0;
  const bool read = withinLimit(
      *handle, 0,
      [&](win32::RequestWorker& worker, DWORD waitMs) {
        return win32::readOnWorker(worker, buffer, bytesToRead, &count, waitMs);
      },
      [&] { return InternetReadFile(handle->internet, buffer, bytesToRead, &count) != FALSE; });
  if (read) *bytesRead = count;
  return read;
}

void closeHandle(InternetHandle handle) noexcept {
  Handle* wrapped = as(handle);
  if (wrapped == nullptr) return;
  win32::stopRequestWorker(wrapped->worker);
  if (!wrapped->cancelled) InternetCloseHandle(wrapped->internet);
  delete wrapped;
}

constexpr platform::InternetMethods methods = {PLATFORM_INTERNET_STEPS(PLATFORM_INTERNET_BY_NAME)};

}  // namespace

const platform::InternetMethods* platform::defaultInternet() { return &methods; }
