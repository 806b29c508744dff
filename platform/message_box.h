#pragma once
// A modal notice for the user: no owner window, empty caption, one OK button.

namespace platform {

struct MessageBoxMethods {
  void (*show)(const char* text);
};

const MessageBoxMethods* defaultMessageBox();

}  // namespace platform
