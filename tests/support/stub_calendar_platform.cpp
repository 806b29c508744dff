/*
 * Plays a successful download from memory and counts message boxes instead of showing them. A body
 * is set as pending, opening the internet handle moves it to serving, and reads then hand it out
 * piece by piece. This state is shared by the whole process and has no lock, so downloads must run
 * one at a time.
 */
#include "tests/support/stub_calendar_platform.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace stubs {

namespace {

// Distinct addresses serve as the three handles; nothing behind them is read.
int internetTag = 0;
int connectionTag = 0;
int requestTag = 0;

// Both pointers only borrow the caller's string; null means an empty body.
const std::string* pending = nullptr;
const std::string* serving = nullptr;
std::size_t served = 0;
int downloads = 0;
int messages = 0;

platform::InternetHandle open(const char16_t*, std::uint32_t) {
  ++downloads;
  serving = pending;
  // Cleared so that the body is served to one download only; the next one finds null unless
  // serveOnce is called again.
  pending = nullptr;
  served = 0;
  return &internetTag;
}

platform::InternetHandle connect(platform::InternetHandle, const char16_t*, std::uint16_t,
                                 std::uint32_t) {
  return &connectionTag;
}

// Zero is success for this step, unlike the steps that return bool.
std::uint32_t attemptConnect(std::uint32_t) { return 0; }

platform::InternetHandle openRequest(platform::InternetHandle, const char16_t*, const char16_t*,
                                     const char16_t*, const char16_t*, std::uint32_t) {
  return &requestTag;
}

void limitTime(platform::InternetHandle, std::uint32_t) {}

bool sendRequest(platform::InternetHandle, const char16_t*, std::uint32_t) { return true; }

std::uint32_t responseStatus(platform::InternetHandle) { return 200; }

std::int64_t announcedLength(platform::InternetHandle) {
  return serving == nullptr ? 0 : static_cast<std::int64_t>(serving->size());
}

// A body of 10 bytes read 4 at a time gives 4, 4, 2 and then 0; the call still succeeds at the
// end, with 0 bytes marking it.
bool readFile(platform::InternetHandle, void* buffer, std::uint32_t bytesToRead,
              std::uint32_t* bytesRead) {
  const std::size_t left = serving == nullptr ? 0 : serving->size() - served;
  const std::size_t count = std::min<std::size_t>(left, bytesToRead);
  // Skipped for a count of 0, since there may be no body to point into.
  if (count > 0) std::memcpy(buffer, serving->data() + served, count);
  served += count;
  *bytesRead = static_cast<std::uint32_t>(count);
  return true;
}

void closeHandle(platform::InternetHandle) {}

bool show(const char*) {
  ++messages;
  return true;
}

constexpr platform::InternetMethods internetMethods = {
    PLATFORM_INTERNET_STEPS(PLATFORM_INTERNET_BY_NAME)};
constexpr platform::MessageBoxMethods messageBoxMethods = {.show = show};

const platform::InternetMethods* stubInternet() { return &internetMethods; }
const platform::MessageBoxMethods* stubMessageBox() { return &messageBoxMethods; }

}  // namespace

// Stores the address only, and replaces a body that no download has taken yet.
void serveOnce(const std::string* body) { pending = body; }
int downloadsStarted() { return downloads; }
int messagesShown() { return messages; }

// The clock is handed on as a function and is not called here.
quillon::CalendarPlatform stubCalendarPlatform(const platform::LocalClockMethods* (*clock)()) {
  return {.clock = clock,
          .internet = stubInternet,
          .messageBox = stubMessageBox,
          .server = u"localhost"};
}

}  // namespace stubs
