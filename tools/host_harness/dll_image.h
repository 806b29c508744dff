#pragma once
// What a file holds, read from its PE headers without loading it: so the checker can say that a
// DLL is of the other architecture, which the loader only reports as an error number.
#include <string>

namespace checker {

enum class ImageKind { x86Dll, x64Dll, otherDll, notDll, unreadable };

ImageKind imageKindOf(const std::string& path);

// "32-bit (x86)", "64-bit (x64)", ...: the kind in words.
const char* describeImageKind(ImageKind kind);

}  // namespace checker
