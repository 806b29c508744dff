#include <windows.h>
// psapi.h needs the types of windows.h.
#include <psapi.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "signal/instance_mutex_name.h"
#include "tools/host_harness/library_loader.h"

namespace harness {
namespace {

HANDLE lockNameEvent = nullptr;

// What the libraries showed, kept in fixed storage: a box may come while the address space
// is starved, when nothing can be allocated.
constexpr int maxMessages = 64;
constexpr std::size_t maxMessageBytes = 200;
char messages[maxMessages][maxMessageBytes];
int messageCount = 0;
SRWLOCK messageLock = SRWLOCK_INIT;

// Set while boxes return at once; reset while they block. Made on first use.
HANDLE boxesReturn() {
  static const HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  return event;
}

void record(const char* prefix, const char* text) {
  AcquireSRWLockExclusive(&messageLock);
  if (messageCount < maxMessages) {
    char* slot = messages[messageCount++];
    slot[0] = '\0';
    strncat(slot, prefix, maxMessageBytes - 1);
    strncat(slot, text != nullptr ? text : "<null>", maxMessageBytes - 1 - std::strlen(slot));
  }
  ReleaseSRWLockExclusive(&messageLock);
}

// Stands in for MessageBoxA: records the text and returns, as a box that someone dismissed
// with OK, at once or, while boxes block, once they no longer do. The library must show a box
// with no owner, an empty caption and one OK button; anything else is recorded as faulty, so
// the test sees it.
int WINAPI recordMessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  const bool expected = owner == nullptr && caption != nullptr && caption[0] == '\0' && type == 0;
  record(expected ? "" : "faulty box: ", text);
  WaitForSingleObject(boxesReturn(), INFINITE);
  return IDOK;
}

// Points the module's import of USER32!MessageBoxA at the recorder.
void redirectMessageBox(HMODULE module) {
  auto* base = reinterpret_cast<BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return;
  for (auto* library = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       library->Name != 0; ++library) {
    if (_stricmp(reinterpret_cast<const char*>(base + library->Name), "USER32.dll") != 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), "MessageBoxA") != 0) continue;
      DWORD previous = 0;
      if (VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE,
                         &previous)) {
        slots->u1.Function = reinterpret_cast<ULONG_PTR>(&recordMessageBox);
        VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, previous, &previous);
      }
    }
  }
}

// The blocks that hold the taken address space, in fixed storage for the same reason.
constexpr int maxBlocks = 1 << 16;
void* blocks[maxBlocks];
SIZE_T blockSizes[maxBlocks];
int blockCount = 0;

}  // namespace

std::string LoadedLibrary::load(const std::string& fileName) {
  unload();
  HMODULE module = LoadLibraryA(fileName.c_str());
  if (module == nullptr) return "LoadLibraryA failed with error " + std::to_string(GetLastError());
  boxesReturn();  // made now, before a box can come while memory is short
  redirectMessageBox(module);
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
  // wchar_t is UTF-16 on Windows, so the name can be handed over as it is.
  const auto* name = reinterpret_cast<const wchar_t*>(corvanth::instanceMutexName);
  if (lockNameEvent == nullptr) lockNameEvent = CreateEventW(nullptr, TRUE, FALSE, name);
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

bool messagesSupported() { return true; }

std::vector<std::string> takeMessages() {
  std::vector<std::string> taken;
  AcquireSRWLockExclusive(&messageLock);
  for (int i = 0; i < messageCount; ++i) taken.emplace_back(messages[i]);
  messageCount = 0;
  ReleaseSRWLockExclusive(&messageLock);
  return taken;
}

bool blockMessageBoxes(bool block) {
  const HANDLE event = boxesReturn();
  if (event == nullptr) return false;
  return (block ? ResetEvent(event) : SetEvent(event)) != FALSE;
}

bool moduleResident(const std::string& fileName) {
  return GetModuleHandleA(fileName.c_str()) != nullptr;
}

long long peakMemoryBytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return -1;
  return static_cast<long long>(counters.PeakWorkingSetSize);
}

// The libraries take local time from the C runtime, msvcrt.dll, which the harness shares with
// them: its TZ variable, once read again, is their time zone too.
bool setLocalTimeZone(const std::string& zone) {
  const std::string setting = "TZ=" + zone;
  if (_putenv(setting.c_str()) != 0) return false;
  _tzset();
  return true;
}

bool starveAddressSpace(unsigned leaveMiB) {
  // A 64-bit process has far more address space than memory: it cannot be starved this way.
  if (sizeof(void*) > 4) return false;
  feedAddressSpace();
  // Reserve everything there is, the largest blocks first, down to the allocation granularity.
  for (SIZE_T size = SIZE_T{1} << 30; size >= (SIZE_T{64} << 10); size /= 2) {
    while (blockCount < maxBlocks) {
      void* block = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
      if (block == nullptr) break;
      blocks[blockCount] = block;
      blockSizes[blockCount++] = size;
    }
  }
  // Then give back the smallest blocks until about `leaveMiB` is free again.
  SIZE_T left = SIZE_T{leaveMiB} << 20;
  while (left > 0 && blockCount > 0) {
    --blockCount;
    VirtualFree(blocks[blockCount], 0, MEM_RELEASE);
    left = blockSizes[blockCount] >= left ? 0 : left - blockSizes[blockCount];
  }
  return true;
}

void feedAddressSpace() {
  while (blockCount > 0) VirtualFree(blocks[--blockCount], 0, MEM_RELEASE);
}

}  // namespace harness
