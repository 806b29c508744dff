#pragma once
// Loads one of our libraries by file name, the way the host terminal does.
#include <string>
#include <vector>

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
  // The loaded module (an HMODULE on Windows, a dlopen handle elsewhere), or null.
  void* handle() const { return module_; }

 private:
  void* module_ = nullptr;
};

// Gives the lock's name to an object that is not a mutex (an event on Windows,
// a foreign shared-memory object elsewhere), or takes it away again.
bool holdLockNameWithOtherObject();
void dropLockNameObject();

// How many handles (file descriptors on POSIX) the process holds open now.
long openHandleCount();

// The texts the loaded libraries showed in message boxes since the last call, oldest first.
// On Windows the library's import of MessageBoxA is pointed at a recorder when it is loaded;
// a box with an owner window, a caption or buttons other than one OK is recorded as faulty.
// Elsewhere the libraries write their notices to standard error, so this is not supported.
bool messagesSupported();
std::vector<std::string> takeMessages();

// What the recorder does once it has recorded a box: return at once, as a user who clicks OK
// (the default), or block as a box that nobody dismisses, until set back to returning. False
// where boxes are not recorded.
bool blockMessageBoxes(bool block);

// Whether a module of this file name is still mapped into the process: after an unload, a
// library that something else still holds stays resident.
bool moduleResident(const std::string& fileName);

// The most memory the process has had resident at once, in bytes; -1 when unknown.
long long peakMemoryBytes();

// Sets the local time zone (a TZ value, such as XXX+12) for the rest of the process, for the
// loaded libraries too; false where the platform offers no such setting.
bool setLocalTimeZone(const std::string& zone);

// Takes the process's free address space, leaving about `leaveMiB` of it, or gives it back.
// False where address space cannot be taken this way.
bool starveAddressSpace(unsigned leaveMiB);
void feedAddressSpace();

}  // namespace harness
