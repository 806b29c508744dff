#pragma once
// A notice for the user: no owner window, empty caption, one OK button.

namespace platform {

struct MessageBoxMethods {
  // Puts the text before the user without waiting for them. True when it is shown, or a notice
  // shown earlier is still open (the new one is then dropped); false when it could not be shown.
  bool (*show)(const char* text);
};

const MessageBoxMethods* defaultMessageBox();

}  // namespace platform
