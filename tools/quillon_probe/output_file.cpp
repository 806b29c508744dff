/*
 * Decides how a named output is to be written and then writes it. outputTargetFor sorts a name
 * into standard output, a stream or a file to be replaced, or refuses it; writeOutput follows the
 * kind it is given. What stands at a name can change between those two calls, so the writers look
 * again: writeStream checks the descriptor it has opened, and replaceFile calls outputTargetFor
 * once more just before its rename. A failure comes back as false or nullopt, with its text in the
 * caller's string.
 */
#include "tools/quillon_probe/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "tools/quillon_probe/text_table.h"

namespace quillon::probe {

namespace {

std::string shown(const std::string& path) { return "'" + calendar::escapeBytes(path) + "'"; }

std::string failure(const std::string& path, int error) {
  return shown(path) + ": " + std::strerror(error);
}

// Anything that is read as it comes rather than stored: a terminal, /dev/null, a pipe.
bool isStream(mode_t mode) {
  return S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode) || S_ISSOCK(mode);
}

const char* kindOf(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a directory";
  return "something that is neither a file nor a stream";
}

// One write may take only part of the bytes, so the loop goes on from what is already out: if 4096
// of 10000 are taken, the next call gets the other 5904. A call interrupted by a signal is
// repeated. A failed write leaves its errno for the caller's message.
bool writeAll(int descriptor, const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = ::write(descriptor, bytes.data() + written, bytes.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    written += static_cast<std::size_t>(count);
  }
  return true;
}

bool writeStream(const std::string& path, const std::string& bytes, std::string& error) {
  // No O_CREAT and no O_TRUNC: opening cannot make or empty a file.
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) {
    error = failure(path, errno);
    return false;
  }
  struct stat status {};
  // Asked of the open descriptor rather than the name, so the answer holds for the very thing
  // about to be written, even if a regular file has taken the name since it was sorted.
  bool ok = ::fstat(descriptor, &status) == 0 && isStream(status.st_mode);
  if (!ok) {
    error = shown(path) + ": no longer a device or a pipe, so nothing was written";
  } else if (!writeAll(descriptor, bytes)) {
    error = failure(path, errno);
    ok = false;
  }
  // A failed close is reported only when nothing failed earlier, so the first error keeps its
  // message.
  if (::close(descriptor) != 0 && ok) {
    error = failure(path, errno);
    ok = false;
  }
  return ok;
}

// The mode a new file of ours gets: the replaced file's, or what the umask leaves of 0666.
mode_t newFileMode(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
    return status.st_mode & 0777;
  }
  // The umask can be read only by setting it, hence the second call that puts it back. A mask of
  // 022 gives 0644 below.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

bool replaceFile(const std::string& path, const std::string& bytes, std::string& error) {
  // Kept in the target's own directory, since rename does not work across file systems.
  std::string name = path + ".partial-XXXXXX";
  // mkstemp writes the name it chose over the six X's, so it needs a writable, null-terminated
  // buffer; unlink and rename later use that same name.
  std::vector<char> partial(name.begin(), name.end());
  partial.push_back('\0');
  const int descriptor = ::mkstemp(partial.data());  // created here, never followed
  if (descriptor < 0) {
    error = failure(path, errno);
    return false;
  }
  // The mode is set first because mkstemp makes the file readable by its owner alone. fsync comes
  // before the rename, so that the name does not pass to bytes still waiting to reach the disk.
  bool ok = ::fchmod(descriptor, newFileMode(path)) == 0 && writeAll(descriptor, bytes) &&
            ::fsync(descriptor) == 0;
  // Saved here because close and unlink may overwrite errno.
  int lastError = errno;
  if (::close(descriptor) != 0 && ok) {
    ok = false;
    lastError = errno;
  }
  if (ok) {
    // Whatever took the name meanwhile must still be a regular file (or nothing) for us to
    // replace it; rename replaces a link itself, never what it points to.
    std::string refusal;
    const std::optional<OutputTarget> now = outputTargetFor(path, refusal);
    if (!now || now->kind != OutputTarget::Kind::replacedFile) {
      ::unlink(partial.data());
      error = now ? shown(path) + ": no longer a regular file, so it was left alone" : refusal;
      return false;
    }
    ok = ::rename(partial.data(), path.c_str()) == 0;
    lastError = errno;
  }
  if (!ok) {
    ::unlink(partial.data());
    error = failure(path, lastError);
  }
  return ok;
}

}  // namespace

std::optional<OutputTarget> outputTargetFor(const std::string& path, std::string& refusal) {
  using Kind = OutputTarget::Kind;
  if (path == "-") return OutputTarget{Kind::standardOutput, path};
  struct stat own {};
  if (::lstat(path.c_str(), &own) != 0) {
    // A missing parent directory also gives ENOENT, so such a path is accepted here and fails
    // later, in mkstemp.
    if (errno == ENOENT) return OutputTarget{Kind::replacedFile, path};
    refusal = failure(path, errno);
    return std::nullopt;
  }
  if (S_ISREG(own.st_mode)) return OutputTarget{Kind::replacedFile, path};
  if (isStream(own.st_mode)) return OutputTarget{Kind::stream, path};
  if (!S_ISLNK(own.st_mode)) {
    refusal = shown(path) + " is " + kindOf(own.st_mode) + "; only a regular file is replaced";
    return std::nullopt;
  }
  struct stat target {};
  if (::stat(path.c_str(), &target) != 0) {
    refusal = shown(path) + " is a symbolic link to nothing; name the file itself";
    return std::nullopt;
  }
  if (isStream(target.st_mode)) return OutputTarget{Kind::stream, path};
  refusal = shown(path) + " is a symbolic link to " + kindOf(target.st_mode) +
            "; nothing is written through a link: name the file itself";
  return std::nullopt;
}

bool writeOutput(const OutputTarget& target, const std::string& bytes, std::string& error) {
  switch (target.kind) {
    case OutputTarget::Kind::standardOutput:
      std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      std::cout.flush();
      if (!std::cout) error = "cannot write the standard output";
      return static_cast<bool>(std::cout);
    case OutputTarget::Kind::stream:
      return writeStream(target.path, bytes, error);
    case OutputTarget::Kind::replacedFile:
      return replaceFile(target.path, bytes, error);
  }
  return false;
}

}  // namespace quillon::probe
