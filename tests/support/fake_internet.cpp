// The scripted internet client, message box and clock: answers from the
// script and logs each call, under the script's lock so that threads may
// call at once.
#include "tests/support/fake_internet.h"

#include <algorithm>
#include <cstring>

namespace fakes {

namespace {

using platform::InternetHandle;

// Keeps a null pointer apart from an empty string in the log.
Text text(const char16_t* p) { return p != nullptr ? Text(p) : std::nullopt; }

// Runs the script's hook at the start of a logged call. The caller must not hold the guard yet,
// because this function locks it and the mutex is not recursive. Whatever the hook changes in the
// script is in place when the caller then locks and picks its answer.
void enter(InternetOp op) {
  // Copied, so the hook runs without the lock and the script may change it.
  std::function<void(InternetOp)> hook;
  {
    const std::lock_guard lock(internetScript().guard);
    hook = internetScript().onCall;
  }
  if (hook) hook(op);
}

InternetHandle open(const char16_t* agent, std::uint32_t accessType) {
  enter(InternetOp::open);
  InternetScript& s = internetScript();
  const std::lock_guard lock(s.guard);
  InternetCall call{InternetOp::open};
  // The handle is logged as well as returned, so a test can match a later close to the call that
  // produced it.
  call.result = s.openResult;
  call.agent = text(agent);
  call.accessType = accessType;
  s.calls.push_back(call);
  return s.openResult;
}

InternetHandle connect(InternetHandle internet, const char16_t* server, std::uint16_t port,
                       std::uint32_t service) {
  enter(InternetOp::connect);
  InternetScript& s = internetScript();
  const std::lock_guard lock(s.guard);
  InternetCall call{InternetOp::connect, internet, s.connectResult};
  call.server = text(server);
  call.port = port;
  call.service = service;
  s.calls.push_back(call);
  return s.connectResult;
}

std::uint32_t attemptConnect(std::uint32_t reserved) {
  enter(InternetOp::attemptConnect);
  InternetScript& s = internetScript();
  const std::lock_guard lock(s.guard);
  InternetCall call{InternetOp::attemptConnect};
  call.reserved = reserved;
  s.calls.push_back(call);
  return s.attemptConnectResult;
}

InternetHandle openRequest(InternetHandle connection, const char16_t* verb, const char16_t* object,
                           const char16_t* version, const char16_t* referrer, std::uint32_t flags) {
  enter(InternetOp::openRequest);
  InternetScript& s = internetScript();
  const std::lock_guard lock(s.guard);
  InternetCall call{InternetOp::openRequest, connection, s.requestResult};
  call.verb = text(verb);
  call.object = text(object);
  call.version = text(version);
  call.referrer = text(referrer);
  call.flags = flags;
  s.calls.push_back(call);
  return s.requestResult;
}

// Only records the limit. No time passes in the fake, so a slow step has to be played by moving
// monotonicMs.
void limitTime(InternetHandle request, std::uint32_t milliseconds) {
  enter(InternetOp::limitTime);
  InternetScript& s = internetScript();
  const std::lock_guard lock(s.guard);
  InternetCall call{InternetOp::limitTime, request};
  call.milliseconds = milliseconds;
  s.calls.push_back(call);
}

bool sendRequest(InternetHandle request, const char16_t* headers, std::uint32_t headersLength) {
  enter(InternetOp::sendRequest);
  InternetScript& s = internetScript();
  const std::lock_guard lock(s.guard);
  InternetCall call{InternetOp::sendRequest, request};
  call.headers = text(headers);
  call.headersLength = headersLength;
  s.calls.push_back(call);
  return s.sendResult;
}

std::uint32_t responseStatus(InternetHandle request) {
  enter(InternetOp::responseStatus);
  InternetScript& s = internetScript();
  const std::lock_guard lock(s.guard);
  s.calls.push_back({InternetOp::responseStatus, request});
  return s.status;
}

std::int64_t announcedLength(InternetHandle request) {
  enter(InternetOp::announcedLength);
  InternetScript& s = internetScript();
  const std::lock_guard lock(s.guard);
  s.calls.push_back({InternetOp::announcedLength, request});
  return s.announced;
}

// Serves the body from the front of the read queue. With one entry "abcdef" and bytesToRead 4, the
// first read copies "abcd" and leaves "ef", the second copies "ef" and removes the entry, and the
// third finds the queue empty and succeeds with 0 bytes.
bool readFile(InternetHandle request, void* buffer, std::uint32_t bytesToRead,
              std::uint32_t* bytesRead) {
  enter(InternetOp::readFile);
  InternetScript& s = internetScript();
  const std::lock_guard lock(s.guard);
  InternetCall call{InternetOp::readFile, request};
  call.bytesToRead = bytesToRead;
  // Taken before the count is overwritten below, so the log shows what the caller had left in it.
  if (bytesRead != nullptr) call.bytesReadOnEntry = *bytesRead;
  s.calls.push_back(call);
  if (s.reads.empty()) {
    if (bytesRead != nullptr) *bytesRead = 0;
    return true;
  }
  ReadResult& front = s.reads.front();
  // A failed entry is used up whole: its bytes are dropped, and neither the buffer nor the count
  // is written.
  if (!front.ok) {
    s.reads.pop_front();
    return false;
  }
  const std::size_t n = std::min<std::size_t>(front.bytes.size(), bytesToRead);
  if (n > 0) std::memcpy(buffer, front.bytes.data(), n);
  if (bytesRead != nullptr) *bytesRead = static_cast<std::uint32_t>(n);
  // An entry that is ok but has no bytes also ends here, giving one read of 0 bytes although more
  // entries may follow. A read of 0 bytes from an entry that has some takes the other branch and
  // leaves it unchanged.
  if (n == front.bytes.size()) {
    s.reads.pop_front();
  } else {
    front.bytes.erase(0, n);
  }
  return true;
}

void closeHandle(InternetHandle handle) {
  enter(InternetOp::closeHandle);
  InternetScript& s = internetScript();
  const std::lock_guard lock(s.guard);
  s.calls.push_back({InternetOp::closeHandle, handle});
}

bool show(const char* message) {
  enter(InternetOp::showMessage);
  InternetScript& s = internetScript();
  const std::lock_guard lock(s.guard);
  InternetCall call{InternetOp::showMessage};
  // Unlike the text arguments, a null message is logged as an empty string, since the field is a
  // plain string.
  call.message = message != nullptr ? message : "";
  s.calls.push_back(call);
  // Appended under the same lock as the call, so both logs keep the same order when several
  // threads show messages.
  s.messages.push_back(call.message);
  return s.messageShown;
}

platform::LocalDate localDate() {
  enter(InternetOp::localDate);
  InternetScript& s = internetScript();
  const std::lock_guard lock(s.guard);
  s.calls.push_back({InternetOp::localDate});
  return s.date;
}

// Does not go through enter, so a hook may read the clock without calling itself again.
std::uint64_t monotonicMilliseconds() {
  InternetScript& s = internetScript();
  const std::lock_guard lock(s.guard);
  return s.monotonicMs;
}

// Expanded from the same step list that generates the first values of InternetOp.
constexpr platform::InternetMethods internetMethods = {
    PLATFORM_INTERNET_STEPS(PLATFORM_INTERNET_BY_NAME)};
constexpr platform::MessageBoxMethods messageBoxMethods = {.show = show};
constexpr platform::LocalClockMethods localClockMethods = {
    .localDate = localDate,
    .monotonicMilliseconds = monotonicMilliseconds,
};

}  // namespace

InternetHandle fakeInternetHandle(int index) {
  // Only the addresses matter. They are static, so an index gives the same handle on each call,
  // and the mask keeps it inside the array: 8 gives handle 0 again and 9 gives handle 1.
  static char handles[8];
  return &handles[index & 7];
}

void InternetScript::reset() {
  const std::lock_guard lock(guard);
  // Assigns the state part alone, because the mutex in the derived struct cannot be assigned and
  // is held at this moment. This also drops the hook; one already running goes on from the copy
  // enter made.
  static_cast<InternetScriptState&>(*this) = InternetScriptState{};
}

// Returns a copy made under the lock, so the caller can examine it while other threads go on
// logging.
std::vector<InternetOp> InternetScript::ops() const {
  const std::lock_guard lock(guard);
  std::vector<InternetOp> result;
  for (const InternetCall& call : calls) result.push_back(call.op);
  return result;
}

// A handle closed twice appears twice, which lets a test catch a double close.
std::vector<InternetHandle> InternetScript::closed() const {
  const std::lock_guard lock(guard);
  std::vector<InternetHandle> result;
  for (const InternetCall& call : calls)
    if (call.op == InternetOp::closeHandle) result.push_back(call.handle);
  return result;
}

std::vector<InternetCall> InternetScript::callsOf(InternetOp op) const {
  const std::lock_guard lock(guard);
  std::vector<InternetCall> result;
  for (const InternetCall& call : calls)
    if (call.op == op) result.push_back(call);
  return result;
}

InternetScript& internetScript() {
  // Built on first use and shared by the whole program, so what one test scripts or logs stays
  // until reset.
  static InternetScript script;
  return script;
}

const platform::InternetMethods* fakeInternet() { return &internetMethods; }
const platform::MessageBoxMethods* fakeMessageBox() { return &messageBoxMethods; }
const platform::LocalClockMethods* fakeLocalClock() { return &localClockMethods; }

std::ostream& operator<<(std::ostream& out, InternetOp op) {
  const auto index = static_cast<std::size_t>(op);
  // The client's steps have the lowest values, so the index looks up their names in the platform's
  // table. The two values after them are named by hand, and a value outside the enum prints as its
  // number.
  if (index < platform::internetStepCount) return out << platform::internetSteps[index].name;
  switch (op) {
    case InternetOp::showMessage:
      return out << "showMessage";
    case InternetOp::localDate:
      return out << "localDate";
    default:
      return out << "InternetOp(" << index << ")";
  }
}

}  // namespace fakes
