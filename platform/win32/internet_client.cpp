// The internet client as WinINet provides it, used synchronously. Every value
// is passed through unchanged: the caller tests handles for null and all-ones.
#include <windows.h>
#include <wininet.h>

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

void limitWaiting(HINTERNET request) {
  DWORD connect = connectTimeoutMs;
  DWORD receive = receiveTimeoutMs;
  InternetSetOptionW(request, INTERNET_OPTION_CONNECT_TIMEOUT, &connect, sizeof connect);
  InternetSetOptionW(request, INTERNET_OPTION_RECEIVE_TIMEOUT, &receive, sizeof receive);
  InternetSetOptionW(request, INTERNET_OPTION_SEND_TIMEOUT, &receive, sizeof receive);
}

InternetHandle open(const char16_t* agent, std::uint32_t accessType) noexcept {
  return InternetOpenW(wide(agent), accessType, nullptr, nullptr, 0);
}

InternetHandle connect(InternetHandle internet, const char16_t* server, std::uint16_t port,
                       std::uint32_t service) noexcept {
  return InternetConnectW(internet, wide(server), port, nullptr, nullptr, service, 0, 0);
}

std::uint32_t attemptConnect(std::uint32_t reserved) noexcept {
  return InternetAttemptConnect(reserved);
}

InternetHandle openRequest(InternetHandle connection, const char16_t* verb, const char16_t* object,
                           const char16_t* version, const char16_t* referrer) noexcept {
  HINTERNET request = HttpOpenRequestW(connection, wide(verb), wide(object), wide(version),
                                       wide(referrer), nullptr, 0, 0);
  if (request != nullptr && request != INVALID_HANDLE_VALUE) limitWaiting(request);
  return request;
}

bool sendRequest(InternetHandle request, const char16_t* headers,
                 std::uint32_t headersLength) noexcept {
  return HttpSendRequestW(request, wide(headers), headersLength, nullptr, 0) != FALSE;
}

bool readFile(InternetHandle request, void* buffer, std::uint32_t bytesToRead,
              std::uint32_t* bytesRead) noexcept {
  // DWORD is unsigned long, a different type from std::uint32_t even where
  // both are 32 bits wide, so the count goes through a DWORD of its own.
  DWORD count = bytesRead != nullptr ? *bytesRead : 0;
  const BOOL ok = InternetReadFile(request, buffer, bytesToRead, &count);
  if (bytesRead != nullptr) *bytesRead = count;
  return ok != FALSE;
}

void closeHandle(InternetHandle handle) noexcept { InternetCloseHandle(handle); }

constexpr platform::InternetMethods methods = {open,        connect,  attemptConnect, openRequest,
                                               sendRequest, readFile, closeHandle};

}  // namespace

const platform::InternetMethods* platform::defaultInternet() { return &methods; }
