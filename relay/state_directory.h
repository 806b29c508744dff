#pragma once
// The relay's state directory, kept safe on a machine shared with other users (POSIX in
// posix/state_directory.cpp, Windows in win32/).
//
// The directory and each of its parents must belong to the user running the relay (or to root)
// and be writable by nobody else, so no one else can swap a file between the relay's writing it
// and the server's reading it (a parent owned by root with the sticky bit, such as /tmp, is
// fine). The path is walked one component at a time: a component that is a symbolic link is
// followed only when it belongs to root or to the user running the relay (another user's link,
// in /tmp say, is refused), and a missing directory is made one component at a time, never
// through a link. Every file is opened relative to its directory's own descriptor and never
// through a symbolic link, and every file the relay writes is written whole into a new file and
// renamed into place.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "relay/relay_errors.h"

namespace quillon::relay {

// A directory or a file the relay may not use (another user's, a link, a file of another
// kind): refused with one line naming it, exit status 2.
struct StateError : Refusal {
  explicit StateError(const std::string& message) : Refusal(message) {}
};

// There is no state directory (yet), and it was not to be made.
struct StateMissing : StateError {
  explicit StateMissing(const std::string& message) : StateError(message) {}
};

// A write the system refused: a full disk, a read-only file system, an unwritable folder. The
// relay goes on with what it has and tries again. The text names the file and the system's
// words ("/var/lib/calendar-relay/www/status.html: No space left on device").
struct WriteFailed : Failure {
  explicit WriteFailed(const std::string& message, int code = 0)
      : Failure(message), systemCode(code) {}
  int systemCode;  // errno on POSIX, GetLastError() on Windows
};

// A descriptor (POSIX) or a handle (Windows), for what is handed to a child process.
using NativeHandle = std::intptr_t;

struct EntryInfo {
  std::uint64_t size = 0;
  std::uint64_t inode = 0;  // with the modification time and size, tells a changed file
  std::int64_t modifiedNs = 0;
  bool regular = false, directory = false, link = false;
};

class Directory {
 public:
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  Directory(Directory&& other) noexcept;
  Directory& operator=(Directory&& other) noexcept;
  ~Directory();

  const std::string& path() const { return path_; }
  std::string filePath(std::string_view name) const;

  // The subdirectory `name`, made with `mode` when missing and given that mode; a link there,
  // another user's directory or a file of another kind is refused (StateError).
  Directory subdirectory(std::string_view name, unsigned mode = 0700) const;

  // What `name` is, without following a link; nothing when there is nothing of that name.
  std::optional<EntryInfo> entry(std::string_view name) const;
  std::vector<std::string> names() const;

  // The bytes of the plain file `name`, at most `limit` of them; nothing when it does not
  // exist. A link, a file of another kind or with other hard links, or a file larger than
  // `limit` is refused (StateError).
  std::optional<std::string> read(std::string_view name, std::size_t limit) const;

  // A file written in pieces into a new file beside `name`, renamed over it by commit() (and
  // removed when dropped uncommitted), so a reader sees the old file or the new one whole.
  class NewFile {
   public:
    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&&) = delete;
    ~NewFile();
    void append(std::string_view bytes);  // WriteFailed
    void commit(unsigned mode = 0600);    // synced, then renamed; WriteFailed
   private:
    friend class Directory;
    NewFile(const Directory& directory, std::string name);
    // Closes and removes the temporary: what a failed write or an uncommitted file leaves.
    void abandon() noexcept;
    const Directory* directory_;
    std::string name_, temporary_;
    NativeHandle file_ = -1;
    int failure_ = 0;  // the system's code of a failed write: the file is given up
  };
  NewFile create(std::string_view name) const;

  // Writes `name` whole (create, append, commit).
  void write(std::string_view name, std::string_view bytes, unsigned mode = 0600) const;

  // False when there was nothing to remove; WriteFailed when it could not be removed.
  bool remove(std::string_view name) const;
  // Renames within the directory, replacing `to`; WriteFailed.
  void rename(std::string_view from, std::string_view to) const;

  // Makes sure `name` is a plain file of ours (refused otherwise) and opens it to append, for
  // a log; the caller owns the descriptor.
  NativeHandle openAppend(std::string_view name, unsigned mode = 0600) const;

  // Removes what an interrupted write left: the temporaries of NewFile.
  void removeStaleTemporaries() const;

  NativeHandle handle() const { return handle_; }

 private:
  friend Directory openState(const std::string& path, const struct StateOptions& options);
  Directory(NativeHandle handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  NativeHandle handle_ = -1;
  std::string path_;
};

struct StateOptions {
  bool create = true;                     // make it when missing
  std::optional<std::string> workerUser;  // the server's workers, another user, must enter it
  std::string option = "--state";         // how the refusals name the path
  // Windows: the account a state directory the relay makes is given to, beside SYSTEM and
  // Administrators ("NT SERVICE\calendar-relay" for the service); the user running the relay
  // when not set. Such an account may own the directory and write in it.
  std::optional<std::string> account;
};

// The state directory at `path` (absolute), checked, made when missing and `create` is set.
// StateError (or StateMissing) when it may not be used.
Directory openState(const std::string& path, const StateOptions& options = {});

// Refuses a --state path the server's configuration could not carry safely: not absolute, or
// holding control characters, quotes, '$', '\\', braces or ';'. The path without a trailing
// slash. On Windows: a drive's absolute path ("C:\..." or "C:/..."), '\\' its separator, and
// none of the characters Windows refuses in a name; given back with '\\' alone.
std::string checkStatePath(const std::string& path, const std::string& option = "--state");

// /var/lib/calendar-relay for root and the packaged relay's own user, else
// $XDG_STATE_HOME/calendar-relay or ~/.local/state/calendar-relay (%ProgramData%\calendar-relay
// on Windows).
std::string defaultStatePath();

// One relay per state directory: a lock on a file of it (flock(2) on POSIX, which the
// package's scripts use too), held for as long as the relay runs. The descriptor is not
// inherited unless handed over on purpose, so no other child keeps the lock.
class FileLock {
 public:
  // Opens `name` in `directory` (made when `create`), never through a link; StateError, or
  // StateMissing when it does not exist and is not to be made.
  FileLock(const Directory& directory, std::string_view name, bool create = true);
  // Takes over a lock a parent took and handed to this process (the relay that `start`
  // starts).
  static FileLock adopt(NativeHandle handle);
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&&) = delete;
  ~FileLock();

  // Failure when the system refuses flock(2) for another reason than a lock held elsewhere.
  bool tryExclusive();
  void waitExclusive();
  void unlock();
  // Whether another process holds it (tried and given back at once).
  bool heldElsewhere();
  // The descriptor, made inheritable, to hand the held lock to a child.
  NativeHandle inheritableHandle();

 private:
  explicit FileLock(NativeHandle handle, bool held) : handle_(handle), held_(held) {}
  NativeHandle handle_ = -1;
  bool held_ = false;  // by this process: heldElsewhere() must not give back its own lock
};

// What the log needs of an open file, kept here with the platform's other file calls. None
// throws.
// Writes all of `bytes` (retrying after a signal); false when the system refused.
bool writeWhole(NativeHandle handle, std::string_view bytes) noexcept;
void closeHandle(NativeHandle handle) noexcept;
// Cuts the open file back to `size` bytes (what a half-written line left); false when refused.
bool truncateHandle(NativeHandle handle, std::uint64_t size) noexcept;
// The size of the open file, or nothing when it cannot be told.
std::optional<std::uint64_t> handleSize(NativeHandle handle) noexcept;
// Whether standard error is the very file `handle` is open on (the same device and inode).
bool standardErrorIs(NativeHandle handle) noexcept;
// Makes standard error the file `handle` is open on; false when the system refused.
bool pointStandardErrorAt(NativeHandle handle) noexcept;

}  // namespace quillon::relay
