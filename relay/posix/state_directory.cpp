/*
 * Finds, checks and opens the state directory, then reads, writes and locks the files in it.
 * openState walks the path from "/" by descriptors, refusing places another user could change, and
 * hands the final descriptor to a Directory. Directory's file operations take a bare name, vet it
 * with checkName and act relative to that descriptor, so renaming a parent later cannot send them
 * elsewhere. New content goes through NewFile: create, append, then commit, which renames a
 * temporary into place. FileLock wraps flock on one file and can pass to a started process through
 * inheritableHandle and adopt.
 */
#include "relay/state_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <utility>
#include <vector>

#include "relay/posix/packaged_user.h"

namespace quillon::relay {
namespace {

// With O_PATH these flags open a symbolic link itself, so walkTo can inspect it; without O_PATH
// the open of a link fails.
constexpr int noFollow = O_NOFOLLOW | O_CLOEXEC;
// As many links as the kernel's own walk follows before ELOOP.
constexpr int linkLimit = 40;

int fdOf(NativeHandle handle) { return static_cast<int>(handle); }

// Relies on the GNU strerror_r, which returns the text and may leave `buffer` unused, so the
// return value is what counts.
std::string systemWords(int code) {
  char buffer[256];
  return strerror_r(code, buffer, sizeof buffer);
}

// A descriptor closed when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  // The source is left at -1, so the descriptor is closed once, by its last holder.
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    // Without this test, assigning an object to itself would close its descriptor in reset and
    // keep nothing.
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }
  int get() const { return fd_; }
  // The caller owns the descriptor from here on; the destructor then finds -1 and closes nothing.
  int release() { return std::exchange(fd_, -1); }

 private:
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
};

// For messages only, so a failed lookup is no error: a uid without an entry, say 1234, reads "uid
// 1234".
std::string userName(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
    return found->pw_name;
  return "uid " + std::to_string(uid);
}

// The strings of the returned entry point into `buffer`, so the caller must keep it alive and
// unchanged while it uses them. A lookup that fails and a user that does not exist both give
// nothing.
std::optional<passwd> userNamed(const std::string& name, std::vector<char>& buffer) {
  buffer.resize(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr)
    return std::nullopt;
  return entry;
}

// "/" and "var" give "/var", "/var" and "lib" give "/var/lib": the slash is added only where the
// directory does not end in one.
std::string joinPath(const std::string& directory, std::string_view name) {
  std::string path = directory;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// Works on the text alone: "/var/lib" gives "/var", and both "/var" and "/" give "/". That matches
// the real parent only while the path holds no links, as the paths built by walkTo do.
std::string parentPath(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == 0 || slash == std::string::npos) return "/";
  return path.substr(0, slash);
}

std::string octal(unsigned value) {
  char text[32];
  std::snprintf(text, sizeof text, "%o", value);
  return text;
}

// `what` names the file in the refusal ("--state: /var/lib/calendar-relay").
struct stat statOf(int fd, const std::string& what) {
  struct stat info {};
  if (fstat(fd, &info) != 0) throw StateError(what + ": " + systemWords(errno));
  return info;
}

// Refuses a directory another user could change: another user's, or one others may write
// (but for a parent of root's with the sticky bit, as /tmp, where each keeps to their own).
void checkOwned(const std::string& path, const struct stat& info, const std::string& option,
                bool isState) {
  const uid_t me = geteuid();
  if (info.st_uid != me && info.st_uid != 0)
    throw StateError(option + ": " + path + " belongs to " + userName(info.st_uid) +
                     ", not to root or " + userName(me) +
                     ": another user could change what the relay reads");
  // Mode 0775 counts as writable, 0755 does not. Root's /tmp with mode 1777 passes as a parent,
  // but not as the state directory itself, where `isState` voids the sticky bit's excuse.
  const bool writable = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  const bool stickyRoot = info.st_uid == 0 && (info.st_mode & S_ISVTX) != 0 && !isState;
  if (writable && !stickyRoot)
    throw StateError(option + ": " + path + " may be written by other users (mode " +
                     octal(info.st_mode & 07777) + "): choose a directory only you can write");
}

// One component of the path still to walk; `viaLink` names the link whose target it comes
// from (nothing is made for such a component: a dangling link names no directory to make).
struct Step {
  std::string name;
  std::string viaLink;
  bool made = false;  // made by this walk and still missing: another process is at work
};

// Empty parts are dropped, so "/var//lib/" gives "var" and "lib". A leading slash leaves no trace
// in the steps: whoever calls this must decide where the walk starts. "." and ".." are kept for
// walkTo to handle.
std::deque<Step> stepsOf(std::string_view path, const std::string& viaLink) {
  std::deque<Step> steps;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) steps.push_back({std::string(path.substr(start, end - start)), viaLink});
    start = end + 1;
  }
  return steps;
}

// The start of a walk, and the restart after a link with an absolute target. "/" is checked like
// any parent, since whoever could change it could replace everything below.
Descriptor openRoot(const std::string& option) {
  Descriptor root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) throw StateError(option + ": /: " + systemWords(errno));
  checkOwned("/", statOf(root.get(), option + ": /"), option, false);
  return root;
}

// readlinkat cuts a long target short without an error and adds no terminator. The buffer
// therefore has a byte to spare: a result that fills it may have been cut and is refused, and a
// shorter one is trimmed to its length.
std::string linkTarget(int link, const std::string& path, const std::string& option) {
  std::string target(PATH_MAX + 1, '\0');
  // An empty name reads the link the O_PATH descriptor itself is open on.
  const ssize_t length = readlinkat(link, "", target.data(), target.size());
  if (length < 0) throw StateError(option + ": " + path + ": " + systemWords(errno));
  if (static_cast<std::size_t>(length) >= target.size())
    throw StateError(option + ": " + path + ": " + systemWords(ENAMETOOLONG));
  target.resize(static_cast<std::size_t>(length));
  return target;
}

// Further work goes through the descriptor, which stays on the directory that was checked; the
// path serves messages and the climb's wording in workersCanEnter.
struct Walked {
  Descriptor directory;  // O_PATH
  std::string path;      // with every link resolved
};

// Walks `given` from "/" one component at a time, never through another user's link, making
// the missing directories (when `create`) one at a time and checking every directory it
// passes.
Walked walkTo(const std::string& given, const StateOptions& options) {
  const std::string& option = options.option;
  // The steps form a queue: a link's target is put in front of what remains, and a directory just
  // made is put back to be opened again.
  std::deque<Step> steps = stepsOf(given, "");
  Descriptor current = openRoot(option);
  std::string currentPath = "/";
  int links = 0;
  while (!steps.empty()) {
    Step step = std::move(steps.front());
    steps.pop_front();
    if (step.name == ".") continue;
    if (step.name == "..") {
      // Taken from the open directory, so after a link ".." means the parent of the link's target,
      // as it does for the kernel, not the previous word of the given path. The parent is checked
      // again, since the walk may not have passed it before. At "/" it stays at "/".
      Descriptor parent(openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (parent.get() < 0)
        throw StateError(option + ": " + joinPath(currentPath, "..") + ": " + systemWords(errno));
      currentPath = parentPath(currentPath);
      checkOwned(currentPath, statOf(parent.get(), option + ": " + currentPath), option, false);
      current = std::move(parent);
      continue;
    }
    const std::string childPath = joinPath(currentPath, step.name);
    // Opened first and examined afterwards through the same descriptor: an entry swapped between a
    // check by name and an open by name would otherwise escape the checks.
    Descriptor child(openat(current.get(), step.name.c_str(), O_PATH | noFollow));
    if (child.get() < 0) {
      const int code = errno;
      if (code != ENOENT) throw StateError(option + ": " + childPath + ": " + systemWords(code));
      // A dangling link is refused whether or not the command would make the directory: it
      // is someone's link to a place that is not there, never a state directory not made yet.
      if (!step.viaLink.empty())
        throw StateError(option + ": " + step.viaLink + " is a dangling symbolic link (" +
                         childPath + " does not exist): the relay makes nothing through a link");
      // StateMissing is kept apart from the other refusals, so a caller can tell a state directory
      // not made yet from one that is refused.
      if (!options.create) throw StateMissing(option + ": " + given + " does not exist");
      if (step.made)
        throw StateError(option + ": " + childPath + " went away while the relay made it");
      // EEXIST is accepted because another process may have made the entry since the open failed.
      // Whatever is there now gets no credit for it: the step goes back to the front and passes
      // the same open, link and owner checks as a directory that was there before.
      if (mkdirat(current.get(), step.name.c_str(), 0700) != 0 && errno != EEXIST)
        throw StateError(option + ": " + childPath + " cannot be made: " + systemWords(errno));
      // Allows a single retry. If the name is missing again on the next round, the walk gives up
      // instead of making it over and over against a process that removes it.
      step.made = true;
      steps.push_front(std::move(step));
      continue;
    }
    const struct stat info = statOf(child.get(), option + ": " + childPath);
    if (S_ISLNK(info.st_mode)) {
      // Counts links over the whole walk, not for one component, so a loop such as a -> b -> a
      // ends at the 41st link.
      if (++links > linkLimit) throw StateError(option + ": " + given + ": " + systemWords(ELOOP));
      if (info.st_uid != geteuid() && info.st_uid != 0)
        throw StateError(option + ": " + childPath + " is a symbolic link of " +
                         userName(info.st_uid) + ", not of root or " + userName(geteuid()) +
                         ": the relay follows no other user's link");
      const std::string target = linkTarget(child.get(), childPath, option);
      // Without this refusal target.front() below would read an empty string.
      if (target.empty())
        throw StateError(option + ": " + childPath + " is an empty symbolic link");
      // The target's steps carry the link's path, so a missing one is refused. Steps after the
      // link keep their own mark: in /srv/link/new the walk may still make "new" inside the
      // directory the link leads to.
      const std::deque<Step> targetSteps = stepsOf(target, childPath);
      // With "b" still to walk and a target of "../c", the queue becomes "..", "c", "b".
      steps.insert(steps.begin(), targetSteps.begin(), targetSteps.end());
      // A relative target goes on from `current`, which is still the directory holding the link,
      // because the link itself was never made current.
      if (target.front() == '/') {
        current = openRoot(option);
        currentPath = "/";
      }
      continue;
    }
    if (!S_ISDIR(info.st_mode)) throw StateError(option + ": " + childPath + " is not a directory");
    checkOwned(childPath, info, option, false);
    current = std::move(child);
    currentPath = childPath;
  }
  // The state directory itself: no sticky bit excuses others' writing there.
  checkOwned(currentPath, statOf(current.get(), option + ": " + currentPath), option, true);
  return {std::move(current), currentPath};
}

// When the array is too small, getgrouplist fails and reports the needed size in `count`. If that
// is no larger than what was offered, the size is doubled, so each retry grows: 32, 64, 128. After
// eight failures only the primary group is returned.
std::vector<gid_t> groupsOf(const passwd& user) {
  int count = 32;
  std::vector<gid_t> groups;
  for (int attempt = 0; attempt < 8; ++attempt) {
    groups.resize(static_cast<std::size_t>(count));
    const int capacity = count;
    if (getgrouplist(user.pw_name, user.pw_gid, groups.data(), &count) >= 0) {
      groups.resize(static_cast<std::size_t>(count));
      return groups;
    }
    if (count <= capacity) count = capacity * 2;
  }
  return {user.pw_gid};
}

// The server's workers, another user, must enter the state directory and every directory
// above it (to reach www/); none of them needs to list it.
void workersCanEnter(int state, std::string path, const std::string& user,
                     const std::string& option) {
  std::vector<char> buffer;
  const std::optional<passwd> worker = userNamed(user, buffer);
  if (!worker) throw StateError(option + ": there is no user " + user + " for nginx's workers");
  const std::vector<gid_t> groups = groupsOf(*worker);
  struct stat root {};
  if (stat("/", &root) != 0) throw StateError(option + ": /: " + systemWords(errno));
  // Climbs by ".." from the open state directory, so the modes examined are those of its real
  // parents; `path` is shortened alongside for the messages only.
  Descriptor current(openat(state, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  while (current.get() >= 0) {
    const struct stat info = statOf(current.get(), option + ": " + path);
    // The kernel applies one class of bits: the owner's if the user owns the directory, else the
    // group's if a group matches, else the others'. So mode 0701 shuts out a worker who is in the
    // directory's group, although others may enter.
    mode_t bit = S_IXOTH;
    if (info.st_uid == worker->pw_uid)
      bit = S_IXUSR;
    else if (std::find(groups.begin(), groups.end(), info.st_gid) != groups.end())
      bit = S_IXGRP;
    if ((info.st_mode & bit) == 0)
      throw StateError(option + ": nginx's workers (user " + user + ") cannot enter " + path +
                       ": choose a directory outside it");
    // ".." of "/" is "/" again, so the climb needs this test to end. Device and inode together
    // identify the directory, whatever its path reads.
    if (info.st_dev == root.st_dev && info.st_ino == root.st_ino) return;
    current = Descriptor(openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    path = parentPath(path);
  }
  throw StateError(option + ": " + path + ": " + systemWords(errno));
}

// False where the user does not exist, and also where that name has uid 0: root is not taken for
// the packaged user.
bool runsAsPackagedUser() {
  std::vector<char> buffer;
  const std::optional<passwd> user = userNamed(std::string(packagedUserName), buffer);
  return user && user->pw_uid != 0 && user->pw_uid == geteuid();
}

// An empty HOME counts as unset; then the password entry of the effective user decides, and "/" is
// the last resort.
std::string homeDirectory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
    return found->pw_dir;
  return "/";
}

// Keeps the calls relative to the directory's descriptor inside it: a slash or ".." would lead out
// of it, and a NUL would cut the name short once it is passed as a C string, so another file would
// be opened than the one checked.
void checkName(const Directory& directory, std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    throw StateError(directory.path() + ": '" + std::string(name) +
                     "' is not the name of a file in it");
}

// A plain file of the directory, opened without following a link and without waiting on a
// FIFO; -1 when there is none. A link, another kind of file or one with other hard links (a
// name for somebody else's file) is refused.
int openPlainFile(const Directory& directory, std::string_view name, int flags, unsigned mode) {
  checkName(directory, name);
  const std::string path = directory.filePath(name);
  const int fd = openat(fdOf(directory.handle()), std::string(name).c_str(),
                        flags | O_NONBLOCK | noFollow, static_cast<mode_t>(mode));
  // ELOOP is the sign of a link under O_NOFOLLOW. ENXIO comes from opening a FIFO for writing
  // while nobody reads it, which O_NONBLOCK turns into an error instead of a wait.
  if (fd < 0) {
    const int code = errno;
    if (code == ENOENT) return -1;
    if (code == ELOOP)
      throw StateError(path +
                       " is a symbolic link: the relay writes no file through one (remove it)");
    if (code == EISDIR || code == ENXIO)
      throw StateError(path + " is not a plain file of the relay's (remove it)");
    // A failure while opening to write becomes WriteFailed with the system's code, one while
    // opening to read a StateError. O_RDONLY is 0 on Linux and cannot be tested for, so the
    // writing flags are.
    if ((flags & (O_WRONLY | O_RDWR | O_CREAT)) != 0)
      throw WriteFailed(path + ": " + systemWords(code), code);
    throw StateError(path + ": " + systemWords(code));
  }
  // Owns the descriptor during the checks, so a refusal closes it; release hands it to the caller
  // at the end.
  Descriptor file(fd);
  const struct stat info = statOf(fd, path);
  if (!S_ISREG(info.st_mode) || info.st_nlink > 1)
    throw StateError(path + " is not a plain file of the relay's (remove it)");
  // O_NONBLOCK was needed for the open alone; the caller gets a descriptor with ordinary blocking
  // behaviour.
  const int status = fcntl(fd, F_GETFL);
  if (status >= 0) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  return file.release();
}

// Gives two digits a byte, for at most 16 bytes: the 6 that NewFile asks for make 12 digits.
std::string randomHex(std::size_t bytes) {
  unsigned char random[16] = {};
  bytes = std::min(bytes, sizeof random);
  if (getrandom(random, bytes, 0) != static_cast<ssize_t>(bytes)) {
    // Only to tell temporaries apart (O_EXCL keeps them safe): the time and process will do.
    const auto mix = static_cast<unsigned long long>(getpid()) * 0x9E3779B97F4A7C15ULL ^
                     static_cast<unsigned long long>(clock());
    for (std::size_t i = 0; i < bytes; ++i) random[i] = static_cast<unsigned char>(mix >> (i * 8));
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < bytes; ++i) {
    text += digits[random[i] >> 4];
    text += digits[random[i] & 15];
  }
  return text;
}

// 0 when all of `bytes` was written, else the system's code.
int writeAll(int fd, std::string_view bytes) {
  // write may take only part of the data, so the rest is offered again. A result of 0 makes no
  // progress and would loop forever, hence EIO.
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace

// The directory itself.

std::string Directory::filePath(std::string_view name) const { return joinPath(path_, name); }

Directory Directory::subdirectory(std::string_view name, unsigned mode) const {
  checkName(*this, name);
  const std::string path = filePath(name);
  const std::string entryName(name);
  // An existing entry is no failure here; the open that follows decides whether it is a real
  // directory.
  if (mkdirat(fdOf(handle_), entryName.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
    throw WriteFailed(path + ": " + systemWords(errno), errno);
  Descriptor directory(openat(fdOf(handle_), entryName.c_str(), O_RDONLY | O_DIRECTORY | noFollow));
  if (directory.get() < 0) {
    const int code = errno;
    // With O_DIRECTORY a link tells ENOTDIR as a file does.
    struct stat info {};
    const bool link = code == ELOOP ||
                      (fstatat(fdOf(handle_), entryName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                       S_ISLNK(info.st_mode));
    throw StateError(path + " is not a directory of the relay's (" +
                     (link ? std::string("a symbolic link") : systemWords(code)) + ")");
  }
  const struct stat info = statOf(directory.get(), path);
  // Stricter than the walk: even root's directory is refused when the relay runs as another user.
  if (info.st_uid != geteuid()) throw StateError(path + " belongs to " + userName(info.st_uid));
  // mkdirat's mode is reduced by the umask, and an older directory may have any mode, so the exact
  // one is set through the descriptor.
  if ((info.st_mode & 07777) != mode && fchmod(directory.get(), static_cast<mode_t>(mode)) != 0)
    throw WriteFailed(path + ": " + systemWords(errno), errno);
  return Directory(directory.release(), path);
}

// Describes a link itself, not its target. Nothing is returned when the name is absent; other
// failures throw.
std::optional<EntryInfo> Directory::entry(std::string_view name) const {
  checkName(*this, name);
  struct stat info {};
  if (fstatat(fdOf(handle_), std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;
    throw StateError(filePath(name) + ": " + systemWords(errno));
  }
  EntryInfo entry;
  entry.size = static_cast<std::uint64_t>(info.st_size);
  entry.inode = static_cast<std::uint64_t>(info.st_ino);
  // Whole nanoseconds since the epoch: 5 seconds and 20 ns give 5000000020.
  entry.modifiedNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 +
                     static_cast<std::int64_t>(info.st_mtim.tv_nsec);
  entry.regular = S_ISREG(info.st_mode);
  entry.directory = S_ISDIR(info.st_mode);
  entry.link = S_ISLNK(info.st_mode);
  return entry;
}

std::vector<std::string> Directory::names() const {
  // A descriptor of its own, so the listing's position is not the directory's.
  const int fd = openat(fdOf(handle_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw StateError(path_ + ": " + systemWords(errno));
  // On success the listing owns the descriptor and closedir closes it; on failure it is still ours
  // to close.
  DIR* listing = fdopendir(fd);
  if (listing == nullptr) {
    const int code = errno;
    ::close(fd);
    throw StateError(path_ + ": " + systemWords(code));
  }
  std::vector<std::string> found;
  // readdir returns null both at the end and on an error, and only errno tells them apart, so it
  // is cleared before each call and saved before closedir can change it.
  errno = 0;
  while (const dirent* item = readdir(listing)) {
    const std::string_view name = item->d_name;
    if (name != "." && name != "..") found.emplace_back(name);
    errno = 0;
  }
  const int code = errno;
  closedir(listing);
  if (code != 0) throw StateError(path_ + ": " + systemWords(code));
  std::sort(found.begin(), found.end());
  return found;
}

// Nothing is returned for a missing file, an empty string for an empty one. A file of exactly
// `limit` bytes is accepted.
std::optional<std::string> Directory::read(std::string_view name, std::size_t limit) const {
  Descriptor file(openPlainFile(*this, name, O_RDONLY, 0));
  if (file.get() < 0) return std::nullopt;
  std::string data;
  char buffer[65536];
  for (;;) {
    // One byte past the limit tells a file that is too large.
    const std::size_t left = limit - data.size();
    // With a limit of 10 and 4 bytes read, 6 are left and 7 are asked for; if all 7 come, the size
    // is 11 and the file is refused. `data` never exceeds the limit at the top of the loop, so the
    // subtraction cannot wrap.
    const std::size_t wanted = left < sizeof buffer ? left + 1 : sizeof buffer;
    const ssize_t got = ::read(file.get(), buffer, wanted);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw StateError(filePath(name) + ": " + systemWords(errno));
    }
    if (got == 0) return data;
    data.append(buffer, static_cast<std::size_t>(got));
    if (data.size() > limit)
      throw StateError(filePath(name) + " is larger than " + std::to_string(limit) + " bytes");
  }
}

// Files written whole.

Directory::NewFile::NewFile(const Directory& directory, std::string name)
    : directory_(&directory), name_(std::move(name)) {
  // O_EXCL makes the name ours or fails, so a clash draws a new random name, nine tries in all.
  // The temporary lies in the same directory because a rename cannot cross file systems. The
  // object keeps a pointer to `directory`, which must outlive it.
  for (int attempt = 0;; ++attempt) {
    std::string temporary = "." + name_ + "." + randomHex(6) + ".new";
    const int fd = openat(fdOf(directory.handle()), temporary.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | noFollow, 0600);
    if (fd >= 0) {
      file_ = fd;
      temporary_ = std::move(temporary);
      return;
    }
    const int code = errno;
    if (code != EEXIST || attempt >= 8)
      throw WriteFailed(directory.filePath(name_) + ": " + systemWords(code), code);
  }
}

Directory::NewFile::~NewFile() { abandon(); }

// May run more than once: each part is marked as done. After a commit both are already cleared, so
// the destructor removes nothing.
void Directory::NewFile::abandon() noexcept {
  if (file_ >= 0) ::close(fdOf(file_));
  file_ = -1;
  if (!temporary_.empty()) unlinkat(fdOf(directory_->handle()), temporary_.c_str(), 0);
  temporary_.clear();
}

void Directory::NewFile::append(std::string_view bytes) {
  // The first failure sticks: later appends and the commit throw with the same code, so a file
  // with a gap never gets its final name. Appending after a commit gives EBADF.
  if (failure_ == 0 && file_ < 0) failure_ = EBADF;
  if (failure_ == 0) failure_ = writeAll(fdOf(file_), bytes);
  if (failure_ != 0) {
    abandon();
    throw WriteFailed(directory_->filePath(name_) + ": " + systemWords(failure_), failure_);
  }
}

void Directory::NewFile::commit(unsigned mode) {
  if (failure_ == 0 && file_ < 0) failure_ = EBADF;
  const int dir = fdOf(directory_->handle());
  // Mode and data are settled before the rename, so readers of the final name see either the old
  // file or the complete new one, even after a crash.
  if (failure_ == 0 &&
      (fchmod(fdOf(file_), static_cast<mode_t>(mode)) != 0 || fsync(fdOf(file_)) != 0))
    failure_ = errno;
  if (failure_ == 0) {
    // A full disk may tell only now, when the data reaches it.
    const int closed = ::close(fdOf(std::exchange(file_, -1)));
    if (closed != 0 && errno != EINTR) failure_ = errno;
  }
  if (failure_ == 0 && renameat(dir, temporary_.c_str(), dir, name_.c_str()) != 0) failure_ = errno;
  if (failure_ != 0) {
    abandon();
    throw WriteFailed(directory_->filePath(name_) + ": " + systemWords(failure_), failure_);
  }
  temporary_.clear();
  // The new file is in place and whole; syncing the directory only makes the rename outlast a
  // power cut, so its failure is not the write's.
  (void)fsync(dir);
}

Directory::NewFile Directory::create(std::string_view name) const {
  checkName(*this, name);
  return NewFile(*this, std::string(name));
}

// False means there was nothing to remove. A link is removed itself, its target untouched, and a
// directory is refused.
bool Directory::remove(std::string_view name) const {
  checkName(*this, name);
  if (unlinkat(fdOf(handle_), std::string(name).c_str(), 0) == 0) return true;
  if (errno == ENOENT) return false;
  throw WriteFailed(filePath(name) + ": " + systemWords(errno), errno);
}

// An existing `to` is replaced in one step. The directory is not synced here, unlike in commit.
void Directory::rename(std::string_view from, std::string_view to) const {
  checkName(*this, from);
  checkName(*this, to);
  if (renameat(fdOf(handle_), std::string(from).c_str(), fdOf(handle_), std::string(to).c_str()) !=
      0)
    throw WriteFailed(filePath(from) + ": " + systemWords(errno), errno);
}

// The caller owns the handle and must close it. Even with O_CREAT the open can report ENOENT, for
// one when the directory itself has been removed.
NativeHandle Directory::openAppend(std::string_view name, unsigned mode) const {
  const int fd = openPlainFile(*this, name, O_WRONLY | O_CREAT | O_APPEND, mode);
  if (fd < 0) throw WriteFailed(filePath(name) + ": " + systemWords(ENOENT), ENOENT);
  return fd;
}

// Opening, checking and naming the state directory.

Directory openState(const std::string& path, const StateOptions& options) {
  const std::string& option = options.option;
  const std::string checked = checkStatePath(path, option);
  const Walked walked = walkTo(checked, options);
  // The walk's O_PATH descriptor cannot be listed, synced or given a mode. Reopening "." through
  // it yields a usable one on the very directory that was checked.
  Descriptor opened(openat(walked.directory.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (opened.get() < 0) throw StateError(option + ": " + walked.path + ": " + systemWords(errno));
  if (options.workerUser) {
    // Entered (never listed) by the unprivileged workers.
    if (fchmod(opened.get(), 0711) != 0)
      throw StateError(option + ": " + walked.path + ": " + systemWords(errno));
    workersCanEnter(opened.get(), walked.path, *options.workerUser, option);
  }
  return Directory(opened.release(), walked.path);
}

std::string defaultStatePath() {
  // The server's unprivileged workers must reach it, which root's home does not let them; the
  // packaged relay's own user keeps it there too, so root's commands find that relay.
  if (geteuid() == 0 || runsAsPackagedUser()) return std::string(packagedStatePath);
  // An empty XDG_STATE_HOME counts as unset: a home of /home/u then gives
  // /home/u/.local/state/calendar-relay.
  const char* stateHome = std::getenv("XDG_STATE_HOME");
  const std::string base = stateHome != nullptr && *stateHome != '\0'
                               ? std::string(stateHome)
                               : joinPath(joinPath(homeDirectory(), ".local"), "state");
  return joinPath(base, "calendar-relay");
}

// The lock.

FileLock::FileLock(const Directory& directory, std::string_view name, bool create) {
  // Opens the file without locking it. flock needs no write access, so a caller that must not make
  // the file opens it for reading and gets StateMissing if it is absent.
  const int fd = openPlainFile(directory, name, create ? O_RDWR | O_CREAT : O_RDONLY, 0600);
  if (fd < 0) throw StateMissing(directory.filePath(name) + " does not exist");
  handle_ = fd;
}

FileLock FileLock::adopt(NativeHandle handle) {
  struct stat info {};
  // The range is tested before fdOf narrows the number, which could otherwise land on an unrelated
  // descriptor.
  if (handle < 0 || handle > INT_MAX || fstat(fdOf(handle), &info) != 0 || !S_ISREG(info.st_mode))
    throw StateError("the relay's lock handed down (descriptor " + std::to_string(handle) +
                     ") is not an open file");
  FileLock lock(handle, false);
  // inheritableHandle cleared this flag for the handover; set again, it keeps programs started
  // later from holding the lock.
  fcntl(fdOf(handle), F_SETFD, FD_CLOEXEC);
  // Held already by this very open file, taking it again changes nothing; held by another, the
  // descriptor is not the one `start` took it with.
  if (!lock.tryExclusive())
    throw StateError("the relay's lock handed down (descriptor " + std::to_string(handle) +
                     ") is held by another process");
  return lock;
}

// False means another open file holds the lock; a real error throws instead, so it is not mistaken
// for a running relay.
bool FileLock::tryExclusive() {
  for (;;) {
    if (flock(fdOf(handle_), LOCK_EX | LOCK_NB) == 0) {
      held_ = true;
      return true;
    }
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) throw Failure("the relay's lock: " + systemWords(errno));
  }
}

void FileLock::waitExclusive() {
  while (flock(fdOf(handle_), LOCK_EX) != 0)
    if (errno != EINTR) throw Failure("the relay's lock: " + systemWords(errno));
  held_ = true;
}

// flock belongs to the open file, not to the descriptor, so this also releases it for a process
// that inherited the handle.
void FileLock::unlock() {
  flock(fdOf(handle_), LOCK_UN);
  held_ = false;
}

// A program started afterwards inherits the open file and with it the lock, with no moment in
// which it is free. The handle also stays in this object.
NativeHandle FileLock::inheritableHandle() {
  const int flags = fcntl(fdOf(handle_), F_GETFD);
  if (flags >= 0) fcntl(fdOf(handle_), F_SETFD, flags & ~FD_CLOEXEC);
  return handle_;
}

// What the log needs of an open file.

bool writeWhole(NativeHandle handle, std::string_view bytes) noexcept {
  return handle >= 0 && writeAll(fdOf(handle), bytes) == 0;
}

void closeHandle(NativeHandle handle) noexcept {
  if (handle >= 0) ::close(fdOf(handle));
}

bool truncateHandle(NativeHandle handle, std::uint64_t size) noexcept {
  // Sizes above INT64_MAX would turn negative as off_t.
  return handle >= 0 && size <= static_cast<std::uint64_t>(INT64_MAX) &&
         ftruncate(fdOf(handle), static_cast<off_t>(size)) == 0;
}

std::optional<std::uint64_t> handleSize(NativeHandle handle) noexcept {
  struct stat info {};
  if (handle < 0 || fstat(fdOf(handle), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

bool standardErrorIs(NativeHandle handle) noexcept {
  struct stat error {
  }, file{};
  if (handle < 0 || fstat(STDERR_FILENO, &error) != 0 || fstat(fdOf(handle), &file) != 0)
    return false;
  // Compares the files, not the descriptors, so a log opened separately still matches.
  return error.st_dev == file.st_dev && error.st_ino == file.st_ino;
}

// The copy lacks close-on-exec, so started programs inherit it as their standard error. `handle`
// stays open.
bool pointStandardErrorAt(NativeHandle handle) noexcept {
  if (handle < 0) return false;
  for (;;) {
    if (dup2(fdOf(handle), STDERR_FILENO) == STDERR_FILENO) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace quillon::relay
