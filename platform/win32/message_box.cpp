// The notice as a Windows message box: no owner window, empty caption, one OK button, shown on
// a thread of its own, so the caller never waits for someone to dismiss it (on an unattended
// machine nobody may, for hours). One box at a time: a notice that comes while one is open is
// dropped, since the user has not yet seen the one before.
//
// The box's thread holds the DLL loaded until the box is closed, so a host that unloads the
// DLL meanwhile leaves it in place (and a load meanwhile gets the same one back); the thread
// lets go as it ends, and the host's next unload is then complete.
#include <windows.h>

#include <cstring>
#include <new>

#include "platform/message_box.h"

namespace {

LONG boxOpen = 0;  // 1 from a box's start until it is closed

struct Notice {
  HMODULE module;  // the box thread's reference to this DLL
  char* text;      // the rest of the block
};

DWORD WINAPI showBox(void* context) {
  auto* notice = static_cast<Notice*>(context);
  const HMODULE module = notice->module;
  MessageBoxA(nullptr, notice->text, "", 0);
  HeapFree(GetProcessHeap(), 0, notice);
  InterlockedExchange(&boxOpen, 0);
  FreeLibraryAndExitThread(module, 0);
}

// Starts the box's thread; false, with nothing held, when memory or a thread is short.
bool startBox(const char* text) {
  const std::size_t length = std::strlen(text);
  void* memory = HeapAlloc(GetProcessHeap(), 0, sizeof(Notice) + length + 1);
  if (memory == nullptr) return false;
  auto* notice = new (memory) Notice{};
  notice->text = static_cast<char*>(memory) + sizeof(Notice);
  std::memcpy(notice->text, text, length + 1);
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&showBox), &notice->module)) {
    HeapFree(GetProcessHeap(), 0, notice);
    return false;
  }
  const HMODULE module = notice->module;
  // The default stack: hooks, input methods and accessibility tools run code on a box's thread.
  HANDLE thread = CreateThread(nullptr, 0, showBox, notice, 0, nullptr);
  if (thread == nullptr) {
    HeapFree(GetProcessHeap(), 0, notice);
    FreeLibrary(module);
    return false;
  }
  CloseHandle(thread);
  return true;
}

bool show(const char* text) noexcept {
  if (InterlockedCompareExchange(&boxOpen, 1, 0) != 0) return true;
  if (startBox(text != nullptr ? text : "")) return true;
  InterlockedExchange(&boxOpen, 0);
  return false;
}

constexpr platform::MessageBoxMethods methods = {.show = show};

}  // namespace

const platform::MessageBoxMethods* platform::defaultMessageBox() { return &methods; }
