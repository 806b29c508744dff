#pragma once
// The synchronous HTTP client that the calendar download uses, one operation
// per step because each step has its own failure message.
#include <cstdint>

namespace platform {

using InternetHandle = void*;  // opaque; null and allOnesHandle() mean failure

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
  // Referrer as given (may be empty), no accept types, flags 0, context 0.
  InternetHandle (*openRequest)(InternetHandle connection, const char16_t* verb,
                                const char16_t* object, const char16_t* version,
                                const char16_t* referrer);
  // True when the response can be read; the status is not examined.
  bool (*sendRequest)(InternetHandle request, const char16_t* headers, std::uint32_t headersLength);
  // True with *bytesRead set (0 at the end of the body); false on failure.
  bool (*readFile)(InternetHandle request, void* buffer, std::uint32_t bytesToRead,
                   std::uint32_t* bytesRead);
  void (*closeHandle)(InternetHandle handle);
};

inline constexpr std::uint32_t httpService = 3;

const InternetMethods* defaultInternet();

}  // namespace platform
