#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "relay/import_command.h"
#include "relay/relay_errors.h"

namespace quillon::relay {

std::vector<NativeHandle> openImportFiles(const CommandLine& line) {
  std::vector<NativeHandle> files;
  for (const std::string& path : line.files) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info {};
    if (fd < 0) throw Refusal(path + ": " + std::strerror(errno));
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      ::close(fd);
      throw Refusal(path + ": not a regular file");
    }
    ::fcntl(fd, F_SETFL, 0);
    files.push_back(fd);
  }
  return files;
}

}  // namespace quillon::relay
