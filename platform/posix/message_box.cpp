// The notice as one line on standard error: there is no desktop to show a
// box on, and the line is written at once.
#include <cstdio>

#include "platform/message_box.h"

namespace {

bool show(const char* text) noexcept {
  // One locked run, so notices from several threads never interleave.
  flockfile(stderr);
  if (text != nullptr) std::fputs(text, stderr);
  std::fputc('\n', stderr);
  funlockfile(stderr);
  return true;
}

constexpr platform::MessageBoxMethods methods = {.show = show};

}  // namespace

const platform::MessageBoxMethods* platform::defaultMessageBox() { return &methods; }
