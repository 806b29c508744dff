#pragma once
// A scripted internet client, message box and clock for tests of the
// download logic: every result comes from the script, and every call is
// logged with its arguments, in one log, so tests can assert the order of
// steps, messages and closes.
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/internet_client.h"
#include "platform/local_clock.h"
#include "platform/message_box.h"

namespace fakes {

// The calls the fake logs: every step of the internet client, with the names and values of
// platform::InternetStep, then the message box's and the clock's.
enum class InternetOp {
#define FAKES_INTERNET_OP(name, result, parameters, failure) name,
  PLATFORM_INTERNET_STEPS(FAKES_INTERNET_OP)
#undef FAKES_INTERNET_OP
  // Not the internet client's.
  showMessage,
  localDate,  // the last of them: tests walk every call up to it
};

// A text argument; std::nullopt when the pointer was null.
using Text = std::optional<std::u16string>;

// One call; only the fields of its operation are set.
struct InternetCall {
  InternetOp op{};
  // The handle passed in (connect: the internet handle; openRequest: the
  // connection; sendRequest, readFile: the request; closeHandle: the one closed).
  platform::InternetHandle handle = nullptr;
  platform::InternetHandle result = nullptr;  // open, connect, openRequest: the handle returned
  Text agent{}, server{}, verb{}, object{}, version{}, referrer{};
  Text headers{};  // up to its NUL, whatever headersLength says
  std::uint32_t accessType = 0;
  std::uint16_t port = 0;
  std::uint32_t service = 0;
  std::uint32_t reserved = 0;
  std::uint32_t headersLength = 0;
  std::uint32_t flags = 0;         // openRequest
  std::uint32_t milliseconds = 0;  // limitTime
  std::uint32_t bytesToRead = 0;
  std::optional<std::uint32_t> bytesReadOnEntry{};  // *bytesRead on entry; nullopt for null
  std::string message{};                            // showMessage
};

// One scripted read. A read takes up to bytesToRead bytes from the front
// entry and leaves the rest there for the next read; a failed entry fails one
// read and leaves the count alone. Once the queue is empty, every read
// succeeds with 0 bytes: the end of the body.
struct ReadResult {
  std::string bytes{};
  bool ok = true;
};

// Distinct non-null handles (index 0 to 7) to script and to compare against.
platform::InternetHandle fakeInternetHandle(int index);

// Set the script up before the calls and read the log after: the calls
// themselves may come from several threads at once.
struct InternetScriptState {
  platform::InternetHandle openResult = fakeInternetHandle(0);
  platform::InternetHandle connectResult = fakeInternetHandle(1);
  std::uint32_t attemptConnectResult = 0;
  platform::InternetHandle requestResult = fakeInternetHandle(2);
  bool sendResult = true;
  std::uint32_t status = 200;   // what responseStatus answers
  std::int64_t announced = -1;  // what announcedLength answers
  std::deque<ReadResult> reads;
  bool messageShown = true;               // what the message box's show answers
  platform::LocalDate date{2026, 12, 1};  // what localDate answers
  // What the monotonic clock answers. Its reads are not logged: the code under test reads it
  // around every step, and tests advance it from onCall.
  std::uint64_t monotonicMs = 1'000'000;
  // Runs at the start of every call, before it is logged and outside the
  // fake's lock: a test can block a download here or change the day.
  std::function<void(InternetOp)> onCall;

  std::vector<InternetCall> calls;
  std::vector<std::string> messages;  // the texts shown, in order
};

struct InternetScript : InternetScriptState {
  // Back to the defaults above, with empty logs.
  void reset();
  // The operations of the log, in order.
  std::vector<InternetOp> ops() const;
  // The handles closed, in order.
  std::vector<platform::InternetHandle> closed() const;
  // The calls of one operation, in order.
  std::vector<InternetCall> callsOf(InternetOp op) const;

  mutable std::mutex guard;  // held by the fake while it answers and logs
};

InternetScript& internetScript();
const platform::InternetMethods* fakeInternet();
const platform::MessageBoxMethods* fakeMessageBox();
const platform::LocalClockMethods* fakeLocalClock();

std::ostream& operator<<(std::ostream& out, InternetOp op);

}  // namespace fakes
