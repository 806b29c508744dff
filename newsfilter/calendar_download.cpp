#include "newsfilter/calendar_download.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace quillon {
namespace {

constexpr std::uint32_t headerLength = sizeof(calendarHeader) / sizeof(char16_t) - 1;
static_assert(headerLength == 49);

bool isValid(platform::InternetHandle handle) {
  return handle != nullptr && handle != platform::allOnesHandle();
}

// The position of the first zero byte of `bytes`, or `count` when there is none. Eight bytes a
// step: the C runtime's memchr goes a byte at a time on some systems (Wine's msvcrt), where it
// took half as long as reading a large body from the network.
std::size_t firstZeroByte(const char* bytes, std::size_t count) {
  constexpr std::uint64_t ones = 0x0101010101010101u;
  constexpr std::uint64_t highs = 0x8080808080808080u;
  std::size_t at = 0;
  for (; count - at >= sizeof(std::uint64_t); at += sizeof(std::uint64_t)) {
    std::uint64_t word;
    std::memcpy(&word, bytes + at, sizeof word);
    if (((word - ones) & ~word & highs) != 0) break;  // some byte of it is zero
  }
  while (at < count && bytes[at] != '\0') ++at;
  return at;
}

}  // namespace

bool CalendarDownload::keep(platform::InternetHandle handle) noexcept {
  if (!isValid(handle)) return false;
  handles_[opened_++] = handle;
  return true;
}

bool CalendarDownload::expired() const noexcept {
  return clock_.monotonicMilliseconds() >= deadline_;
}

bool CalendarDownload::fail(DownloadFailure failure) noexcept {
  failure_ = failure;
  message_ = failureMessage(failure, status_);
  // A message that could not be shown at all is not reported: a later failure tells it.
  if (report_ != nullptr) reported_ = report_->show(message_.text);
  closeAll();
  return false;
}

bool CalendarDownload::failQuietly() noexcept {
  closeAll();
  return false;
}

bool CalendarDownload::step(bool succeeded, DownloadFailure failure) noexcept {
  return succeeded && !expired() ? true : fail(failure);
}

void CalendarDownload::closeAll() noexcept {
  while (opened_ > 0) internet_.closeHandle(handles_[--opened_]);
}

bool CalendarDownload::fetch(const char16_t* server, CalendarText& text) noexcept {
  deadline_ = clock_.monotonicMilliseconds() + attemptMilliseconds;
  if (!step(keep(internet_.open(calendarAgent, 0)), DownloadFailure::openFailed)) return false;
  if (!step(keep(internet_.connect(handles_[0], server, calendarPort, platform::httpService)),
            DownloadFailure::connectFailed)) {
    return false;
  }
  if (!step(internet_.attemptConnect(0) == 0, DownloadFailure::connectFailed)) return false;
  // A redirect is an answer like any other, not a calendar: it is never followed.
  if (!step(keep(internet_.openRequest(handles_[1], u"GET", calendarPath, u"HTTP/1.0", u"",
                                       platform::noAutoRedirect)),
            DownloadFailure::requestFailed)) {
    return false;
  }
  const std::uint64_t now = clock_.monotonicMilliseconds();
  internet_.limitTime(handles_[2],
                      now < deadline_ ? static_cast<std::uint32_t>(deadline_ - now) : 0);
  if (!step(internet_.sendRequest(handles_[2], calendarHeader, headerLength),
            DownloadFailure::sendFailed)) {
    return false;
  }
  status_ = internet_.responseStatus(handles_[2]);
  // Only the whole calendar: a part of it (206), no content (204) or any other status is not.
  // Without a status line there is nothing to tell, but that the answer was unreadable.
  if (status_ == 0) return fail(DownloadFailure::readFailed);
  if (status_ != 200) return fail(DownloadFailure::wrongStatus);
  const std::int64_t announced = internet_.announcedLength(handles_[2]);
  // Lengths that disagree, or one that is no number: where the calendar ends is unknowable.
  if (announced < platform::noAnnouncedLength) return fail(DownloadFailure::readFailed);
  return readBody(text, announced);
}

bool CalendarDownload::readBody(CalendarText& text, std::int64_t announced) noexcept {
  // Room for the announced body, and the padding it is kept with, in one piece: the text then
  // never moves as it grows. Without room, it grows as it comes.
  if (announced > 0) {
    const std::uint64_t expected =
        std::min(static_cast<std::uint64_t>(announced), std::uint64_t{maxCalendarBytes});
    text.reserve(text.size() + static_cast<std::size_t>(expected) + documentPadding);
  }
  std::array<char, readBufferBytes> buffer;
  std::uint64_t received = 0;
  bool zeroSeen = false;
  std::uint32_t count = 0;
  do {
    count = 0;
    // One byte short of the buffer, as the request was always read.
    if (!step(internet_.readFile(handles_[2], buffer.data(), readBufferBytes - 1, &count),
              DownloadFailure::readFailed)) {
      return false;
    }
    if (count > readBufferBytes - 1) count = readBufferBytes - 1;
    received += count;
    if (received > maxCalendarBytes) return fail(DownloadFailure::readFailed);
    // The calendar ends at the body's first zero byte, wherever the reads were cut; the rest
    // is still read, so that a broken or oversized body is told as such.
    if (!zeroSeen && count > 0) {
      const std::size_t kept = firstZeroByte(buffer.data(), count);
      zeroSeen = kept < count;
      if (!text.append(buffer.data(), kept)) return failQuietly();
    }
  } while (count != 0);
  // A connection that ended before the announced length cut the body short.
  if (announced >= 0 && received < static_cast<std::uint64_t>(announced)) {
    return fail(DownloadFailure::readFailed);
  }
  return true;
}

}  // namespace quillon
