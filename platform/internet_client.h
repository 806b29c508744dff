#pragma once
// The synchronous HTTP client that the calendar download uses, one operation
// per step because each step has its own failure message.
#include <cstdint>

namespace platform {

using InternetHandle = void*;  // opaque; null and allOnesHandle() mean failure

// Windows' INVALID_HANDLE_VALUE as a typed value of ours, without the macro's C-style cast.
inline InternetHandle allOnesHandle() {
  return reinterpret_cast<InternetHandle>(~std::uintptr_t{0});
}

struct InternetMethods {
  // accessType 0: the machine's preconfigured proxy settings; no proxy names, flags 0.
  InternetHandle (*open)(const char16_t* agent, std::uint32_t accessType);
  // No user name or password, flags 0, context 0.
  InternetHandle (*connect)(InternetHandle internet, const char16_t* server, std::uint16_t port,
                            std::uint32_t service);
  // 0 when the machine can reach the network.
  std::uint32_t (*attemptConnect)(std::uint32_t reserved);
  // Referrer as given (may be empty), no accept types, the given flags (see below), context 0.
  InternetHandle (*openRequest)(InternetHandle connection, const char16_t* verb,
                                const char16_t* object, const char16_t* version,
                                const char16_t* referrer, std::uint32_t flags);
  // From now on, a call on this request that is still waiting `milliseconds` from now gives up
  // and fails, whatever the server does (sends nothing, or a byte now and then).
  void (*limitTime)(InternetHandle request, std::uint32_t milliseconds);
  // True when the response can be read, whatever its status.
  bool (*sendRequest)(InternetHandle request, const char16_t* headers, std::uint32_t headersLength);
  // After a successful send: the response's status code, or 0 when the response began with
  // no readable status line followed by header lines (HTTP/0.9, or no HTTP at all).
  std::uint32_t (*responseStatus)(InternetHandle request);
  // After a successful send: the body length the response announced, noAnnouncedLength when it
  // gave none, or unreadableLength when its Content-Length cannot be trusted (see
  // content_length.h): one that is not a number, or two that differ.
  std::int64_t (*announcedLength)(InternetHandle request);
  // True with *bytesRead set (0 at the end of the body); false on failure.
  bool (*readFile)(InternetHandle request, void* buffer, std::uint32_t bytesToRead,
                   std::uint32_t* bytesRead);
  void (*closeHandle)(InternetHandle handle);
};

inline constexpr std::int64_t noAnnouncedLength = -1;
inline constexpr std::int64_t unreadableLength = -2;

inline constexpr std::uint32_t httpService = 3;
// The request flag that leaves a redirect to the caller as the response it is (WinINet's
// INTERNET_FLAG_NO_AUTO_REDIRECT); without it a client may follow redirects by itself.
inline constexpr std::uint32_t noAutoRedirect = 0x00200000;

const InternetMethods* defaultInternet();

}  // namespace platform
