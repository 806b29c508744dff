#pragma once
// The synchronous HTTP client that the calendar download uses, one operation
// per step because each step has its own failure message.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

using InternetHandle = void*;  // opaque; null and allOnesHandle() mean failure

// Windows' INVALID_HANDLE_VALUE as a typed value of ours, without the macro's C-style cast.
inline InternetHandle allOnesHandle() {
  return reinterpret_cast<InternetHandle>(~std::uintptr_t{0});
}

// How the caller tells that a step failed.
enum class StepFailure {
  invalidHandle,  // it returned null or allOnesHandle()
  nonzero,        // it returned anything but 0
  falseResult,    // it returned false
  judgedAnswer,   // the caller judges what it answered (a status, a length)
  none,           // it cannot fail
};

// The steps of a download, in the order the download takes them, one row each:
//   X(name, result, (parameters), how it fails)
// InternetMethods below is made of these rows, and so are every table of them (the backends',
// the fakes', the stub's: each filled by name, so a table without its function does not
// compile), the steps' names, and the fault wrapper that makes one of them fail.
//
// open: accessType 0 is the machine's preconfigured proxy settings; no proxy names, flags 0.
// connect: no user name or password, flags 0, context 0.
// attemptConnect: 0 when the machine can reach the network.
// openRequest: the referrer as given (may be empty), no accept types, the given flags (see
//   noAutoRedirect), context 0.
// limitTime: from now on, a call on this request that is still waiting `milliseconds` from now
//   gives up and fails, whatever the server does (sends nothing, or a byte now and then).
// sendRequest: true when the response can be read, whatever its status.
// responseStatus: after a successful send, the response's status code, or 0 when the response
//   began with no readable status line followed by header lines (HTTP/0.9, or no HTTP at all).
// announcedLength: after a successful send, the body length the response announced,
//   noAnnouncedLength when it gave none, or unreadableLength when its Content-Length cannot be
//   trusted (see content_length.h): one that is not a number, or two that differ.
// readFile: true with *bytesRead set (0 at the end of the body); false on failure.
// closeHandle: any handle of the three; null and allOnesHandle() are ignored.
#define PLATFORM_INTERNET_STEPS(X)                                                                \
  X(open, InternetHandle, (const char16_t* agent, std::uint32_t accessType), invalidHandle)       \
  X(connect, InternetHandle,                                                                      \
    (InternetHandle internet, const char16_t* server, std::uint16_t port, std::uint32_t service), \
    invalidHandle)                                                                                \
  X(attemptConnect, std::uint32_t, (std::uint32_t reserved), nonzero)                             \
  X(openRequest, InternetHandle,                                                                  \
    (InternetHandle connection, const char16_t* verb, const char16_t* object,                     \
     const char16_t* version, const char16_t* referrer, std::uint32_t flags),                     \
    invalidHandle)                                                                                \
  X(limitTime, void, (InternetHandle request, std::uint32_t milliseconds), none)                  \
  X(sendRequest, bool,                                                                            \
    (InternetHandle request, const char16_t* headers, std::uint32_t headersLength), falseResult)  \
  X(responseStatus, std::uint32_t, (InternetHandle request), judgedAnswer)                        \
  X(announcedLength, std::int64_t, (InternetHandle request), judgedAnswer)                        \
  X(readFile, bool,                                                                               \
    (InternetHandle request, void* buffer, std::uint32_t bytesToRead, std::uint32_t* bytesRead),  \
    falseResult)                                                                                  \
  X(closeHandle, void, (InternetHandle handle), none)

// One member per step, a pointer to its function.
struct InternetMethods {
#define PLATFORM_INTERNET_MEMBER(name, result, parameters, failure) result(*name) parameters;
  PLATFORM_INTERNET_STEPS(PLATFORM_INTERNET_MEMBER)
#undef PLATFORM_INTERNET_MEMBER
};

// A table's initialiser from the functions of the same names as the steps:
//   constexpr InternetMethods methods = {PLATFORM_INTERNET_STEPS(PLATFORM_INTERNET_BY_NAME)};
#define PLATFORM_INTERNET_BY_NAME(name, result, parameters, failure) .name = name,

enum class InternetStep {
#define PLATFORM_INTERNET_ENUMERATOR(name, result, parameters, failure) name,
  PLATFORM_INTERNET_STEPS(PLATFORM_INTERNET_ENUMERATOR)
#undef PLATFORM_INTERNET_ENUMERATOR
};

struct InternetStepFacts {
  InternetStep step;
  std::string_view name;
  StepFailure failure;
};

// The steps' facts, in the order of the steps: internetSteps[i].step is InternetStep(i).
inline constexpr std::array internetSteps = {
#define PLATFORM_INTERNET_FACTS(name, result, parameters, failure) \
  InternetStepFacts{InternetStep::name, #name, StepFailure::failure},
    PLATFORM_INTERNET_STEPS(PLATFORM_INTERNET_FACTS)
#undef PLATFORM_INTERNET_FACTS
};

inline constexpr std::size_t internetStepCount = internetSteps.size();

constexpr const InternetStepFacts& factsOf(InternetStep step) {
  return internetSteps[static_cast<std::size_t>(step)];
}

inline constexpr std::int64_t noAnnouncedLength = -1;
inline constexpr std::int64_t unreadableLength = -2;

inline constexpr std::uint32_t httpService = 3;
// The request flag that leaves a redirect to the caller as the response it is (WinINet's
// INTERNET_FLAG_NO_AUTO_REDIRECT); without it a client may follow redirects by itself.
inline constexpr std::uint32_t noAutoRedirect = 0x00200000;

const InternetMethods* defaultInternet();

}  // namespace platform
