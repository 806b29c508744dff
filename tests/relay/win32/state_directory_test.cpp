// The state directory on Windows, as far as Wine shows it: the paths taken and refused, the
// access list the relay gives what it makes and the ones it refuses (judged on descriptors of
// every shape, and on folders whose access Wine keeps), links followed and files never opened
// through one, files written whole, the old file kept when a write fails, and the lock between
// two processes. This test program is also the other process: run with --child, it plays one.

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "relay/child_process.h"
#include "relay/state_directory.h"
#include "relay/win32/state_access.h"
#include "relay/win32/windows_text.h"

namespace quillon::relay {
namespace {

using win32::utf8;
using win32::wide;

std::wstring longPath(const std::string& path) { return L"\\\\?\\" + wide(path); }

// True for folders as well as files. Whatever makes the attribute query fail, not just a missing
// name, counts as absent.
bool exists(const std::string& path) {
  return GetFileAttributesW(longPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void writeText(const std::string& path, const std::string& text) {
  // CREATE_ALWAYS empties a file that is already there. The share mode of 0 makes the call fail
  // while another handle has the file open for reading or writing.
  const HANDLE file = CreateFileW(longPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  // A fatal assertion leaves this helper, not the test that called it: the failure is recorded and
  // the caller goes on.
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

std::string readText(const std::string& path) {
  // Sharing for writing lets this open succeed while another handle still has the file open to
  // write, as the log and an uncommitted replacement need.
  const HANDLE file =
      CreateFileW(longPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A marker in place of an error: a comparison with the expected contents then fails and shows
  // this text.
  if (file == INVALID_HANDLE_VALUE) return "(unreadable)";
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  CloseHandle(file);
  return text;
}

void makeFolder(const std::string& path) {
  // A folder that is already there counts as made, so a test may call this without looking first.
  ASSERT_TRUE(CreateDirectoryW(longPath(path).c_str(), nullptr) ||
              GetLastError() == ERROR_ALREADY_EXISTS)
      << path;
}

// Gives the folder or file exactly this access list (in SDDL, "D:P(A;OICI;FA;;;WD)").
void giveAccess(const std::string& path, const wchar_t* sddl) {
  // The conversion allocates the descriptor, and the list read from it below is a pointer into
  // that same block. It is therefore freed last, once the list has been applied.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1,
                                                                   &descriptor, nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  PACL acl = nullptr;
  GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted);
  // A writable copy, because the call below takes the name through a non-const pointer. The
  // protected flag in that call keeps the parent folder's inheritable entries out, which is what
  // makes the list exact.
  std::wstring name = longPath(path);
  EXPECT_EQ(SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, acl, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  LocalFree(descriptor);
}

// The owner and access list of `path` in SDDL, as the system reads them back.
std::string accessOf(const std::string& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::wstring name = longPath(path);
  // The four null arguments are the separate owner, group and list pointers. The whole descriptor
  // is asked for instead, and it is this function's to free.
  if (GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    return "(unreadable)";
  char* text = nullptr;
  ConvertSecurityDescriptorToStringSecurityDescriptorA(
      descriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text,
      nullptr);
  // A failed conversion leaves the pointer null, which becomes a visible marker. LocalFree accepts
  // null, so one path serves both outcomes.
  std::string sddl = text != nullptr ? text : "(none)";
  LocalFree(text);
  LocalFree(descriptor);
  return sddl;
}

// Works depth first, because RemoveDirectoryW takes away empty folders only. Errors are not
// reported: what cannot be deleted stays, and so does the folder around it.
void removeAll(const std::string& path) {
  WIN32_FIND_DATAW data{};
  const HANDLE listing = FindFirstFileW(longPath(path + "\\*").c_str(), &data);
  if (listing != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = utf8(data.cFileName);
      // These two entries stand for the folder itself and its parent, not for something it holds,
      // so they must not be descended into.
      if (name == "." || name == "..") continue;
      const std::string child = path + "\\" + name;
      // DeleteFileW refuses a read-only file, so the attributes are reset before the delete.
      SetFileAttributesW(longPath(child).c_str(), FILE_ATTRIBUTE_NORMAL);
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        removeAll(child);
      else
        DeleteFileW(longPath(child).c_str());
    } while (FindNextFileW(listing, &data));
    // The search handle is closed before the folder itself is removed, since an open listing would
    // hold on to it.
    FindClose(listing);
  }
  RemoveDirectoryW(longPath(path).c_str());
}

// Gives the names in sorted order, since the order of a listing depends on the file system. A
// folder that cannot be listed gives an empty vector, the same as an empty folder.
std::vector<std::string> namesIn(const std::string& path) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW data{};
  const HANDLE listing = FindFirstFileW(longPath(path + "\\*").c_str(), &data);
  if (listing == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = utf8(data.cFileName);
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileW(listing, &data));
  FindClose(listing);
  std::sort(names.begin(), names.end());
  return names;
}

// A folder of the test's own in the user's temporary folder, removed with all it holds.
class Scratch {
 public:
  Scratch() {
    wchar_t temporary[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temporary);
    std::string base = utf8(std::wstring(temporary, length));
    while (base.size() > 3 && base.back() == '\\') base.pop_back();
    // The loop is left only after a folder was newly created, so path_ names one this object made.
    // If a name is already taken, the next attempt number gives a fresh one.
    for (unsigned attempt = 0;; ++attempt) {
      path_ = base + "\\relay-state-test." + std::to_string(GetCurrentProcessId()) + "." +
              std::to_string(GetTickCount64()) + "." + std::to_string(attempt);
      if (CreateDirectoryW(longPath(path_).c_str(), nullptr)) break;
    }
  }
  // A copy would have two destructors removing the same folder, the first of them while the other
  // object is still in use.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() { removeAll(path_); }
  const std::string& path() const { return path_; }
  // Joins text and touches no disk, so the name may hold several levels, as in "a\\b\\state", and
  // need not exist.
  std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

 private:
  std::string path_;
};

// Turns a refusal into its text, so that a test can compare or search it. A directory that does
// open is closed again at once, and exceptions that are no StateError pass through to fail the
// test.
std::string refusalOf(const std::string& path, const StateOptions& options = {}) {
  try {
    openState(path, options);
  } catch (const StateError& error) {
    return error.what();
  }
  return "(opened)";
}

// The SID of the account running the tests, as text to put into SDDL strings. It differs between
// machines, so expected lists are built from it at run time.
std::string me() { return win32::sidText(win32::currentUser()); }

// The checks of a path.

TEST(StatePath, TakesADrivesAbsolutePathAndRefusesWhatTheServersConfigurationWouldRead) {
  struct Case {
    std::string path, result;  // the checked path, or the refusal
  };
  const std::vector<Case> cases = {
      {"C:\\ProgramData\\calendar-relay", "C:\\ProgramData\\calendar-relay"},
      {"c:/srv/relay//", "C:\\srv\\relay"},
      {"D:\\relay\\\\", "D:\\relay"},
      {"C:\\", "C:\\"},
      {"C:/", "C:\\"},
      {"C:\\a b\\\xc3\xbcmlaut", "C:\\a b\\\xc3\xbcmlaut"},
      {"", "--state '' is not an absolute path"},
      {"state", "--state 'state' is not an absolute path"},
      // The refusal quotes the value as every option's refusal does, doubling '\\'.
      {"\\state", "--state '\\\\state' is not an absolute path"},
      {"/state", "--state '/state' is not an absolute path"},
      {"C:state", "--state 'C:state' is not an absolute path"},
      {"C:", "--state 'C:' is not an absolute path"},
      {"\\\\server\\share\\state",
       "--state '\\\\\\\\server\\\\share\\\\state' is not an absolute path"},
      {"\\\\?\\C:\\state", "--state '\\\\\\\\?\\\\C:\\\\state' is not an absolute path"},
      {"1:\\state", "--state '1:\\\\state' is not an absolute path"},
  };
  // One field serves both outcomes. If a path that should be refused is returned instead, it
  // differs from the expected refusal, so that mistake needs no separate failure branch.
  for (const Case& each : cases) {
    SCOPED_TRACE(each.path);
    try {
      EXPECT_EQ(checkStatePath(each.path), each.result);
    } catch (const StateError& error) {
      EXPECT_EQ(error.what(), each.result);
    }
  }
  // The explicit length of 6 keeps the null character and the b after it in the string; without it
  // the text would end at C:\a. The last two entries have a second colon, which names a stream of
  // a file on Windows.
  for (const std::string& bad : std::vector<std::string>{
           "C:\\a\"b", "C:\\a'b", "C:\\a$b", "C:\\a{b", "C:\\a}b", "C:\\a;b", "C:\\a\nb",
           "C:\\a\tb", "C:\\a\x7f", std::string("C:\\a\0b", 6), "C:\\a*b", "C:\\a?b", "C:\\a<b",
           "C:\\a>b", "C:\\a|b", "C:\\a:b", "C:\\file:stream"}) {
    SCOPED_TRACE(bad);
    try {
      // Passing another option name shows that the refusal begins with the option the caller gave
      // and not with a fixed --state.
      checkStatePath(bad, "--archive");
      ADD_FAILURE() << "taken";
    } catch (const StateError& error) {
      const std::string line = error.what();
      EXPECT_TRUE(line.starts_with("--archive ")) << line;
      EXPECT_TRUE(line.ends_with(" holds a character the relay does not take in a path")) << line;
      // One of the paths holds a newline, and the refusal must still be a single line.
      EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }
  }
}

// The system's folder for programs' data, whatever the environment says: the service (whose
// environment may name another) and every command must meet in the same state.
TEST(StatePath, TheDefaultIsTheSystemsProgramData) {
  wchar_t saved[MAX_PATH + 1];
  // A length of 0 means that the variable was not set. That is remembered here for the restoring
  // at the end.
  const DWORD length = GetEnvironmentVariableW(L"ProgramData", saved, MAX_PATH + 1);
  // Taken before the variable is touched, so the two later calls are compared with the answer from
  // an unchanged environment.
  const std::string systems = defaultStatePath();
  EXPECT_TRUE(systems.ends_with(":\\ProgramData\\calendar-relay")) << systems;
  SetEnvironmentVariableW(L"ProgramData", L"D:\\Machine Data");
  EXPECT_EQ(defaultStatePath(), systems);
  // A null value deletes the variable, which covers the environment that does not name the folder
  // at all.
  SetEnvironmentVariableW(L"ProgramData", nullptr);
  EXPECT_EQ(defaultStatePath(), systems);
  // If the variable was unset to begin with, the deletion above has already put things back.
  if (length > 0) SetEnvironmentVariableW(L"ProgramData", saved);
}

// The rules, on descriptors of every shape.

struct Descriptor {
  // Parses the SDDL text into a block that the system allocates and the destructor frees. A string
  // that does not parse is reported with its text, which finds the faulty case in a table.
  explicit Descriptor(const std::string& sddl) {
    EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        wide(sddl).c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        << sddl;
  }
  // A copy would free the same block twice.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { LocalFree(descriptor); }
  // Null before the constructor's body runs, so destroying an object whose text did not parse
  // frees nothing.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
};

// A service's account, as "NT SERVICE\calendar-relay" would have one.
constexpr const char* serviceSid = "S-1-5-80-1111111111-2222222222-3333333333-444444444-555555555";

TEST(StateAccess, FoldersOthersCouldChangeAreRefused) {
  struct Case {
    const char* name;
    std::string sddl;  // "ME" for the user's SID
    win32::FolderRole role;
    // Whether the service's SID is given as the state's account. The same descriptor can be taken
    // with it and refused without it.
    bool withAccount;
    std::string refusal;  // the start of the reason, or "" when taken
  };
  using win32::FolderRole;
  // In the SDDL, O: is the owner and D:P a protected access list; each entry reads type,
  // inheritance flags, rights, then who. The role matters as much as the rights: the mask 0x116
  // for Users is taken on the way but refused for the state itself, as it includes the 0x2 that
  // lets them add files. An entry marked IO applies to what the folder holds and not to the
  // folder, so it is taken.
  const std::vector<Case> cases = {
      {"the user's own", "O:MED:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;ME)",
       FolderRole::state, false, ""},
      {"SYSTEM's", "O:SYD:P(A;;FA;;;SY)", FolderRole::state, false, ""},
      {"Administrators'", "O:BAD:P(A;;FA;;;BA)(A;;FR;;;WD)", FolderRole::state, false, ""},
      {"another user's", "O:AND:P(A;;FA;;;AN)", FolderRole::state, false, "belongs to "},
      {"another user's on the way", "O:AND:P(A;;FA;;;AN)", FolderRole::onTheWay, false,
       "belongs to "},
      {"the service's, when it is the state's account",
       std::string("O:") + serviceSid + "D:P(A;OICI;FA;;;" + serviceSid + ")", FolderRole::state,
       true, ""},
      {"the service's, run by hand for another",
       std::string("O:") + serviceSid + "D:P(A;OICI;FA;;;" + serviceSid + ")", FolderRole::state,
       false, "belongs to "},
      {"TrustedInstaller's on the way",
       "O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464D:P(A;;FR;;;WD)",
       FolderRole::onTheWay, false, ""},
      {"TrustedInstaller's as the state",
       "O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464D:P(A;;FR;;;WD)",
       FolderRole::state, false, "belongs to "},
      {"Everyone may write", "O:MED:P(A;;FA;;;ME)(A;;FA;;;WD)", FolderRole::state, false,
       "may be written by "},
      {"Users may add files", "O:MED:P(A;;FA;;;ME)(A;;0x2;;;BU)", FolderRole::state, false,
       "may be written by "},
      {"Authenticated Users may write generically", "O:MED:P(A;;FA;;;ME)(A;;GW;;;AU)",
       FolderRole::state, false, "may be written by "},
      {"another user may change the access list", "O:MED:P(A;;FA;;;ME)(A;;WD;;;AN)",
       FolderRole::state, false, "may be written by "},
      {"another user may delete it", "O:MED:P(A;;FA;;;ME)(A;;SD;;;AN)", FolderRole::state, false,
       "may be written by "},
      {"Everyone may only read", "O:MED:P(A;;FA;;;ME)(A;OICI;FR;;;WD)", FolderRole::state, false,
       ""},
      {"Everyone is denied", "O:MED:P(D;;FA;;;WD)(A;;FA;;;ME)", FolderRole::state, false, ""},
      {"only passed on to what it holds", "O:MED:P(A;;FA;;;ME)(A;OICIIO;FA;;;BU)",
       FolderRole::state, false, ""},
      {"the creator's entry", "O:MED:P(A;;FA;;;ME)(A;;FA;;;CO)", FolderRole::state, false, ""},
      // As Users may in C:\ProgramData: add their own folders, but not remove others'.
      {"Users may add folders on the way", "O:SYD:P(A;;FA;;;SY)(A;CI;0x116;;;BU)(A;;FX;;;BU)",
       FolderRole::onTheWay, false, ""},
      {"Users may add folders to the state", "O:SYD:P(A;;FA;;;SY)(A;CI;0x116;;;BU)",
       FolderRole::state, false, "may be written by "},
      {"Users may remove what it holds, on the way", "O:SYD:P(A;;FA;;;SY)(A;;0x40;;;BU)",
       FolderRole::onTheWay, false, "may be written by "},
      {"Everyone may do anything, on the way", "O:SYD:P(A;;FA;;;SY)(A;;FA;;;WD)",
       FolderRole::onTheWay, false, "may be written by "},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    std::string sddl = each.sddl;
    // After a replacement the search goes on from the same position. That ends, because a SID's
    // text holds no "ME". So "O:MED:P" becomes "O:", the user's SID and then "D:P".
    for (std::size_t at = sddl.find("ME"); at != std::string::npos; at = sddl.find("ME", at))
      sddl.replace(at, 2, me());
    const Descriptor descriptor(sddl);
    // Without an account, the trusted set is the user running the tests and whatever folderRefusal
    // trusts by itself. The cases show that to be SYSTEM and Administrators, and TrustedInstaller
    // on the way.
    win32::Trusted trusted{win32::currentUser(), std::nullopt};
    if (each.withAccount) trusted.account = win32::sidOfText(serviceSid);
    const std::optional<std::string> refusal =
        win32::folderRefusal(descriptor.descriptor, trusted, each.role);
    if (each.refusal.empty()) {
      EXPECT_EQ(refusal, std::nullopt);
    } else if (!refusal) {
      ADD_FAILURE() << "taken";
    } else {
      // Just the start is compared, because the rest holds an account name that depends on the
      // machine.
      EXPECT_TRUE(refusal->starts_with(each.refusal)) << *refusal;
      EXPECT_EQ(refusal->find('\n'), std::string::npos) << *refusal;
    }
  }
}

TEST(StateAccess, AFolderWithNoAccessListIsRefused) {
  // No list at all (not an empty one, which lets no one in): anyone may do anything.
  SECURITY_DESCRIPTOR descriptor{};
  InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
  // The descriptor built here stores pointers and copies nothing, so this SID must outlive each
  // use of it.
  win32::Sid user = win32::currentUser();
  SetSecurityDescriptorOwner(&descriptor, user.data(), FALSE);
  // TRUE with a null pointer means a list is present but null, which Windows reads as full access
  // for everyone.
  SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE);
  const win32::Trusted trusted{user, std::nullopt};
  // The same refusal in both roles: here even a folder on the way gets no allowance for others'
  // adding.
  for (const win32::FolderRole role : {win32::FolderRole::state, win32::FolderRole::onTheWay})
    EXPECT_EQ(win32::folderRefusal(&descriptor, trusted, role),
              "has no access list, so anyone may write it: choose a directory only you can write");
}

TEST(StateAccess, TheRefusalsNameTheAccountsAndWhatToDo) {
  const win32::Trusted trusted{win32::currentUser(), std::nullopt};
  // Names are looked up and not spelled out, because Windows translates the names of its built-in
  // accounts.
  const std::string user = win32::accountName(trusted.user);
  const std::string anonymous = win32::accountName(win32::sidOfText("S-1-5-7"));
  const std::string everyone = win32::accountName(win32::sidOfText("S-1-1-0"));
  // AN is the SDDL short form of S-1-5-7, the anonymous account looked up above, just as WD below
  // stands for S-1-1-0, Everyone.
  const Descriptor others("O:AND:P(A;;FA;;;AN)");
  EXPECT_EQ(win32::folderRefusal(others.descriptor, trusted, win32::FolderRole::state),
            "belongs to " + anonymous + ", not to SYSTEM, Administrators or " + user +
                ": another user could change what the relay reads");
  // The owner is the user, so the ownership check passes and the refusal must come from the access
  // list.
  const Descriptor open("O:" + me() + "D:P(A;;FA;;;WD)");
  EXPECT_EQ(win32::folderRefusal(open.descriptor, trusted, win32::FolderRole::state),
            "may be written by " + everyone + ": choose a directory only you can write");
  // The same descriptor with a different ending: for the state the advice is to choose another
  // directory, for a folder on the way it is the danger to what that folder holds.
  EXPECT_EQ(win32::folderRefusal(open.descriptor, trusted, win32::FolderRole::onTheWay),
            "may be written by " + everyone + ", who could replace what it holds");
  // With an account set, the line names it between Administrators and the user, so the list of
  // accepted owners matches the ones really accepted.
  win32::Trusted service = trusted;
  service.account = win32::sidOfText(serviceSid);
  const std::string serviceName = win32::accountName(*service.account);
  EXPECT_EQ(win32::folderRefusal(others.descriptor, service, win32::FolderRole::state),
            "belongs to " + anonymous + ", not to SYSTEM, Administrators, " + serviceName + " or " +
                user + ": another user could change what the relay reads");
}

TEST(StateAccess, LinksAreFollowedOnlyWhenSystemsAdministratorsOrTheUsers) {
  // The account is set on purpose: it shows below that an owner good enough for a folder is not
  // good enough for a link.
  const win32::Trusted trusted{win32::currentUser(), win32::sidOfText(serviceSid)};
  for (const std::string& owner : {std::string("SY"), std::string("BA"), me()}) {
    // The list gives Everyone full access and the link is still taken, so for links the owner
    // decides.
    const Descriptor link("O:" + owner + "D:P(A;;FA;;;WD)");
    EXPECT_EQ(win32::linkRefusal(link.descriptor, trusted), std::nullopt) << owner;
  }
  // Not even the service's own account may lay a link for the relay to follow.
  for (const std::string& owner : {std::string("AN"), std::string("BU"), std::string(serviceSid)}) {
    const Descriptor link("O:" + owner + "D:P(A;;FA;;;WD)");
    const std::optional<std::string> refusal = win32::linkRefusal(link.descriptor, trusted);
    ASSERT_TRUE(refusal) << owner;
    // The start and the end of the line are checked. Between them stands the name of the link's
    // owner, which varies with the machine.
    EXPECT_TRUE(refusal->starts_with("is a junction or symbolic link of ")) << *refusal;
    EXPECT_TRUE(refusal->ends_with(", not of SYSTEM, Administrators or " +
                                   win32::accountName(trusted.user) +
                                   ": the relay follows no other user's link"))
        << *refusal;
  }
}

TEST(StateAccess, WhatTheRelayMakesIsForSystemAdministratorsAndItsAccountAlone) {
  // Reads just the access list back as text, so the comparisons below say nothing about an owner.
  const auto sddlOf = [](win32::StateSecurity& security) {
    char* text = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorA(security.descriptor(), SDDL_REVISION_1,
                                                         DACL_SECURITY_INFORMATION, &text, nullptr);
    std::string sddl = text != nullptr ? text : "(none)";
    LocalFree(text);
    return sddl;
  };
  // Without an account the third entry goes to the user running the relay, and the P keeps
  // inherited entries out.
  win32::StateSecurity byHand({win32::currentUser(), std::nullopt});
  EXPECT_EQ(sddlOf(byHand), "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + me() + ")");
  // With an account, that account takes the third entry and the user gets none, so the list still
  // has three.
  win32::StateSecurity forService({win32::currentUser(), win32::sidOfText(serviceSid)});
  EXPECT_EQ(sddlOf(forService),
            std::string("D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;") + serviceSid + ")");
}

// Opening the state directory.

TEST(StateDirectory, MakesWhatIsMissingWithItsOwnAccessList) {
  // Declared before the directory and so destroyed after it: an open state directory is held in
  // place, and the scratch folder could not be removed around it.
  const Scratch scratch;
  const Directory state = openState(scratch / "a\\b\\state");
  EXPECT_EQ(state.path(), scratch / "a\\b\\state");
  // All three levels were missing, so each was made by openState and each must carry the list, not
  // just the last one.
  for (const char* made : {"a", "a\\b", "a\\b\\state"}) {
    SCOPED_TRACE(made);
    // What Wine keeps of the list set: SYSTEM's and the user's full access, no one else's
    // writing.
    const std::string access = accessOf(scratch / made);
    EXPECT_NE(access.find("(A;OICI;FA;;;SY)"), std::string::npos) << access;
    EXPECT_NE(access.find("(A;OICI;FA;;;" + me() + ")"), std::string::npos) << access;
    EXPECT_EQ(access.find(";;;WD)"), access.find("(A;OICI;0x1200a9;;;WD)")) << access;
  }
  state.write("x", "y");
  // Read through a plain Win32 open and not through the Directory, which checks that the bytes
  // reached the path expected.
  EXPECT_EQ(readText(scratch / "a\\b\\state\\x"), "y");
}

TEST(StateDirectory, RefusesWithOneLineAndMakesNothing) {
  struct Case {
    const char* name;
    // Prepares the scratch folder for one case. It runs inside the loop, when that case's own
    // scratch exists.
    std::function<std::string(const Scratch&)> plant;  // gives the --state path
    std::string words;                                 // in the refusal, "S" for the scratch
  };
  const std::vector<Case> cases = {
      {"a state directory Everyone may write",
       [](const Scratch& s) {
         makeFolder(s / "open");
         giveAccess(s / "open", L"D:P(A;OICI;FA;;;WD)");
         return s / "open";
       },
       "--state: S\\open may be written by "},
      {"in a folder Everyone may write",
       [](const Scratch& s) {
         makeFolder(s / "open");
         giveAccess(s / "open", L"D:P(A;OICI;FA;;;WD)");
         return s / "open\\state";
       },
       ", who could replace what it holds"},
      {"a file where a folder should be",
       [](const Scratch& s) {
         writeText(s / "file", "x");
         return s / "file\\state";
       },
       "--state: S\\file is not a directory"},
      {"a file as the state directory",
       [](const Scratch& s) {
         writeText(s / "file", "x");
         return s / "file";
       },
       "--state: S\\file is not a directory"},
      {"a relative path", [](const Scratch&) { return std::string("relative\\state"); },
       "--state 'relative\\\\state' is not an absolute path"},
      {"a character the server's configuration would read",
       [](const Scratch& s) { return s / "a$b"; },
       "holds a character the relay does not take in a path"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    // A fresh folder for each case, because several cases plant the same names, "open" and "file".
    const Scratch scratch;
    const std::string path = each.plant(scratch);
    // Listed after the planting and before the attempt, so a difference later can only come from
    // openState.
    const std::vector<std::string> before = namesIn(scratch.path());
    const std::string line = refusalOf(path);
    std::string words = each.words;
    // Replaces the single letter and keeps the backslash: "S\open" becomes the scratch path
    // followed by "\open". Cases without it, such as the relative path, keep their words as they
    // are.
    if (words.find("S\\") != std::string::npos) words.replace(words.find("S\\"), 1, scratch.path());
    EXPECT_NE(line.find(words), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_EQ(namesIn(scratch.path()), before);
    // The listing above shows the top level alone, so a state folder made inside "open" needs this
    // second look.
    if (exists(scratch / "open")) {
      EXPECT_TRUE(namesIn(scratch / "open").empty());
    }
  }
}

// Z:\ is the machine's own root under Wine: /tmp there is a folder all may write.
TEST(StateDirectory, RefusesAStateInAFolderAllMayWrite) {
  if (!exists("Z:\\tmp")) GTEST_SKIP() << "no Z:\\tmp here";
  const std::string line = refusalOf("Z:\\tmp\\relay-state-test-never-made");
  EXPECT_TRUE(line.starts_with("--state: Z:\\tmp may be written by ")) << line;
  // The refusal has to come before anything is created, or a state directory would be left in a
  // folder open to all.
  EXPECT_FALSE(exists("Z:\\tmp\\relay-state-test-never-made"));
}

// Wine lists the machine's own symbolic links as reparse points: /bin is one on a merged /usr.
TEST(StateDirectory, FollowsALinkOfTheUsersOwnAndWalksOnFromWhereItLeads) {
  // Existence is asked first because the failure value of GetFileAttributesW has every bit set, so
  // a missing Z:\bin would pass the link test.
  if (!exists("Z:\\bin") || (GetFileAttributesW(L"Z:\\bin") & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
    GTEST_SKIP() << "Z:\\bin is no link here";
  StateOptions options;
  // Nothing may be made here, since the path lies in the machine's own root and not in a scratch
  // folder.
  options.create = false;
  EXPECT_EQ(openState("Z:\\bin", options).path(), "Z:\\usr\\bin");
  // The steps down and back up cancel out, so the path comes to bin once more and the result is
  // the folder the link leads to, not the link's own name.
  EXPECT_EQ(openState("Z:\\bin\\..\\lib\\..\\bin", options).path(), "Z:\\usr\\bin");
}

TEST(StateDirectory, MissingAndNotToBeMadeIsStateMissing) {
  const Scratch scratch;
  StateOptions options;
  options.create = false;
  options.option = "--archive";
  // The second path lacks two levels, yet the message names the whole path asked for and not the
  // first level missing.
  for (const std::string& path : {scratch / "missing", scratch / "missing\\deeper"}) {
    SCOPED_TRACE(path);
    try {
      openState(path, options);
      ADD_FAILURE() << "opened";
    } catch (const StateMissing& missing) {
      EXPECT_EQ(std::string(missing.what()), "--archive: " + path + " does not exist");
    }
  }
  EXPECT_TRUE(namesIn(scratch.path()).empty());
}

TEST(StateDirectory, TakesDotsAndTheServicesAccount) {
  const Scratch scratch;
  makeFolder(scratch / "real");
  // The dot, the pair x\.. and the trailing backslash all drop out, giving real\state. No folder
  // named x was made beforehand, so the path may go through a name that does not exist.
  EXPECT_EQ(openState(scratch / "real\\.\\x\\..\\state\\").path(), scratch / "real\\state");
  StateOptions options;
  options.account = "no-such-account-here";
  // An account that cannot be looked up is an error of its own, even though this directory was
  // opened just before without one.
  EXPECT_EQ(refusalOf(scratch / "real\\state", options),
            "--state: there is no account no-such-account-here for the state directory");
}

TEST(StateDirectory, IsKeptInPlaceWhileOpen) {
  const Scratch scratch;
  {
    const Directory state = openState(scratch / "state");
    // An open Directory keeps its folder from being renamed, so the path checked at opening goes
    // on leading to the same folder.
    EXPECT_FALSE(
        MoveFileExW(longPath(scratch / "state").c_str(), longPath(scratch / "moved").c_str(), 0));
    EXPECT_TRUE(exists(scratch / "state"));
  }
  // The same move succeeds once the block has ended, which shows that the open Directory alone
  // stood in its way.
  EXPECT_TRUE(
      MoveFileExW(longPath(scratch / "state").c_str(), longPath(scratch / "moved").c_str(), 0));
}

// Files in the state directory.

class StateFiles : public ::testing::Test {
 protected:
  // Must stay the first member: state is opened inside it, and members are destroyed in reverse
  // order, so the directory closes before its folder is removed. Each test gets its own pair.
  Scratch scratch;
  Directory state = openState(scratch / "state");
  // The full path of a name in the state directory, for looking at a file or planting one past the
  // Directory's own methods.
  std::string at(const std::string& name) const { return scratch / ("state\\" + name); }
};

TEST_F(StateFiles, WritesWholeAndReadsBack) {
  state.write("status.json", "{}", 0640);
  EXPECT_EQ(readText(at("status.json")), "{}");
  state.write("status.json", "{\"a\":1}");
  EXPECT_EQ(state.read("status.json", 100), "{\"a\":1}");
  // The limit is inclusive. The text {"a":1} is 7 bytes, so a limit of 7 reads it whole and a
  // limit of 6 refuses it without giving a shortened text.
  EXPECT_EQ(state.read("status.json", 7), "{\"a\":1}");
  try {
    state.read("status.json", 6);
    ADD_FAILURE() << "read past the limit";
  } catch (const StateError& error) {
    EXPECT_EQ(std::string(error.what()), at("status.json") + " is larger than 6 bytes");
  }
  // A missing file is no error but an empty optional, which keeps it apart from the empty file
  // read below.
  EXPECT_EQ(state.read("missing.json", 100), std::nullopt);
  state.write("empty", "");
  EXPECT_EQ(state.read("empty", 0), "");
  // 3 << 20 is 3,145,728 bytes, enough to show that a long text is written and read back whole.
  const std::string large(3 << 20, 'x');
  state.write("large", large);
  EXPECT_EQ(state.read("large", large.size()), large);
  // The names come back sorted, not in the order written, and no temporary file is among them.
  EXPECT_EQ(state.names(), (std::vector<std::string>{"empty", "large", "status.json"}));
}

TEST_F(StateFiles, WritesInPiecesAndGivesUpWhatIsNotCommitted) {
  state.write("page.html", "old");
  {
    Directory::NewFile file = state.create("page.html");
    file.append("never ");
    file.append("seen");
    // The move hands over the unfinished file. Two names are still there, the old page and one
    // temporary, so moving neither dropped nor doubled it.
    Directory::NewFile moved = std::move(file);
    EXPECT_EQ(state.names().size(), 2u);
  }
  // Leaving the block without a commit removed the temporary and left the old page alone.
  EXPECT_EQ(state.names(), std::vector<std::string>{"page.html"});
  EXPECT_EQ(readText(at("page.html")), "old");
  Directory::NewFile file = state.create("page.html");
  file.append("new ");
  file.append("page");
  // Until the commit the appended pieces lie under another name, so a reader sees the whole old
  // page and never half of the new one.
  EXPECT_EQ(readText(at("page.html")), "old");
  file.commit(0644);
  EXPECT_EQ(readText(at("page.html")), "new page");
  EXPECT_EQ(state.names(), std::vector<std::string>{"page.html"});
}

TEST_F(StateFiles, AReaderOfTheOldFileKeepsItWhileTheNewOneTakesItsPlace) {
  state.write("status.html", "old");
  // As the server reads: shared for reading, writing and deleting.
  const HANDLE reader = CreateFileW(longPath(at("status.html")).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  // Either outcome is allowed. This records which one happened, so that the last check runs only
  // where the file was replaced.
  bool replaced = true;
  try {
    state.write("status.html", "new");
  } catch (const WriteFailed& failed) {
    // Without Windows 10's POSIX semantics for a rename, a file open anywhere is not replaced:
    // the write fails whole, as any other.
    replaced = false;
    EXPECT_TRUE(std::string(failed.what()).starts_with(at("status.html") + ": ")) << failed.what();
  }
  char buffer[8] = {};
  DWORD got = 0;
  ReadFile(reader, buffer, sizeof buffer, &got, nullptr);
  // The handle was opened before the write and belongs to the old file, so it must give the old
  // text whether or not the name now leads to a new one.
  EXPECT_EQ(std::string(buffer, got), "old");
  CloseHandle(reader);
  // Holds after a replacement and after a failed write alike: no temporary may be left.
  EXPECT_EQ(state.names(), std::vector<std::string>{"status.html"});
  // The skip comes after the checks that hold on every system, so those still count here.
  if (!replaced) GTEST_SKIP() << "this system replaces no file a reader holds open (Wine does not)";
  EXPECT_EQ(state.read("status.html", 10), "new");
}

TEST_F(StateFiles, AFailedWriteNamesTheFileKeepsTheOldOneAndLeavesNoTemporary) {
  state.write("kept.html", "old page");
  // Opened by another without sharing for deleting: the new file cannot be moved over it.
  const HANDLE holder = CreateFileW(longPath(at("kept.html")).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  try {
    state.write("kept.html", "new page");
    ADD_FAILURE() << "written over a file held open";
  } catch (const WriteFailed& failed) {
    EXPECT_TRUE(std::string(failed.what()).starts_with(at("kept.html") + ": ")) << failed.what();
    // The system's error number travels with the exception, so a caller can act on the cause
    // without reading the text.
    EXPECT_NE(failed.systemCode, 0);
  }
  CloseHandle(holder);
  EXPECT_EQ(state.read("kept.html", 100), "old page");
  EXPECT_EQ(state.names(), std::vector<std::string>{"kept.html"});

  // A folder under the target name does not stop the create or the append. It is the commit that
  // fails, since a file cannot take a folder's place.
  makeFolder(at("status.html"));
  Directory::NewFile file = state.create("status.html");
  file.append("page");
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      file.commit();
      ADD_FAILURE() << "written over a folder";
    } catch (const WriteFailed& failed) {
      // Once failed, the file is given up: the same line again.
      EXPECT_EQ(std::string(failed.what()),
                at("status.html") + ": " + win32::systemWords(ERROR_ACCESS_DENIED));
      EXPECT_EQ(failed.systemCode, static_cast<int>(ERROR_ACCESS_DENIED));
    }
  }
  // The temporary is gone although the NewFile object still exists, so it is the failed commit
  // that removes it and not the destructor.
  EXPECT_EQ(state.names(), (std::vector<std::string>{"kept.html", "status.html"}));
}

TEST_F(StateFiles, ReadsAndAppendsNoFolderNorAFileOfOtherNames) {
  makeFolder(at("folder"));
  writeText(scratch / "victim", "precious\n");
  // Gives the victim, which lies outside the state directory, a second name inside it. Writing
  // through that name would change the file outside.
  ASSERT_TRUE(CreateHardLinkW(longPath(at("hardlink")).c_str(),
                              longPath(scratch / "victim").c_str(), nullptr));
  for (const std::string name : {"folder", "hardlink"}) {
    SCOPED_TRACE(name);
    // Reading, appending and both ways of opening a lock must refuse with the same line. A lock
    // counts because opening one is also a way to a file by its name.
    const std::vector<std::function<void()>> uses = {
        [&] { state.read(name, 100); },
        [&] { closeHandle(state.openAppend(name)); },
        [&] { FileLock lock(state, name); },
        [&] { FileLock lock(state, name, false); },
    };
    for (const auto& use : uses) {
      try {
        use();
        ADD_FAILURE() << "used";
      } catch (const StateError& error) {
        EXPECT_EQ(std::string(error.what()),
                  at(name) + " is not a plain file of the relay's (remove it)");
      }
    }
  }
  // Writing replaces the name, never what it names.
  state.write("hardlink", "ours");
  // The write puts a new file under the name, so the victim keeps its text. The name then leads to
  // a file with no other name, and reading it works again.
  EXPECT_EQ(readText(scratch / "victim"), "precious\n");
  EXPECT_EQ(state.read("hardlink", 100), "ours");
}

// Wine lists the machine's own links to folders as reparse points (a link to a file it shows as
// the file): in its Z:\, the machine's /, bin is one on a merged /usr.
TEST(StateLinks, UsesNoLinkInTheStateDirectoryAsAFileOrAFolder) {
  if ((GetFileAttributesW(L"Z:\\bin") & FILE_ATTRIBUTE_REPARSE_POINT) == 0 ||
      GetFileAttributesW(L"Z:\\bin") == INVALID_FILE_ATTRIBUTES)
    GTEST_SKIP() << "Z:\\bin is no link here";
  // The whole root is opened as if it were the state directory, because its bin is a link Wine
  // shows and the test cannot lay one itself.
  StateOptions options;
  options.create = false;
  const Directory root = openState("Z:\\", options);
  const std::vector<std::function<void()>> uses = {
      [&] { root.read("bin", 1 << 20); },
      [&] { closeHandle(root.openAppend("bin")); },
      [&] { FileLock lock(root, "bin", false); },
  };
  for (const auto& use : uses) {
    try {
      use();
      ADD_FAILURE() << "used through a link";
    } catch (const StateError& error) {
      EXPECT_EQ(std::string(error.what()),
                "Z:\\bin is a symbolic link or junction: the relay writes no file through one "
                "(remove it)");
    }
  }
  // Entering a folder has its own wording, since it is refused as a directory and not as a file to
  // be written.
  try {
    root.subdirectory("bin");
    ADD_FAILURE() << "entered through a link";
  } catch (const StateError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Z:\\bin is not a directory of the relay's (a symbolic link or junction)");
  }
  // An entry describes the link and not its target: although bin leads to a folder, neither
  // directory nor regular is set.
  EXPECT_TRUE(root.entry("bin")->link);
  EXPECT_FALSE(root.entry("bin")->directory);
  EXPECT_FALSE(root.entry("bin")->regular);
}

TEST_F(StateFiles, TellsEntriesRemovesRenamesAndSweepsTemporaries) {
  state.write("a", "12345");
  makeFolder(at("folder"));
  // A snapshot taken before the rewrite below, kept so that the two identities can be compared.
  const auto file = state.entry("a");
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->regular);
  EXPECT_EQ(file->size, 5u);
  EXPECT_NE(file->inode, 0u);
  // 1.6 billion seconds as nanoseconds is 1.6e18, a time in 2020 counted from 1970. A raw Windows
  // file time, about 1.3e17 steps of 100 ns from 1601, would fall below it, so a forgotten
  // conversion shows.
  EXPECT_GT(file->modifiedNs, std::int64_t{1'600'000'000} * 1'000'000'000);
  EXPECT_TRUE(state.entry("folder")->directory);
  EXPECT_FALSE(state.entry("folder")->regular);
  EXPECT_EQ(state.entry("none"), std::nullopt);
  state.write("a", "67890");
  // A write puts a new file in place of the old one, so the identity changes even though name and
  // size stay the same.
  EXPECT_NE(state.entry("a")->inode, file->inode);

  state.rename("a", "b");
  EXPECT_EQ(state.read("b", 10), "67890");
  state.write("c", "other");
  // Renaming onto a name in use replaces that file, as the next read shows.
  state.rename("c", "b");
  EXPECT_EQ(state.read("b", 10), "other");
  EXPECT_TRUE(state.remove("b"));
  // Removing what is not there answers false and does not throw, whereas renaming a missing file
  // or removing a folder throws WriteFailed.
  EXPECT_FALSE(state.remove("b"));
  EXPECT_THROW(state.rename("b", "c"), WriteFailed);
  EXPECT_THROW(state.remove("folder"), WriteFailed);

  // Of these names just the first is swept. ".kept" lacks the ending and "kept.new" lacks the
  // leading dot, so neither may be taken for a temporary.
  for (const char* name : {".status.html.0a1b2c3d4e5f.new", ".kept", "kept.new"})
    writeText(at(name), "");
  state.removeStaleTemporaries();
  EXPECT_EQ(state.names(), (std::vector<std::string>{".kept", "folder", "kept.new"}));
}

TEST_F(StateFiles, RefusesWhatIsNotOneName) {
  // Besides separators, streams and wildcards, the list holds names Windows itself would alter or
  // redirect: it drops a trailing dot or space, and it takes nul, con, com1 and lpt9 for devices
  // in any case, even with an extension.
  for (const std::string& name : std::vector<std::string>{
           "",        ".",    "..",   "a/b",      "a\\b", "..\\escape",          "a:stream",  "a*",
           "a?",      "a\"b", "a<b",  "a>b",      "a|b",  "trailing.",           "trailing ", "nul",
           "NUL.txt", "con",  "com1", "lpt9.log", "a\tb", std::string("a\0b", 3)}) {
    SCOPED_TRACE(name);
    // Each method that takes a name has to check it for itself, so five of them are tried with
    // every name.
    EXPECT_THROW(state.write(name, "x"), StateError);
    EXPECT_THROW(state.read(name, 10), StateError);
    EXPECT_THROW(state.subdirectory(name), StateError);
    EXPECT_THROW(state.entry(name), StateError);
    EXPECT_THROW(state.remove(name), StateError);
  }
  // Had "..\escape" been followed, the file would lie beside the state directory, in the scratch
  // folder.
  EXPECT_FALSE(exists(scratch / "escape"));
  EXPECT_TRUE(state.names().empty());
  // Names that only look like a device's are names.
  state.write("console.log", "x");
  // The device names end at one digit, so com10 is an ordinary name although it begins with com1.
  state.write("com10", "x");
  EXPECT_EQ(state.names(), (std::vector<std::string>{"com10", "console.log"}));
}

TEST_F(StateFiles, SubdirectoriesAreMadeAndChecked) {
  const Directory www = state.subdirectory("www", 0711);
  www.write("index.html", "page");
  EXPECT_EQ(readText(at("www\\index.html")), "page");
  EXPECT_EQ(www.path(), at("www"));
  // Opened a second time while the first is still open: an existing subdirectory is taken as it
  // is, and the two openings do not shut each other out.
  EXPECT_EQ(state.subdirectory("www").path(), at("www"));
  // Made inside the state directory, it has the state's access list.
  const std::string access = accessOf(at("www"));
  EXPECT_NE(access.find("(A;OICI;FA;;;" + me() + ")"), std::string::npos) << access;

  writeText(at("file"), "");
  // A folder planted past the Directory and opened to Everyone. It lies inside a sound state
  // directory and must be refused all the same, so subdirectories are judged on their own access.
  makeFolder(at("open"));
  giveAccess(at("open"), L"D:P(A;OICI;FA;;;WD)");
  struct Case {
    std::string name, line;  // the line's start
  };
  const std::vector<Case> cases = {
      {"file", at("file") + " is not a directory of the relay's (a file)"},
      {"open", at("open") + " may be written by "},
  };
  for (const Case& each : cases) {
    try {
      state.subdirectory(each.name);
      ADD_FAILURE() << each.name << " taken";
    } catch (const StateError& error) {
      EXPECT_TRUE(std::string(error.what()).starts_with(each.line)) << error.what();
    }
  }
}

// What the log needs of an open file.

TEST_F(StateFiles, TheLogsFileIsWrittenAtItsEndCutBackAndMadeStandardError) {
  const NativeHandle log = state.openAppend("relay.log");
  EXPECT_TRUE(writeWhole(log, "first\n"));
  // Something else wrote there meanwhile: the next line still goes to the end.
  writeText(at("other"), "");
  // A second, independent open of the log, as another process would have it. That it succeeds also
  // shows that the relay's handle shares the file for writing.
  const HANDLE other =
      CreateFileW(longPath(at("relay.log")).c_str(), FILE_APPEND_DATA,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(other, "else\n", 5, &written, nullptr);
  CloseHandle(other);
  // "first\n" is 6 bytes, so a handle that kept its own position would write at 6 and destroy
  // "else\n". The text below shows that it did not.
  EXPECT_TRUE(writeWhole(log, "second\n"));
  EXPECT_EQ(readText(at("relay.log")), "first\nelse\nsecond\n");
  // 6 + 5 + 7 bytes: the three lines together, including the one written through the other handle.
  EXPECT_EQ(handleSize(log), 18u);
  // Cuts back to the 6 bytes of "first\n". The next line then follows directly, with no gap of
  // zeros up to the old end.
  EXPECT_TRUE(truncateHandle(log, 6));
  EXPECT_TRUE(writeWhole(log, "third\n"));
  EXPECT_EQ(readText(at("relay.log")), "first\nthird\n");

  EXPECT_FALSE(standardErrorIs(log));
  HANDLE saved = nullptr;
  // A duplicate keeps the original standard error open while the log stands in for it, so that it
  // can be put back.
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_ERROR_HANDLE),
                              GetCurrentProcess(), &saved, 0, FALSE, DUPLICATE_SAME_ACCESS));
  ASSERT_TRUE(pointStandardErrorAt(log));
  EXPECT_TRUE(standardErrorIs(log));
  std::fputs("to standard error\n", stderr);
  // Flushed so that this line is in the file before the next one, which does not go through the C
  // stream.
  std::fflush(stderr);
  // The number 2 is taken as standard error here, not as a handle, so the text ends up in the log.
  EXPECT_TRUE(writeWhole(2, "by its number\n"));
  // Put back before the duplicate is closed and before the last checks, so that failure messages
  // written there do not land in the log.
  pointStandardErrorAt(reinterpret_cast<NativeHandle>(saved));
  CloseHandle(saved);
  EXPECT_FALSE(standardErrorIs(log));
  EXPECT_EQ(readText(at("relay.log")), "first\nthird\nto standard error\nby its number\n");
  closeHandle(log);

  // With no valid handle these functions report through their return value, false or an empty
  // optional, and do not throw.
  EXPECT_FALSE(writeWhole(-1, "x"));
  EXPECT_EQ(handleSize(-1), std::nullopt);
  EXPECT_FALSE(truncateHandle(-1, 0));
  EXPECT_FALSE(standardErrorIs(-1));
  EXPECT_FALSE(pointStandardErrorAt(-1));
}

// The lock.

// What another process sees of the lock: this program, run as a child.
std::string childSays(const std::vector<std::string>& arguments,
                      std::optional<NativeHandle> input = std::nullopt) {
  ChildRun run;
  // This first argument sends main to playChild and keeps the child from running the tests.
  run.arguments = {"--child"};
  run.arguments.insert(run.arguments.end(), arguments.begin(), arguments.end());
  run.inputFile = input;
  // Without a handle the child gets empty input, so it cannot wait for something to read.
  if (!input) run.input = std::string_view();
  // Bounds the test if a child hangs, for instance while waiting for a lock.
  run.deadline = std::chrono::seconds(60);
  std::string said;
  const ChildEnd end = runChild(run, [&](std::string_view bytes) {
    said += bytes;
    return true;
  });
  // A child that times out or ends with a code other than 0 has that added to its words, so the
  // caller's comparison fails and shows the reason.
  if (end.how != ChildEnd::How::exited || end.code != 0)
    said += "(" + childEndText(end, run.deadline) + ")";
  return said;
}

TEST_F(StateFiles, OneHolderOfTheLockAtATime) {
  FileLock first(state, "relay.lock");
  // A second open of the same file in this process, with false so that it may not create it. The
  // two compete for the lock as separate processes would.
  FileLock second(state, "relay.lock", false);
  EXPECT_FALSE(first.heldElsewhere());
  EXPECT_TRUE(first.tryExclusive());
  EXPECT_TRUE(first.tryExclusive());  // its own, taken again
  EXPECT_FALSE(second.tryExclusive());
  EXPECT_TRUE(second.heldElsewhere());
  // The holder does not see its own lock as held elsewhere, though another try on the file would
  // fail.
  EXPECT_FALSE(first.heldElsewhere());
  EXPECT_EQ(childSays({"lock", state.path()}), "held elsewhere");
  first.unlock();
  EXPECT_EQ(childSays({"lock", state.path()}), "taken");
  // Comes back without waiting: first has let go, and the child's lock ended when it exited.
  second.waitExclusive();
  EXPECT_TRUE(first.heldElsewhere());
  // The lock goes along with the move and is not released on the way, as both this process and a
  // child then see.
  FileLock moved = std::move(second);
  EXPECT_TRUE(first.heldElsewhere());
  EXPECT_EQ(childSays({"lock", state.path()}), "held elsewhere");
}

TEST_F(StateFiles, TheLockMissingAndNotToBeMade) {
  try {
    FileLock lock(state, "relay.lock", false);
    ADD_FAILURE() << "opened";
  } catch (const StateMissing& missing) {
    EXPECT_EQ(std::string(missing.what()), at("relay.lock") + " does not exist");
  }
  // An open that may not create must also leave nothing behind when it fails.
  EXPECT_FALSE(exists(at("relay.lock")));
}

TEST_F(StateFiles, TheLockIsHandedToAChildThatTakesItOnceTheParentLetsGo) {
  FileLock lock(state, "relay.lock");
  ASSERT_TRUE(lock.tryExclusive());
  // Inheriting the handle gives the child the same open file but not the lock, which Windows ties
  // to the process that took it. The child must therefore take its own.
  const NativeHandle handed = lock.inheritableHandle();
  DWORD flags = 0;
  GetHandleInformation(reinterpret_cast<HANDLE>(handed), &flags);
  EXPECT_NE(flags & HANDLE_FLAG_INHERIT, 0u);
  // The parent lets go once the child runs; the child then holds it through the same file.
  std::thread parent([&] {
    // The pause gives the child time to start and find the lock still held. It runs in a thread
    // because childSays returns only once the child has ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    lock.unlock();
  });
  EXPECT_EQ(childSays({"adopt"}, handed), "adopted; a second open sees it held");
  // The thread uses lock by reference, so it must be finished before this test goes on with the
  // lock.
  parent.join();
  // The child's lock ended with it.
  EXPECT_TRUE(lock.tryExclusive());
  // Neither -1 nor 0 is a handle to a file, and both must be refused with an exception.
  EXPECT_THROW(FileLock::adopt(-1), StateError);
  EXPECT_THROW(FileLock::adopt(0), StateError);
}

TEST_F(StateFiles, AHandedLockHeldByAnotherIsRefused) {
  FileLock holder(state, "relay.lock");
  ASSERT_TRUE(holder.tryExclusive());
  // A separate open of the lock file, and not the holder's handle passed on. The lock therefore
  // stays in the holder's hands and adopting must fail.
  const HANDLE stranger = CreateFileW(
      longPath(at("relay.lock")).c_str(), GENERIC_READ | GENERIC_WRITE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(stranger, INVALID_HANDLE_VALUE);
  try {
    FileLock::adopt(reinterpret_cast<NativeHandle>(stranger));
    ADD_FAILURE() << "adopted";
  } catch (const StateError& error) {
    // The test ends although the holder never lets go, so adopt gives up after all and does not
    // wait without end.
    EXPECT_TRUE(std::string(error.what()).ends_with(") is held by another process"))
        << error.what();
  }
}

// The other process's parts.
int playChild(const std::vector<std::string>& arguments) {
  // Writes straight to the output handle, without a buffer or a newline, since childSays compares
  // the exact text.
  const auto say = [](const std::string& text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
              &written, nullptr);
  };
  try {
    if (arguments.size() == 2 && arguments[0] == "lock") {
      StateOptions options;
      // The parent has already opened the directory. If it cannot be found, this part must fail
      // and not make one of its own.
      options.create = false;
      const Directory state = openState(arguments[1], options);
      FileLock lock(state, "relay.lock");
      // The lock lasts until this block returns, so a "taken" child has let go by the time the
      // parent has its answer.
      say(lock.tryExclusive() ? "taken" : "held elsewhere");
      return 0;
    }
    if (arguments.size() == 1 && arguments[0] == "adopt") {
      // The parent passes the lock file as this process's standard input. The object must live to
      // the end of the block, or the second open below would find the lock free.
      FileLock lock =
          FileLock::adopt(reinterpret_cast<NativeHandle>(GetStdHandle(STD_INPUT_HANDLE)));
      say("adopted");
      // Another open of the same file, in this very process, finds it taken.
      wchar_t path[MAX_PATH + 1];
      const DWORD length =
          GetFinalPathNameByHandleW(GetStdHandle(STD_INPUT_HANDLE), path, MAX_PATH + 1, 0);
      const HANDLE other = CreateFileW(std::wstring(path, length).c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
      // All zero, so the range tried is the one byte at offset 0. Failing at once in place of
      // waiting is what turns a held lock into an answer.
      OVERLAPPED at{};
      const bool free =
          LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at);
      say(free ? "; a second open took it too" : "; a second open sees it held");
      CloseHandle(other);
      return 0;
    }
  } catch (const std::exception& error) {
    // The message goes to the output and the code 1 to childSays, so the parent's comparison shows
    // both.
    say(std::string("threw: ") + error.what());
    return 1;
  }
  say("no such part");
  return 2;
}

}  // namespace
}  // namespace quillon::relay

int main(int argc, char** argv) {
  // The child's part takes its words from here, while argv is left for GoogleTest, which removes
  // its own flags from it.
  const std::vector<std::string> arguments = quillon::relay::win32::programArguments();
  // Must come before the tests are set up: a child that went on would run the whole suite and
  // start children of its own.
  if (!arguments.empty() && arguments.front() == "--child") {
    return quillon::relay::playChild({arguments.begin() + 1, arguments.end()});
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
