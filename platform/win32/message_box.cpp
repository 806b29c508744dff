// The notice as a Windows message box: no owner window, empty caption, one OK
// button. The call returns when the user dismisses it; its result is not needed.
#include <windows.h>

#include "platform/message_box.h"

namespace {

void show(const char* text) noexcept { MessageBoxA(nullptr, text, "", 0); }

constexpr platform::MessageBoxMethods methods = {.show = show};

}  // namespace

const platform::MessageBoxMethods* platform::defaultMessageBox() { return &methods; }
