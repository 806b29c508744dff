#include <windows.h>

#include "relay/import_command.h"
#include "relay/relay_errors.h"
#include "relay/win32/windows_text.h"

namespace quillon::relay {

// Each file opened to read, shared with writers as Notepad leaves it, and refused unless it
// is a plain file (a folder, a device, a pipe).
std::vector<NativeHandle> openImportFiles(const CommandLine& line) {
  std::vector<NativeHandle> files;
  for (const std::string& path : line.files) {
    HANDLE file = CreateFileW(win32::wide(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
      throw Refusal(path + ": " + win32::systemWords(GetLastError()));
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      CloseHandle(file);
      throw Refusal(path + ": not a regular file");
    }
    files.push_back(reinterpret_cast<NativeHandle>(file));
  }
  return files;
}

}  // namespace quillon::relay
