// The loader and the process's tools on POSIX; the counters that only Linux gives are in
// process_counters_linux.cpp.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "platform/posix/named_mutex_name.h"
#include "signal/instance_mutex_name.h"
#include "tools/host_harness/library_loader.h"

namespace harness {

std::string LoadedLibrary::load(const std::string& fileName) {
  unload();
  void* module = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return dlerror();
  module_ = module;
  return {};
}

void LoadedLibrary::unload() {
  if (module_ != nullptr) dlclose(module_);
  module_ = nullptr;
}

void* LoadedLibrary::symbol(const char* name) const {
  return module_ == nullptr ? nullptr : dlsym(module_, name);
}

bool holdLockNameWithOtherObject() {
  // An empty shared-memory object under the lock's name is not a mutex of ours.
  const std::string name = platform::posixMutexObjectName(corvanth::instanceMutexName);
  const int fd = shm_open(name.c_str(), O_CREAT | O_RDWR, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

void dropLockNameObject() {
  shm_unlink(platform::posixMutexObjectName(corvanth::instanceMutexName).c_str());
}

bool messagesSupported() { return false; }

std::vector<std::string> takeMessages() { return {}; }

bool blockMessageBoxes(bool) { return false; }

bool moduleResident(const std::string& fileName) {
  // RTLD_NOLOAD finds a loaded library without loading it; the reference it takes is let go.
  void* module = dlopen(fileName.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (module == nullptr) return false;
  dlclose(module);
  return true;
}

bool setLocalTimeZone(const std::string& zone) {
  if (setenv("TZ", zone.c_str(), 1) != 0) return false;
  tzset();
  return true;
}

// A 64-bit process has far more address space than memory, so it cannot be starved this way.
bool starveAddressSpace(unsigned) { return false; }
void feedAddressSpace() {}

}  // namespace harness
