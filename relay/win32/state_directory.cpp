// The state directory on Windows. The path is walked one folder at a time from its drive's root:
// each folder on the way must belong to SYSTEM, Administrators, TrustedInstaller, the user
// running the relay or the service's account, and let no one else remove or replace what it
// holds; the state directory itself may be written by none but them. A junction or symbolic
// link on the way is followed only when it belongs to SYSTEM, Administrators or the user, and
// then the walk goes on from where it leads, checked the same way. A missing folder is made
// with the state's own access list (state_access.h).
//
// The state directory stays open, shared for reading and writing but not for deleting, for as
// long as the relay holds it: no one can rename it or put another folder in its place, so the
// files opened by their full paths are the ones in it. Files are opened without following a
// link (FILE_FLAG_OPEN_REPARSE_POINT) and refused unless they are plain files of one name.

#include <windows.h>
// After windows.h, which they need.
#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>
#include <shlobj.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <deque>
#include <thread>
#include <utility>
#include <vector>

#include "relay/state_directory.h"
#include "relay/win32/state_access.h"
#include "relay/win32/windows_text.h"

namespace quillon::relay {
namespace {

using win32::systemWords;
using win32::utf8;
using win32::wide;

// As many links as the walk follows before it gives up on a loop.
constexpr int linkLimit = 40;

HANDLE handleOf(NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }
NativeHandle nativeOf(HANDLE handle) { return reinterpret_cast<NativeHandle>(handle); }
bool valid(NativeHandle handle) { return handle != -1 && handle != 0; }

int codeOf(DWORD error) { return static_cast<int>(error); }

// A handle closed when it goes out of scope.
class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

 private:
  void reset() {
    if (valid()) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }
  HANDLE handle_;
};

// The long form of a checked absolute path: no MAX_PATH limit, and no name rewritten (the walk
// resolves "." and ".." itself, and names Windows would trim are refused before).
std::wstring longPath(const std::string& path) { return L"\\\\?\\" + wide(path); }

std::string joinPath(const std::string& directory, std::string_view name) {
  std::string path = directory;
  if (path.empty() || path.back() != '\\') path += '\\';
  path += name;
  return path;
}

// "C:\a\b" gives "C:\a"; a drive's root stays itself.
std::string parentPath(const std::string& path) {
  const std::size_t slash = path.find_last_of('\\');
  if (slash == std::string::npos || slash <= 2) return path.substr(0, 3);
  return path.substr(0, slash);
}

std::deque<std::string> componentsOf(std::string_view path) {
  std::deque<std::string> steps;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) steps.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return steps;
}

bool missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

bool isLink(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// What the folder's listing says of `path` (the entry itself, never what a link leads to);
// nothing when there is no such entry, with GetLastError() telling why.
std::optional<WIN32_FIND_DATAW> listed(const std::string& path) {
  WIN32_FIND_DATAW data{};
  const HANDLE found = FindFirstFileExW(longPath(path).c_str(), FindExInfoBasic, &data,
                                        FindExSearchNameMatch, nullptr, 0);
  if (found == INVALID_HANDLE_VALUE) return std::nullopt;
  FindClose(found);
  return data;
}

// Opens the entry itself, never what it leads to, with the access asked for attributes and
// security.
Handle openEntry(const std::string& path, DWORD access, DWORD share, bool follow = false) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  return Handle(
      CreateFileW(longPath(path).c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr));
}

constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::optional<BY_HANDLE_FILE_INFORMATION> informationOf(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(handle, &information)) return std::nullopt;
  return information;
}

// A path as GetFinalPathNameByHandleW gives it, without its "\\?\"; empty when it cannot.
std::string finalPathOf(HANDLE handle) {
  std::vector<wchar_t> buffer(1024);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD length =
        GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
    if (length == 0) return {};
    if (length < buffer.size()) {
      std::wstring path(buffer.data(), length);
      if (path.starts_with(L"\\\\?\\")) path.erase(0, 4);
      return utf8(path);
    }
    buffer.resize(length + 1);
  }
  return {};
}

bool isDrivePath(const std::string& path) {
  return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
         path[2] == '\\';
}

bool sameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         CompareStringOrdinal(wide(a).c_str(), -1, wide(b).c_str(), -1, TRUE) == CSTR_EQUAL;
}

win32::Trusted trustedFor(const StateOptions& options) {
  win32::Trusted trusted{win32::currentUser(), std::nullopt};
  if (options.account) {
    trusted.account = win32::accountNamed(*options.account);
    if (!trusted.account)
      throw StateError(options.option + ": there is no account " + *options.account +
                       " for the state directory");
  }
  return trusted;
}

// Refuses a folder others could change (see state_access.h); `path` names it in the line.
void checkFolder(const std::string& path, const win32::Trusted& trusted, win32::FolderRole role,
                 const std::string& option) {
  const Handle folder = openEntry(path, READ_CONTROL | FILE_READ_ATTRIBUTES, shareAll);
  if (!folder.valid()) throw StateError(option + ": " + path + ": " + systemWords(GetLastError()));
  const win32::SecurityOf security(folder.get());
  if (!security.read())
    throw StateError(option + ": " + path + ": " + systemWords(security.error()));
  if (const std::optional<std::string> why =
          win32::folderRefusal(security.descriptor(), trusted, role))
    throw StateError(option + ": " + path + " " + *why);
}

struct Walked {
  Handle directory;  // open, not shared for deleting
  std::string path;  // with every link resolved
};

// Walks `given` from its drive's root one folder at a time (see the top of this file).
Walked walkTo(const std::string& given, const StateOptions& options,
              const win32::Trusted& trusted) {
  const std::string& option = options.option;
  std::deque<std::string> steps = componentsOf(std::string_view(given).substr(3));
  std::string current = given.substr(0, 3);
  checkFolder(current, trusted, win32::FolderRole::onTheWay, option);
  std::vector<std::string> made;
  int links = 0;
  while (!steps.empty()) {
    std::string name = std::move(steps.front());
    steps.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      current = parentPath(current);
      continue;
    }
    const std::string child = joinPath(current, name);
    const std::optional<WIN32_FIND_DATAW> found = listed(child);
    if (!found) {
      const DWORD error = GetLastError();
      if (!missing(error)) throw StateError(option + ": " + child + ": " + systemWords(error));
      if (!options.create) throw StateMissing(option + ": " + given + " does not exist");
      if (std::find(made.begin(), made.end(), child) != made.end())
        throw StateError(option + ": " + child + " went away while the relay made it");
      win32::StateSecurity security(trusted);
      SECURITY_ATTRIBUTES attributes{sizeof attributes, security.descriptor(), FALSE};
      if (!CreateDirectoryW(longPath(child).c_str(), &attributes) &&
          GetLastError() != ERROR_ALREADY_EXISTS)
        throw StateError(option + ": " + child + " cannot be made: " + systemWords(GetLastError()));
      made.push_back(child);
      steps.push_front(std::move(name));
      continue;
    }
    if (isLink(found->dwFileAttributes)) {
      if (++links > linkLimit)
        throw StateError(option + ": " + given + ": " + systemWords(ERROR_CANT_RESOLVE_FILENAME));
      const Handle link = openEntry(child, READ_CONTROL | FILE_READ_ATTRIBUTES, shareAll);
      if (!link.valid())
        throw StateError(option + ": " + child + ": " + systemWords(GetLastError()));
      const win32::SecurityOf security(link.get());
      if (!security.read())
        throw StateError(option + ": " + child + ": " + systemWords(security.error()));
      if (const std::optional<std::string> why = win32::linkRefusal(security.descriptor(), trusted))
        throw StateError(option + ": " + child + " " + *why);
      const Handle target = openEntry(child, FILE_READ_ATTRIBUTES, shareAll, true);
      if (!target.valid()) {
        const DWORD error = GetLastError();
        if (missing(error))
          throw StateError(option + ": " + child +
                           " is a junction or symbolic link to a place that does not exist: the "
                           "relay makes nothing through a link");
        throw StateError(option + ": " + child + ": " + systemWords(error));
      }
      const std::string resolved = finalPathOf(target.get());
      if (!isDrivePath(resolved))
        throw StateError(option + ": " + child + " leads off the machine's drives (" +
                         (resolved.empty() ? systemWords(GetLastError()) : resolved) + ")");
      // A reparse point that is no link (a deduplicated or cloud folder) leads to itself.
      if (!sameText(resolved, child)) {
        std::deque<std::string> targetSteps = componentsOf(std::string_view(resolved).substr(3));
        steps.insert(steps.begin(), targetSteps.begin(), targetSteps.end());
        current = resolved.substr(0, 3);
        checkFolder(current, trusted, win32::FolderRole::onTheWay, option);
        continue;
      }
    } else if ((found->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      throw StateError(option + ": " + child + " is not a directory");
    }
    checkFolder(child, trusted, win32::FolderRole::onTheWay, option);
    current = child;
  }
  Handle directory = openEntry(
      current,
      FILE_LIST_DIRECTORY | FILE_TRAVERSE | READ_CONTROL | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
      FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (!directory.valid())
    throw StateError(option + ": " + current + ": " + systemWords(GetLastError()));
  const std::optional<BY_HANDLE_FILE_INFORMATION> information = informationOf(directory.get());
  if (!information || isLink(information->dwFileAttributes) ||
      (information->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    throw StateError(option + ": " + current + " is not a directory");
  // The state directory itself: no one else may write there at all.
  checkFolder(current, trusted, win32::FolderRole::state, option);
  return {std::move(directory), current};
}

// The names Windows takes for devices in every folder ("nul", "com1.txt").
bool deviceName(std::string_view name) {
  std::string base(name.substr(0, name.find('.')));
  for (char& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (base == "con" || base == "prn" || base == "aux" || base == "nul") return true;
  return base.size() == 4 && (base.starts_with("com") || base.starts_with("lpt")) &&
         base[3] >= '1' && base[3] <= '9';
}

void checkName(const Directory& directory, std::string_view name) {
  const bool controls = std::any_of(name.begin(), name.end(),
                                    [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  if (name.empty() || name == "." || name == ".." || controls ||
      name.find_first_of("\\/:*?\"<>|") != std::string_view::npos || name.back() == '.' ||
      name.back() == ' ' || deviceName(name))
    throw StateError(directory.path() + ": '" + std::string(name) +
                     "' is not the name of a file in it");
}

const std::string linkWords =
    " is a symbolic link or junction: the relay writes no file through one (remove it)";
const std::string notPlainWords = " is not a plain file of the relay's (remove it)";

// A plain file of the directory, opened without following a link; an invalid handle when there
// is none. A link, a folder, a device or a file with other hard links (a name for somebody
// else's file) is refused.
Handle openPlainFile(const Directory& directory, std::string_view name, DWORD access,
                     DWORD disposition) {
  checkName(directory, name);
  const std::string path = directory.filePath(name);
  const bool writing = (access & (GENERIC_WRITE | FILE_APPEND_DATA | FILE_WRITE_DATA)) != 0;
  // The listing first: it tells a link Windows would open through (Wine's links among them)
  // before anything is made or opened.
  if (const std::optional<WIN32_FIND_DATAW> found = listed(path)) {
    if (isLink(found->dwFileAttributes)) throw StateError(path + linkWords);
    if ((found->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      throw StateError(path + notPlainWords);
  }
  Handle file(CreateFileW(longPath(path).c_str(), access | FILE_READ_ATTRIBUTES, shareAll, nullptr,
                          disposition, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                          nullptr));
  if (!file.valid()) {
    const DWORD error = GetLastError();
    if (missing(error) && disposition == OPEN_EXISTING) return file;
    if (writing) throw WriteFailed(path + ": " + systemWords(error), codeOf(error));
    throw StateError(path + ": " + systemWords(error));
  }
  const std::optional<BY_HANDLE_FILE_INFORMATION> information = informationOf(file.get());
  if (!information) throw StateError(path + ": " + systemWords(GetLastError()));
  if (isLink(information->dwFileAttributes)) throw StateError(path + linkWords);
  if ((information->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      information->nNumberOfLinks > 1 || GetFileType(file.get()) != FILE_TYPE_DISK)
    throw StateError(path + notPlainWords);
  return file;
}

std::string randomHex(std::size_t bytes) {
  unsigned char random[16] = {};
  bytes = std::min(bytes, sizeof random);
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, random, static_cast<ULONG>(bytes),
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    // Only to tell temporaries apart (CREATE_NEW keeps them safe): the time and process will do.
    const auto mix =
        static_cast<unsigned long long>(GetCurrentProcessId()) * 0x9E3779B97F4A7C15ULL ^
        static_cast<unsigned long long>(GetTickCount64());
    for (std::size_t i = 0; i < bytes; ++i) random[i] = static_cast<unsigned char>(mix >> (i * 8));
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < bytes; ++i) {
    text += digits[random[i] >> 4];
    text += digits[random[i] & 15];
  }
  return text;
}

// The standard handles by the numbers POSIX gives them, for the callers that name standard error
// "2": no kernel handle has such a value (theirs are multiples of four).
HANDLE systemHandleOf(NativeHandle handle) {
  if (handle == 1) return GetStdHandle(STD_OUTPUT_HANDLE);
  if (handle == 2) return GetStdHandle(STD_ERROR_HANDLE);
  return handleOf(handle);
}

// 0 when all of `bytes` was written, else the system's code. On a disk file every piece goes to
// its end, as with O_APPEND, whatever else wrote there meanwhile.
DWORD writeAll(HANDLE handle, std::string_view bytes, bool append) {
  while (!bytes.empty()) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    DWORD written = 0;
    OVERLAPPED atEnd{};
    atEnd.Offset = atEnd.OffsetHigh = 0xFFFFFFFF;
    if (!WriteFile(handle, bytes.data(), piece, &written, append ? &atEnd : nullptr))
      return GetLastError();
    if (written == 0) return ERROR_WRITE_FAULT;
    bytes.remove_prefix(written);
  }
  return 0;
}

// Puts the open file `file` in place of `name` in the directory open as `directory`, as a
// rename on POSIX does: a reader of the old file (the server, sharing it for deleting) keeps
// reading the old one, and every later open finds the new. Windows 10's POSIX semantics alone
// do that; false when the system has none (older Windows, other file systems, Wine), with
// GetLastError() telling.
bool replaceByHandle(HANDLE file, HANDLE directory, std::string_view name) {
  const std::wstring target = wide(name);
  std::vector<unsigned char> bytes(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(bytes.data());
  // Flags share their place with ReplaceIfExists, which older headers alone declare.
  const DWORD flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  std::memcpy(bytes.data(), &flags, sizeof flags);
  // The name alone, relative to the directory's own handle: never a path to look up again.
  info->RootDirectory = directory;
  info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, target.data(), info->FileNameLength);
  // FileRenameInfoEx, which the headers declare only for Windows 10 builds.
  const auto renameEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
  return SetFileInformationByHandle(file, renameEx, info, static_cast<DWORD>(bytes.size())) != 0;
}

// Whether replaceByHandle failed for want of the system's support rather than for the file's.
bool unsupported(DWORD error) {
  return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
         error == ERROR_INVALID_FUNCTION || error == ERROR_CALL_NOT_IMPLEMENTED;
}

std::int64_t unixNanoseconds(const FILETIME& time) {
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  // 100 ns ticks since 1601.
  return (static_cast<std::int64_t>(ticks) - 116444736000000000LL) * 100;
}

}  // namespace

// The directory itself.

std::string Directory::filePath(std::string_view name) const { return joinPath(path_, name); }

Directory Directory::subdirectory(std::string_view name, unsigned) const {
  checkName(*this, name);
  const std::string path = filePath(name);
  // Made with the access list it inherits from the state directory; Windows has no modes.
  if (!CreateDirectoryW(longPath(path).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    throw WriteFailed(path + ": " + systemWords(GetLastError()), codeOf(GetLastError()));
  const std::optional<WIN32_FIND_DATAW> found = listed(path);
  if (!found) throw StateError(path + ": " + systemWords(GetLastError()));
  if (isLink(found->dwFileAttributes))
    throw StateError(path + " is not a directory of the relay's (a symbolic link or junction)");
  if ((found->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    throw StateError(path + " is not a directory of the relay's (a file)");
  Handle directory = openEntry(
      path, FILE_LIST_DIRECTORY | FILE_TRAVERSE | READ_CONTROL | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
      FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (!directory.valid()) throw StateError(path + ": " + systemWords(GetLastError()));
  const std::optional<BY_HANDLE_FILE_INFORMATION> information = informationOf(directory.get());
  if (!information || isLink(information->dwFileAttributes) ||
      (information->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    throw StateError(path + " is not a directory of the relay's (a symbolic link or junction)");
  // Whoever owns the state directory (the service's account, say) may own what it holds.
  win32::Trusted trusted{win32::currentUser(), std::nullopt};
  const win32::SecurityOf parent(handleOf(handle_));
  PSID parentOwner = nullptr;
  BOOL defaulted = FALSE;
  if (parent.read() && GetSecurityDescriptorOwner(parent.descriptor(), &parentOwner, &defaulted) &&
      parentOwner != nullptr) {
    const auto* bytes = static_cast<const unsigned char*>(parentOwner);
    trusted.account = win32::Sid(bytes, bytes + GetLengthSid(parentOwner));
  }
  const win32::SecurityOf security(directory.get());
  if (!security.read()) throw StateError(path + ": " + systemWords(security.error()));
  if (const std::optional<std::string> why =
          win32::folderRefusal(security.descriptor(), trusted, win32::FolderRole::state))
    throw StateError(path + " " + *why);
  return Directory(nativeOf(directory.release()), path);
}

std::optional<EntryInfo> Directory::entry(std::string_view name) const {
  checkName(*this, name);
  const std::string path = filePath(name);
  const std::optional<WIN32_FIND_DATAW> found = listed(path);
  if (!found) {
    const DWORD error = GetLastError();
    if (missing(error)) return std::nullopt;
    throw StateError(path + ": " + systemWords(error));
  }
  EntryInfo entry;
  entry.link = isLink(found->dwFileAttributes);
  entry.directory = !entry.link && (found->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  entry.regular = !entry.link && !entry.directory;
  entry.size = (static_cast<std::uint64_t>(found->nFileSizeHigh) << 32) | found->nFileSizeLow;
  entry.modifiedNs = unixNanoseconds(found->ftLastWriteTime);
  // The file's index stands for the inode; a file open without sharing (a temporary being
  // written) keeps none.
  const Handle file = openEntry(path, FILE_READ_ATTRIBUTES, shareAll);
  if (file.valid()) {
    if (const std::optional<BY_HANDLE_FILE_INFORMATION> information = informationOf(file.get()))
      entry.inode = (static_cast<std::uint64_t>(information->nFileIndexHigh) << 32) |
                    information->nFileIndexLow;
  }
  return entry;
}

std::vector<std::string> Directory::names() const {
  WIN32_FIND_DATAW data{};
  const HANDLE listing = FindFirstFileExW(longPath(joinPath(path_, "*")).c_str(), FindExInfoBasic,
                                          &data, FindExSearchNameMatch, nullptr, 0);
  if (listing == INVALID_HANDLE_VALUE) throw StateError(path_ + ": " + systemWords(GetLastError()));
  std::vector<std::string> found;
  do {
    const std::string name = utf8(data.cFileName);
    if (name != "." && name != "..") found.push_back(name);
  } while (FindNextFileW(listing, &data));
  const DWORD error = GetLastError();
  FindClose(listing);
  if (error != ERROR_NO_MORE_FILES) throw StateError(path_ + ": " + systemWords(error));
  std::sort(found.begin(), found.end());
  return found;
}

std::optional<std::string> Directory::read(std::string_view name, std::size_t limit) const {
  const Handle file = openPlainFile(*this, name, GENERIC_READ, OPEN_EXISTING);
  if (!file.valid()) return std::nullopt;
  std::string data;
  char buffer[65536];
  for (;;) {
    // One byte past the limit tells a file that is too large.
    const std::size_t left = limit - data.size();
    const DWORD wanted = static_cast<DWORD>(left < sizeof buffer ? left + 1 : sizeof buffer);
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, wanted, &got, nullptr))
      throw StateError(filePath(name) + ": " + systemWords(GetLastError()));
    if (got == 0) return data;
    data.append(buffer, got);
    if (data.size() > limit)
      throw StateError(filePath(name) + " is larger than " + std::to_string(limit) + " bytes");
  }
}

// Files written whole.

Directory::NewFile::NewFile(const Directory& directory, std::string name)
    : directory_(&directory), name_(std::move(name)) {
  for (int attempt = 0;; ++attempt) {
    std::string temporary = "." + name_ + "." + randomHex(6) + ".new";
    const HANDLE file = CreateFileW(longPath(directory.filePath(temporary)).c_str(),
                                    GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      file_ = nativeOf(file);
      temporary_ = std::move(temporary);
      return;
    }
    const DWORD error = GetLastError();
    if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt >= 8)
      throw WriteFailed(directory.filePath(name_) + ": " + systemWords(error), codeOf(error));
  }
}

Directory::NewFile::~NewFile() { abandon(); }

void Directory::NewFile::abandon() noexcept {
  closeHandle(file_);
  file_ = -1;
  if (!temporary_.empty()) DeleteFileW(longPath(directory_->filePath(temporary_)).c_str());
  temporary_.clear();
}

void Directory::NewFile::append(std::string_view bytes) {
  if (failure_ == 0 && !valid(file_)) failure_ = ERROR_INVALID_HANDLE;
  if (failure_ == 0) failure_ = codeOf(writeAll(handleOf(file_), bytes, false));
  if (failure_ != 0) {
    abandon();
    throw WriteFailed(
        directory_->filePath(name_) + ": " + systemWords(static_cast<DWORD>(failure_)), failure_);
  }
}

void Directory::NewFile::commit(unsigned) {
  if (failure_ == 0 && !valid(file_)) failure_ = ERROR_INVALID_HANDLE;
  // A full disk may tell only now, when the data reaches it.
  if (failure_ == 0 && !FlushFileBuffers(handleOf(file_))) failure_ = codeOf(GetLastError());
  bool replaced = false;
  if (failure_ == 0) {
    replaced = replaceByHandle(handleOf(file_), handleOf(directory_->handle()), name_);
    if (!replaced && !unsupported(GetLastError())) failure_ = codeOf(GetLastError());
  }
  if (failure_ == 0 && !CloseHandle(handleOf(std::exchange(file_, -1))))
    failure_ = codeOf(GetLastError());
  // Files take the state directory's access list; Windows has no modes to give them. Only the
  // relay and the administrators may write in the directory, so the closed temporary is still
  // the relay's when it is moved over the old file.
  if (failure_ == 0 && !replaced &&
      !MoveFileExW(longPath(directory_->filePath(temporary_)).c_str(),
                   longPath(directory_->filePath(name_)).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    failure_ = codeOf(GetLastError());
  if (failure_ != 0) {
    abandon();
    throw WriteFailed(
        directory_->filePath(name_) + ": " + systemWords(static_cast<DWORD>(failure_)), failure_);
  }
  temporary_.clear();
}

Directory::NewFile Directory::create(std::string_view name) const {
  checkName(*this, name);
  return NewFile(*this, std::string(name));
}

bool Directory::remove(std::string_view name) const {
  checkName(*this, name);
  if (DeleteFileW(longPath(filePath(name)).c_str())) return true;
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND) return false;
  throw WriteFailed(filePath(name) + ": " + systemWords(error), codeOf(error));
}

void Directory::rename(std::string_view from, std::string_view to) const {
  checkName(*this, from);
  checkName(*this, to);
  if (!MoveFileExW(longPath(filePath(from)).c_str(), longPath(filePath(to)).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    throw WriteFailed(filePath(from) + ": " + systemWords(GetLastError()), codeOf(GetLastError()));
}

NativeHandle Directory::openAppend(std::string_view name, unsigned) const {
  // Written at the end each time (writeWhole), and cut back by truncateHandle.
  Handle file = openPlainFile(*this, name, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
  return nativeOf(file.release());
}

// Opening, checking and naming the state directory.

Directory openState(const std::string& path, const StateOptions& options) {
  const std::string checked = checkStatePath(path, options.option);
  // The service's state is its account's too, whoever opens it (an administrator's import,
  // say): that account may write in it.
  StateOptions effective = options;
  if (!effective.account && sameText(checked, defaultStatePath())) {
    // (Not while the service is not registered: then its account has no name.)
    if (const std::string account = win32::serviceAccountName(); win32::accountNamed(account)) {
      effective.account = account;
    }
  }
  const win32::Trusted trusted = trustedFor(effective);
  Walked walked = walkTo(checked, effective, trusted);
  return Directory(nativeOf(walked.directory.release()), walked.path);
}

std::string defaultStatePath() {
  // The system's folder for programs' data, not the environment's ProgramData: a service's
  // environment may name another (Wine gives services C:\users\Public), and every command
  // must find the service's state where the service keeps it.
  std::wstring base;
  wchar_t* known = nullptr;
  if (SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &known) == S_OK) base = known;
  CoTaskMemFree(known);
  if (base.empty()) {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD length = GetEnvironmentVariableW(L"ProgramData", buffer, MAX_PATH + 1);
    if (length > 0 && length <= MAX_PATH) base.assign(buffer, length);
  }
  if (base.empty()) base = L"C:\\ProgramData";
  return joinPath(utf8(base), "calendar-relay");
}

// The lock: one byte of relay.lock, locked with LockFileEx. Windows locks belong to the process
// that took them (and are given back when it ends), so a lock is handed to a child by its
// handle, and the child takes it once the parent has let it go (adopt).

namespace {

bool lockByte(HANDLE handle, bool wait, DWORD& error) {
  OVERLAPPED at{};
  const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (LockFileEx(handle, flags, 0, 1, 0, &at)) return true;
  error = GetLastError();
  return false;
}

// How long a child waits for the parent that handed it the lock to let it go.
constexpr auto handoverWait = std::chrono::seconds(10);

}  // namespace

FileLock::FileLock(const Directory& directory, std::string_view name, bool create) {
  Handle file = openPlainFile(directory, name, GENERIC_READ | GENERIC_WRITE,
                              create ? OPEN_ALWAYS : OPEN_EXISTING);
  if (!file.valid()) throw StateMissing(directory.filePath(name) + " does not exist");
  handle_ = nativeOf(file.release());
}

FileLock FileLock::adopt(NativeHandle handle) {
  const std::string named = "the relay's lock handed down (handle " + std::to_string(handle) + ")";
  if (!valid(handle) || handle < 0 || GetFileType(handleOf(handle)) != FILE_TYPE_DISK)
    throw StateError(named + " is not an open file");
  FileLock lock(handle, false);
  SetHandleInformation(handleOf(handle), HANDLE_FLAG_INHERIT, 0);
  const auto until = std::chrono::steady_clock::now() + handoverWait;
  while (!lock.tryExclusive()) {
    if (std::chrono::steady_clock::now() >= until)
      throw StateError(named + " is held by another process");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return lock;
}

bool FileLock::tryExclusive() {
  // Windows refuses a second lock of the same byte even to its holder.
  if (held_) return true;
  DWORD error = 0;
  if (lockByte(handleOf(handle_), false, error)) {
    held_ = true;
    return true;
  }
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return false;
  throw Failure("the relay's lock: " + systemWords(error));
}

void FileLock::waitExclusive() {
  if (held_) return;
  DWORD error = 0;
  if (!lockByte(handleOf(handle_), true, error))
    throw Failure("the relay's lock: " + systemWords(error));
  held_ = true;
}

void FileLock::unlock() {
  if (held_) UnlockFile(handleOf(handle_), 0, 0, 1, 0);
  held_ = false;
}

NativeHandle FileLock::inheritableHandle() {
  SetHandleInformation(handleOf(handle_), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return handle_;
}

// What the log needs of an open file.

bool writeWhole(NativeHandle handle, std::string_view bytes) noexcept {
  const HANDLE target = systemHandleOf(handle);
  if (!valid(nativeOf(target))) return false;
  return writeAll(target, bytes, GetFileType(target) == FILE_TYPE_DISK) == 0;
}

void closeHandle(NativeHandle handle) noexcept {
  if (valid(handle)) CloseHandle(handleOf(handle));
}

bool truncateHandle(NativeHandle handle, std::uint64_t size) noexcept {
  if (!valid(handle) || size > static_cast<std::uint64_t>(INT64_MAX)) return false;
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  return SetFileInformationByHandle(handleOf(handle), FileEndOfFileInfo, &end, sizeof end) != 0;
}

std::optional<std::uint64_t> handleSize(NativeHandle handle) noexcept {
  LARGE_INTEGER size{};
  if (!valid(handle) || !GetFileSizeEx(handleOf(handle), &size)) return std::nullopt;
  return static_cast<std::uint64_t>(size.QuadPart);
}

bool standardErrorIs(NativeHandle handle) noexcept {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (!valid(handle) || !valid(nativeOf(error))) return false;
  const std::optional<BY_HANDLE_FILE_INFORMATION> a = informationOf(error);
  const std::optional<BY_HANDLE_FILE_INFORMATION> b = informationOf(handleOf(handle));
  return a && b && a->dwVolumeSerialNumber == b->dwVolumeSerialNumber &&
         a->nFileIndexHigh == b->nFileIndexHigh && a->nFileIndexLow == b->nFileIndexLow;
}

bool pointStandardErrorAt(NativeHandle handle) noexcept {
  if (!valid(handle)) return false;
  // The system's standard error and the C library's descriptor 2 (what std::cerr writes to),
  // each with a handle of its own.
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), handleOf(handle), GetCurrentProcess(), &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
    return false;
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(copy), _O_BINARY | _O_APPEND);
  if (descriptor < 0) {
    CloseHandle(copy);
    return false;
  }
  const bool pointed = _dup2(descriptor, 2) == 0;
  _close(descriptor);
  if (!pointed) return false;
  return SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(2))) != 0;
}

}  // namespace quillon::relay
