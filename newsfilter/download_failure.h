#pragma once
// Every failure of a download that the user is told of, one row each with the message shown:
//   X(name, message)
// The enum and the messages come from these rows. The README's and the host guide's message
// tables are checked against them (tests/integration/check_message_tables.py), and the refresh
// fault sweep shows each.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#define QUILLON_DOWNLOAD_FAILURES(X)                          \
  X(openFailed, "Failed to create internet connection.")      \
  X(connectFailed, "Connect failed.")                         \
  X(requestFailed, "Request failed.")                         \
  X(sendFailed, "Send request failed.")                       \
  X(wrongStatus, "The calendar host answered HTTP <status>.") \
  X(noEvents, "The calendar held no events.")                 \
  X(readFailed, "Read file failed.")

namespace quillon {

enum class DownloadFailure {
#define QUILLON_FAILURE_ENUMERATOR(name, message) name,
  QUILLON_DOWNLOAD_FAILURES(QUILLON_FAILURE_ENUMERATOR)
#undef QUILLON_FAILURE_ENUMERATOR
};

// Stands in a message for the status the calendar host answered.
inline constexpr std::string_view statusMark = "<status>";

// The messages in the order of the failures: downloadFailureMessages[i] is DownloadFailure(i)'s.
inline constexpr std::array downloadFailureMessages = {
#define QUILLON_FAILURE_MESSAGE(name, message) std::string_view(message),
    QUILLON_DOWNLOAD_FAILURES(QUILLON_FAILURE_MESSAGE)
#undef QUILLON_FAILURE_MESSAGE
};

// A message as shown: room for the longest, with a status of ten digits written in.
struct FailureMessage {
  char text[64] = {};
};

constexpr bool messagesFit() {
  for (const std::string_view message : downloadFailureMessages) {
    if (message.size() + 10 >= sizeof(FailureMessage::text)) return false;
  }
  return true;
}
static_assert(messagesFit(), "a message does not fit FailureMessage");

// The failure's message, with `status` written in place of statusMark; without allocating.
FailureMessage failureMessage(DownloadFailure failure, std::uint32_t status) noexcept;

}  // namespace quillon
