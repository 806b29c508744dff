/*
 * Builds a failure's text in a fixed buffer, copying what stands before and after the status mark
 * and writing the number between.
 */
#include "newsfilter/download_failure.h"

#include <cstring>

namespace quillon {

FailureMessage failureMessage(DownloadFailure failure, std::uint32_t status) noexcept {
  const std::string_view message = downloadFailureMessages[static_cast<std::size_t>(failure)];
  FailureMessage shown;
  const std::size_t mark = message.find(statusMark);
  const std::size_t head = mark == std::string_view::npos ? message.size() : mark;
  std::memcpy(shown.text, message.data(), head);
  if (mark == std::string_view::npos) return shown;
  char digits[10];
  std::size_t count = 0;
  // Digits come out lowest first, so 503 is stored as 3, 0, 5 and then copied backwards; a status
  // of 0 still gives one digit.
  do {
    digits[count++] = static_cast<char>('0' + status % 10);
    status /= 10;
  } while (status != 0);
  std::size_t at = head;
  while (count > 0) shown.text[at++] = digits[--count];
  const std::string_view tail = message.substr(mark + statusMark.size());
  std::memcpy(shown.text + at, tail.data(), tail.size());
  return shown;
}

}  // namespace quillon
