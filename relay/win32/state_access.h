#pragma once
// Who may own and change what the relay uses on Windows: SYSTEM, Administrators, the user
// running the relay and the service's account. A folder of the state's path, the state
// directory itself and a junction or symbolic link on the way are judged by their security
// descriptors (owner and access list) here, apart from the file system, so the rules can be
// tried on descriptors of any shape.

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace quillon::relay::win32 {

using Sid = std::vector<unsigned char>;  // a SID's bytes

Sid sidOfText(const char* text);  // "S-1-5-18"; empty when it is no SID
std::string sidText(const Sid& sid);
// "NT AUTHORITY\SYSTEM", or the SID's text when no name is known.
std::string accountName(const Sid& sid);
Sid currentUser();
// The account of that name ("NT SERVICE\calendar-relay"), or nothing.
std::optional<Sid> accountNamed(const std::string& name);

// The account the relay's service runs as on this system: its own virtual account where the
// system has virtual accounts (such an account is known by its name only once its service is
// registered; a system that has them knows its installer's), else LocalService. The
// service's state directory trusts it beside SYSTEM, Administrators and the user.
inline constexpr char serviceAccount[] = "NT SERVICE\\calendar-relay";
inline constexpr char fallbackAccount[] = "NT AUTHORITY\\LocalService";
std::string serviceAccountName();

struct Trusted {
  Sid user;                    // the process's own
  std::optional<Sid> account;  // the service's, when the state is given to it
};

// What the folder is to the state directory: one on the way (where others may add their own
// folders, as Users may in C:\ProgramData, but may not remove or replace what is there), or the
// state directory (or one of its subdirectories), where no one else may write at all.
enum class FolderRole { onTheWay, state };

// Why the folder with this descriptor may not be used, as the end of the refusal's line
// ("belongs to X, not to ...", "may be written by Everyone: ..."), or nothing when it may.
std::optional<std::string> folderRefusal(PSECURITY_DESCRIPTOR descriptor, const Trusted& trusted,
                                         FolderRole role);

// Why a junction or symbolic link with this descriptor is not followed (another user's), or
// nothing when it belongs to SYSTEM, Administrators or the user running the relay.
std::optional<std::string> linkRefusal(PSECURITY_DESCRIPTOR descriptor, const Trusted& trusted);

// The access list the relay gives a state directory it makes: SYSTEM, Administrators and the
// service's account (or, run by hand, the user) alone, inherited by all it holds, and no
// entry inherited from the folder above.
class StateSecurity {
 public:
  explicit StateSecurity(const Trusted& trusted);
  StateSecurity(const StateSecurity&) = delete;
  StateSecurity& operator=(const StateSecurity&) = delete;
  PSECURITY_DESCRIPTOR descriptor() { return &descriptor_; }
  PACL acl() { return reinterpret_cast<PACL>(acl_.data()); }

 private:
  std::vector<Sid> sids_;
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
};

// Fills in the owner and the access list of the open file or folder; false when the system
// refused (the code in GetLastError()).
class SecurityOf {
 public:
  explicit SecurityOf(HANDLE handle);
  SecurityOf(const SecurityOf&) = delete;
  SecurityOf& operator=(const SecurityOf&) = delete;
  ~SecurityOf();
  bool read() const { return descriptor_ != nullptr; }
  DWORD error() const { return error_; }
  PSECURITY_DESCRIPTOR descriptor() const { return descriptor_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  DWORD error_ = 0;
};

}  // namespace quillon::relay::win32
