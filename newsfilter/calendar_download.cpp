#include "newsfilter/calendar_download.h"

#include <array>
#include <cstring>

namespace quillon {
namespace {

constexpr std::uint32_t headerLength = sizeof(calendarHeader) / sizeof(char16_t) - 1;
static_assert(headerLength == 49);

bool isValid(platform::InternetHandle handle) {
  return handle != nullptr && handle != platform::allOnesHandle();
}

}  // namespace

bool CalendarDownload::keep(platform::InternetHandle handle) {
  if (!isValid(handle)) return false;
  handles_[opened_++] = handle;
  return true;
}

std::optional<std::string> CalendarDownload::fail(const char* message) {
  messageBox_.show(message);
  closeAll();
  return std::nullopt;
}

void CalendarDownload::closeAll() noexcept {
  while (opened_ > 0) internet_.closeHandle(handles_[--opened_]);
}

std::optional<std::string> CalendarDownload::fetch(const char16_t* server) {
  if (!keep(internet_.open(calendarAgent, 0))) {
    return fail("Failed to create internet connection.");
  }
  if (!keep(internet_.connect(handles_[0], server, calendarPort, platform::httpService))) {
    return fail("Connect failed.");
  }
  if (internet_.attemptConnect(0) != 0) return fail("Connect failed.");
  if (!keep(internet_.openRequest(handles_[1], u"GET", calendarPath, u"HTTP/1.0", u""))) {
    return fail("Request failed.");
  }
  if (!internet_.sendRequest(handles_[2], calendarHeader, headerLength)) {
    return fail("Send request failed.");
  }
  std::string text;
  if (!readBody(text)) return fail("Read file failed.");
  return text;
}

bool CalendarDownload::readBody(std::string& text) {
  std::array<char, readBufferBytes> buffer;
  std::uint32_t count = 0;
  do {
    buffer.fill('\0');
    count = 0;
    // One byte short of the buffer, so a zero byte always follows what was read.
    if (!internet_.readFile(handles_[2], buffer.data(), readBufferBytes - 1, &count)) return false;
    if (count > 0) {
      // A zero byte ends the chunk: the bytes after it are dropped.
      const std::size_t read = count < readBufferBytes ? count : readBufferBytes - 1;
      const void* zero = std::memchr(buffer.data(), 0, read);
      const std::size_t kept =
          zero == nullptr
              ? read
              : static_cast<std::size_t>(static_cast<const char*>(zero) - buffer.data());
      if (text.size() + kept > maxCalendarBytes) return false;
      text.append(buffer.data(), kept);
    }
  } while (count != 0);
  return true;
}

}  // namespace quillon
