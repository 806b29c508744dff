#pragma once
// What the state directory's and the log's tests share: a scratch folder of root's in /tmp, the
// folders, links and files they plant in it (of another user's when they say so), and work run
// in a forked child (as another user, or in a mount namespace of its own) that reports back
// what it saw.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

namespace quillon::relay::testing {

// nobody: the other user whose folders and links the relay must refuse.
inline constexpr uid_t otherUid = 65534;
inline constexpr gid_t otherGid = 65534;

class Scratch {
 public:
  Scratch() {
    std::string pattern = "/tmp/relay-state-test.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void check(bool done, const std::string& what) {
  if (!done) throw std::runtime_error(what + ": " + std::strerror(errno));
}

// A folder with exactly `mode` (whatever the umask), of `uid`'s.
inline std::string makeFolder(const std::string& path, mode_t mode, uid_t uid = 0) {
  check(mkdir(path.c_str(), 0700) == 0 || errno == EEXIST, "mkdir " + path);
  check(chmod(path.c_str(), mode) == 0, "chmod " + path);
  check(chown(path.c_str(), uid, uid == 0 ? 0 : otherGid) == 0, "chown " + path);
  return path;
}

// A symbolic link at `path` to `target`, of `uid`'s.
inline std::string makeLink(const std::string& target, const std::string& path, uid_t uid = 0) {
  check(symlink(target.c_str(), path.c_str()) == 0, "symlink " + path);
  check(lchown(path.c_str(), uid, uid == 0 ? 0 : otherGid) == 0, "lchown " + path);
  return path;
}

inline void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string readText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

inline bool exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

inline mode_t modeOf(const std::string& path) {
  struct stat info {};
  check(lstat(path.c_str(), &info) == 0, "lstat " + path);
  return info.st_mode & 07777;
}

// Runs `work` in a forked child and returns what it returned ("" for all well), or what it
// threw, or how the child ended.
inline std::string inChild(const std::function<std::string()>& work) {
  int ends[2];
  if (pipe(ends) != 0) return "no pipe";
  const pid_t child = fork();
  if (child < 0) return "no fork";
  if (child == 0) {
    close(ends[0]);
    std::string said;
    try {
      said = work();
    } catch (const std::exception& error) {
      said = std::string("threw: ") + error.what();
    } catch (...) {
      said = "threw";
    }
    const char* data = said.data();
    std::size_t left = said.size();
    while (left > 0) {
      const ssize_t written = write(ends[1], data, left);
      if (written <= 0) break;
      data += written;
      left -= static_cast<std::size_t>(written);
    }
    _exit(0);
  }
  close(ends[1]);
  std::string said;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(ends[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    said.append(buffer, static_cast<std::size_t>(got));
  }
  close(ends[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return said + "(the child ended with status " + std::to_string(status) + ")";
  return said;
}

// Gathers the checks a child fails, to report them all at once.
class ChildChecks {
 public:
  void expect(bool held, const std::string& what) {
    if (!held) failed_ += what + "\n";
  }
  template <typename A, typename B>
  void equal(const A& actual, const B& expected, const std::string& what) {
    if (!(actual == expected)) {
      std::ostringstream text;
      text << what << ": got [" << actual << "], expected [" << expected << "]\n";
      failed_ += text.str();
    }
  }
  const std::string& failed() const { return failed_; }

 private:
  std::string failed_;
};

}  // namespace quillon::relay::testing
