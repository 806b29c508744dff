#pragma once
// The relay's log: one line per event of its life, each to standard error (the journal, under
// systemd) and to relay.log in the state directory, which is bounded: past its size it is moved
// to relay.log.1 (the one before is dropped) and begun anew, so no fault, however often it
// repeats, fills the disk. A line that cannot be written is dropped, never an end of the relay.

#include <cstddef>
#include <string>
#include <string_view>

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

  // "2027-03-14T12:00:00Z LINE": the line made one line, cut at 2,000 bytes.
  void line(std::string_view text);

 private:
  void rotateIfFull();

  const Directory& directory_;
  std::string name_;
  std::size_t limit_;
  bool toStandardError_;
  NativeHandle file_ = -1;
  std::size_t size_ = 0;
};

// A text as one line: runs of blanks, tabs and line breaks as one blank, cut at `limit`
// characters with "..." after.
std::string oneLine(std::string_view text, std::size_t limit = 400);

}  // namespace quillon::relay
