#pragma once
// Loads one of our libraries by file name, the way the host terminal does.
#include <string>

namespace harness {

class LoadedLibrary {
 public:
  LoadedLibrary() = default;
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;
  ~LoadedLibrary() { unload(); }

  // Empty on success, else the loader's error text.
  std::string load(const std::string& fileName);
  void unload();
  bool loaded() const { return module_ != nullptr; }
  // The address of an export, or null.
  void* symbol(const char* name) const;

 private:
  void* module_ = nullptr;
};

// Gives the lock's name to an object that is not a mutex (an event on Windows,
// a foreign shared-memory object elsewhere), or takes it away again.
bool holdLockNameWithOtherObject();
void dropLockNameObject();

// How many handles (file descriptors on POSIX) the process holds open now.
long openHandleCount();

}  // namespace harness
