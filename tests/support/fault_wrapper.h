#pragma once
// Makes one step of an internet table fail, in the manner of SQLite's
// test_vfs: the wrapper copies the table, and its entry for the chosen step
// fails the nth call (1 is the first), and with FaultMode::persistent every
// later call too. A failing call does not reach the wrapped table, so it
// opens nothing that would need closing. Every other call passes through.
//
// What failing means depends on the step: open, connect and openRequest return
// the fault's handle (null or platform::allOnesHandle()); attemptConnect returns
// cannotConnect; sendRequest and readFile return false; responseStatus answers
// the fault's status instead (an error page, a redirect, 0 for no status line);
// announcedLength announces the fault's length instead (more than arrives: a cut
// body).
//
// The table's entries are plain function pointers, so they find the wrapper
// through one static pointer: one wrapper is active at a time.
#include <atomic>
#include <cstdint>
#include <ostream>

#include "platform/internet_client.h"

namespace fakes {

enum class InternetStep {
  open,
  connect,
  attemptConnect,
  openRequest,
  sendRequest,
  responseStatus,
  announcedLength,
  readFile
};
enum class FaultMode { once, persistent };

struct Fault {
  InternetStep step = InternetStep::open;
  FaultMode mode = FaultMode::once;
  int nth = 1;
  platform::InternetHandle failedHandle = nullptr;
  std::uint32_t status = 0;
  std::int64_t length = -1;
};

class InternetFault {
 public:
  InternetFault(const platform::InternetMethods* wrapped, const Fault& fault)
      : wrapped_(*wrapped), fault_(fault) {
    table_ = {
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
    active_.store(this);
  }
  InternetFault(const InternetFault&) = delete;
  InternetFault& operator=(const InternetFault&) = delete;
  ~InternetFault() { active_.store(nullptr); }

  const platform::InternetMethods* methods() const { return &table_; }
  // Whether the fault fired at least once, and how often.
  bool fired() const { return failures_.load() > 0; }
  int failures() const { return failures_.load(); }
  // Calls of the chosen step so far, failed ones included.
  int calls() const { return calls_.load(); }

  static constexpr std::uint32_t cannotConnect = 12029;  // WinINet's ERROR_INTERNET_CANNOT_CONNECT

 private:
  static InternetFault& active() { return *active_.load(); }

  // Counts a call of `step` and tells whether it fails.
  bool failsNow(InternetStep step) {
    if (step != fault_.step) return false;
    const int call = ++calls_;
    const bool fails = fault_.mode == FaultMode::once ? call == fault_.nth : call >= fault_.nth;
    if (fails) ++failures_;
    return fails;
  }

  static platform::InternetHandle open(const char16_t* agent, std::uint32_t accessType) {
    InternetFault& f = active();
    return f.failsNow(InternetStep::open) ? f.fault_.failedHandle
                                          : f.wrapped_.open(agent, accessType);
  }
  static platform::InternetHandle connect(platform::InternetHandle internet, const char16_t* server,
                                          std::uint16_t port, std::uint32_t service) {
    InternetFault& f = active();
    return f.failsNow(InternetStep::connect) ? f.fault_.failedHandle
                                             : f.wrapped_.connect(internet, server, port, service);
  }
  static std::uint32_t attemptConnect(std::uint32_t reserved) {
    InternetFault& f = active();
    return f.failsNow(InternetStep::attemptConnect) ? cannotConnect
                                                    : f.wrapped_.attemptConnect(reserved);
  }
  static platform::InternetHandle openRequest(platform::InternetHandle connection,
                                              const char16_t* verb, const char16_t* object,
                                              const char16_t* version, const char16_t* referrer,
                                              std::uint32_t flags) {
    InternetFault& f = active();
    return f.failsNow(InternetStep::openRequest)
               ? f.fault_.failedHandle
               : f.wrapped_.openRequest(connection, verb, object, version, referrer, flags);
  }
  static void limitTime(platform::InternetHandle request, std::uint32_t milliseconds) {
    active().wrapped_.limitTime(request, milliseconds);
  }
  static bool sendRequest(platform::InternetHandle request, const char16_t* headers,
                          std::uint32_t headersLength) {
    InternetFault& f = active();
    return !f.failsNow(InternetStep::sendRequest) &&
           f.wrapped_.sendRequest(request, headers, headersLength);
  }
  static std::uint32_t responseStatus(platform::InternetHandle request) {
    InternetFault& f = active();
    return f.failsNow(InternetStep::responseStatus) ? f.fault_.status
                                                    : f.wrapped_.responseStatus(request);
  }
  static std::int64_t announcedLength(platform::InternetHandle request) {
    InternetFault& f = active();
    return f.failsNow(InternetStep::announcedLength) ? f.fault_.length
                                                     : f.wrapped_.announcedLength(request);
  }
  static bool readFile(platform::InternetHandle request, void* buffer, std::uint32_t bytesToRead,
                       std::uint32_t* bytesRead) {
    InternetFault& f = active();
    return !f.failsNow(InternetStep::readFile) &&
           f.wrapped_.readFile(request, buffer, bytesToRead, bytesRead);
  }
  static void closeHandle(platform::InternetHandle handle) {
    active().wrapped_.closeHandle(handle);
  }

  inline static std::atomic<InternetFault*> active_{nullptr};

  platform::InternetMethods wrapped_;
  platform::InternetMethods table_{};
  Fault fault_;
  std::atomic<int> calls_{0};
  std::atomic<int> failures_{0};
};

inline std::ostream& operator<<(std::ostream& out, InternetStep step) {
  constexpr const char* names[] = {
      "open",        "connect",        "attemptConnect",  "openRequest",
      "sendRequest", "responseStatus", "announcedLength", "readFile"};
  return out << names[static_cast<int>(step)];
}

}  // namespace fakes
