// What the state directory's classes do alike on every platform, over the calls of each
// platform's own (posix/ and win32/state_directory.cpp).
#include "relay/state_directory.h"

#include <utility>

namespace quillon::relay {

Directory::Directory(Directory&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

Directory& Directory::operator=(Directory&& other) noexcept {
  if (this != &other) {
    // The old handle is closed before the new one is taken; without the self-check, a
    // self-assignment would close the handle it goes on using.
    closeHandle(handle_);
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

Directory::~Directory() { closeHandle(handle_); }

Directory::NewFile::NewFile(NewFile&& other) noexcept
    : directory_(other.directory_),
      name_(std::move(other.name_)),
      temporary_(std::exchange(other.temporary_, {})),
      file_(std::exchange(other.file_, -1)),
      failure_(other.failure_) {}

void Directory::write(std::string_view name, std::string_view bytes, unsigned mode) const {
  NewFile file = create(name);
  file.append(bytes);
  file.commit(mode);
}

void Directory::removeStaleTemporaries() const {
  // The names are gathered before the first removal. A temporary still being written matches too,
  // so this must run while no NewFile is open.
  for (const std::string& name : names())
    if (name.starts_with('.') && name.ends_with(".new")) remove(name);
}

FileLock::FileLock(FileLock&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), held_(std::exchange(other.held_, false)) {}

FileLock::~FileLock() { closeHandle(handle_); }

bool FileLock::heldElsewhere() {
  if (held_) return false;
  // The test really takes the lock for a moment, so another process trying just then can find it
  // held.
  if (!tryExclusive()) return true;
  unlock();
  return false;
}

}  // namespace quillon::relay
