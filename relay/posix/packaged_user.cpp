#include "relay/posix/packaged_user.h"

#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "relay/relay_errors.h"

namespace quillon::relay {

namespace {

std::optional<SystemUser> userNamed(std::string_view name) {
  const std::string wanted(name);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwnam_r(wanted.c_str(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr) return std::nullopt;
  return SystemUser{found->pw_uid, found->pw_gid, found->pw_name, found->pw_dir};
}

// The highest capability this kernel knows.
int lastCapability() {
  std::ifstream file("/proc/sys/kernel/cap_last_cap");
  int last = CAP_LAST_CAP;
  if (file >> last && last >= 0 && last < 64) return last;
  return CAP_LAST_CAP;
}

[[noreturn]] void refused(const SystemUser& user, int error) {
  throw Failure("cannot act as " + user.name + ": " + std::strerror(error));
}

// Permitted, effective and inheritable become just `bits` (the capabilities of the first 32,
// which CAP_NET_BIND_SERVICE is among).
bool setCapabilities(std::uint32_t bits) {
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  header.pid = 0;
  __user_cap_data_struct data[2]{};
  data[0].permitted = data[0].effective = data[0].inheritable = bits;
  return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

std::optional<SystemUser> systemUser() {
  std::optional<SystemUser> user = userNamed(packagedUserName);
  if (!user || user->uid == 0) return std::nullopt;
  return user;
}

bool isSystemUser() {
  const std::optional<SystemUser> user = systemUser();
  return user && ::geteuid() == user->uid;
}

std::optional<SystemUser> ownerToBecome(const std::string& statePath) {
  if (::geteuid() != 0) return std::nullopt;
  std::optional<SystemUser> user = systemUser();
  if (!user) return std::nullopt;
  char* resolved = ::realpath(statePath.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  struct stat info {};
  const bool found = ::stat(resolved, &info) == 0;
  std::free(resolved);
  if (!found || info.st_uid != user->uid) return std::nullopt;
  return user;
}

void becomeUser(const SystemUser& user, bool keepPortRight) {
  if (keepPortRight) {
    // The bounding set can only shrink while this process still has CAP_SETPCAP, so before the
    // switch; what is dropped here no program this process runs can ever gain.
    const int last = lastCapability();
    for (int capability = 0; capability <= last; ++capability) {
      if (capability == CAP_NET_BIND_SERVICE) continue;
      if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0 && errno != EINVAL) {
        refused(user, errno);
      }
    }
    // The permitted set survives the change of user only with this flag.
    if (::prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) refused(user, errno);
  }
  if (::initgroups(user.name.c_str(), user.gid) != 0) refused(user, errno);
  if (::setresgid(user.gid, user.gid, user.gid) != 0) refused(user, errno);
  if (::setresuid(user.uid, user.uid, user.uid) != 0) refused(user, errno);
  if (keepPortRight) {
    constexpr std::uint32_t portRight = std::uint32_t{1} << CAP_NET_BIND_SERVICE;
    if (!setCapabilities(portRight)) refused(user, errno);
    // Ambient, so the right passes to nginx, which is no program with file capabilities.
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 ||
        ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_NET_BIND_SERVICE, 0, 0) != 0) {
      refused(user, errno);
    }
    ::prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0);
  }
  ::setenv("HOME", user.home.c_str(), 1);
  ::setenv("USER", user.name.c_str(), 1);
  ::setenv("LOGNAME", user.name.c_str(), 1);
}

}  // namespace quillon::relay
