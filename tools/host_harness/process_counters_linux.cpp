// The process's open descriptors and peak memory as only Linux tells them: the descriptors
// listed in /proc/self/fd, the peak resident size in KiB.
#include <dirent.h>
#include <sys/resource.h>

#include "tools/host_harness/library_loader.h"

namespace harness {

long openHandleCount() {
  DIR* directory = opendir("/proc/self/fd");
  if (directory == nullptr) return -1;
  long count = 0;
  while (const dirent* entry = readdir(directory)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(directory);
  return count - 1;  // less the descriptor of the listing itself
}

long long peakMemoryBytes() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return -1;
  return static_cast<long long>(usage.ru_maxrss) * 1024;
}

}  // namespace harness
