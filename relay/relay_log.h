#pragma once
// The relay's log: one line per event of its life, each to standard error (the journal, under
// systemd) and to relay.log in the state directory, which is bounded: past its size it is moved
// to relay.log.1 (the one before is dropped) and begun anew, so no fault, however often it
// repeats, fills the disk. A line that cannot be written is dropped, never an end of the relay.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "relay/one_line.h"
#include "relay/state_directory.h"

namespace quillon::relay {

inline constexpr std::size_t relayLogLimit = std::size_t{1} << 20;

class RelayLog {
 public:
  // Appends to `name` in `directory`; `toStandardError` also writes each line there (unless
  // standard error is that very file, as for a relay that `start` started).
  RelayLog(const Directory& directory, std::string name = "relay.log",
           std::size_t limit = relayLogLimit, bool toStandardError = true);
  RelayLog(const RelayLog&) = delete;
  RelayLog& operator=(const RelayLog&) = delete;
  ~RelayLog();

  // "2027-03-14T12:00:00Z LINE": the line made one line, cut at 2,000 bytes. Safe to call
  // from several threads; a line that cannot be written is dropped.
  void line(std::string_view text) noexcept;

  // Each line, as the log writes it (without its time and line break), also goes to `copy`
  // (the Windows Event Log), which must not throw.
  void copyTo(std::function<void(std::string_view)> copy);

 private:
  // Opens the log when it is not open and begins it anew when `adding` bytes would pass the
  // bound; throws when it cannot (the line is then dropped).
  void rotateIfFull(std::size_t adding);

  const Directory& directory_;
  std::string name_;
  std::size_t limit_;
  bool toStandardError_;
  // Standard error is the log itself (a relay that `start` started): it is not written twice,
  // and after a rotation it is pointed at the new file, so nothing grows the old one.
  bool standardErrorIsLog_ = false;
  std::function<void(std::string_view)> copy_;
  NativeHandle file_ = -1;
  std::size_t size_ = 0;
  std::mutex mutex_;
};

}  // namespace quillon::relay
