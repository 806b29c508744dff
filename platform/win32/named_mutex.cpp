// The named mutex as the Windows kernel provides it: one call per operation,
// results passed through unchanged.
#include <windows.h>

#include "platform/named_mutex.h"

namespace {

using platform::MutexHandle;
using platform::WaitResult;

MutexHandle createOrOpen(const char16_t* name, bool requestInitialOwnership) noexcept {
  // wchar_t is UTF-16 on Windows, so the name can be handed over as it is.
  return CreateMutexW(nullptr, requestInitialOwnership ? TRUE : FALSE,
                      reinterpret_cast<const wchar_t*>(name));
}

WaitResult tryTake(MutexHandle handle) noexcept {
  switch (WaitForSingleObject(handle, 0)) {
    case WAIT_OBJECT_0:
      return WaitResult::acquired;
    case WAIT_TIMEOUT:
      return WaitResult::timedOut;
    case WAIT_ABANDONED:
      return WaitResult::abandoned;
    default:
      return WaitResult::failed;
  }
}

bool release(MutexHandle handle) noexcept { return ReleaseMutex(handle) != FALSE; }

int close(MutexHandle handle) noexcept { return CloseHandle(handle) != FALSE ? 1 : 0; }

constexpr platform::NamedMutexMethods methods = {
    .createOrOpen = createOrOpen,
    .tryTake = tryTake,
    .release = release,
    .close = close,
};

}  // namespace

const platform::NamedMutexMethods* platform::defaultNamedMutex() { return &methods; }
