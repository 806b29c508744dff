#include <windows.h>

#include "tools/host_harness/library_loader.h"

namespace harness {
namespace {
HANDLE lockNameEvent = nullptr;
}

std::string LoadedLibrary::load(const std::string& fileName) {
  unload();
  HMODULE module = LoadLibraryA(fileName.c_str());
  if (module == nullptr) return "LoadLibraryA failed with error " + std::to_string(GetLastError());
  module_ = module;
  return {};
}

void LoadedLibrary::unload() {
  if (module_ != nullptr) FreeLibrary(static_cast<HMODULE>(module_));
  module_ = nullptr;
}

void* LoadedLibrary::symbol(const char* name) const {
  if (module_ == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module_), name));
}

bool holdLockNameWithOtherObject() {
  if (lockNameEvent == nullptr) lockNameEvent = CreateEventW(nullptr, TRUE, FALSE, L"Corvanth");
  return lockNameEvent != nullptr;
}

void dropLockNameObject() {
  if (lockNameEvent != nullptr) CloseHandle(lockNameEvent);
  lockNameEvent = nullptr;
}

long openHandleCount() {
  DWORD count = 0;
  return GetProcessHandleCount(GetCurrentProcess(), &count) ? static_cast<long>(count) : -1;
}

}  // namespace harness
