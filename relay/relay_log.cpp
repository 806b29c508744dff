#include "relay/relay_log.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <utility>

namespace quillon::relay {
namespace {

constexpr std::size_t logLineLimit = 2000;

std::int64_t nowSeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

RelayLog::RelayLog(const Directory& directory, std::string name, std::size_t limit,
                   bool toStandardError)
    : directory_(directory),
      name_(std::move(name)),
      limit_(limit),
      toStandardError_(toStandardError) {
  // A link or another kind of file in the log's place is refused here, before anything starts.
  file_ = directory_.openAppend(name_);
  size_ = static_cast<std::size_t>(handleSize(file_).value_or(0));
  standardErrorIsLog_ = standardErrorIs(file_);
}

RelayLog::~RelayLog() { closeHandle(file_); }

void RelayLog::rotateIfFull(std::size_t adding) {
  if (file_ < 0) file_ = directory_.openAppend(name_);
  // The file's own size: whatever else writes to it (standard error, when it is the log)
  // counts too.
  size_ = static_cast<std::size_t>(handleSize(file_).value_or(size_));
  if (size_ == 0 || size_ + adding <= limit_) return;
  closeHandle(std::exchange(file_, -1));
  directory_.rename(name_, name_ + ".1");
  file_ = directory_.openAppend(name_);
  size_ = 0;
  if (standardErrorIsLog_) pointStandardErrorAt(file_);
}

void RelayLog::copyTo(std::function<void(std::string_view)> copy) {
  const std::lock_guard<std::mutex> hold(mutex_);
  copy_ = std::move(copy);
}

void RelayLog::line(std::string_view text) noexcept {
  try {
    const std::string shown = oneLine(text, logLineLimit);
    const std::string entry = utcSecondText(nowSeconds()) + " " + shown + "\n";
    const std::lock_guard<std::mutex> hold(mutex_);
    if (copy_) copy_(shown);
    try {
      rotateIfFull(entry.size());
      if (writeWhole(file_, entry))
        size_ += entry.size();
      else
        truncateHandle(file_, size_);  // no half line: the next one starts a line of its own
    } catch (const std::exception&) {
      // Not written to the file (a full disk, a link planted in its place): dropped there.
    }
    if (toStandardError_ && !standardErrorIsLog_) writeWhole(2, entry);
  } catch (...) {
    // Not even made (no memory): dropped.
  }
}

}  // namespace quillon::relay
