#pragma once
// The packaged relay's own system user. The Debian package runs the relay as the system user
// calendar-relay, which owns the state directory /var/lib/calendar-relay. Root's commands on a
// state directory of that user's run as that user: root never writes into a directory another
// user controls, nor signals the processes that user's files name. A relay root starts there
// runs as that user too, with nothing of root's but the right to bind port 80.

#include <optional>
#include <string>
#include <string_view>

namespace quillon::relay {

inline constexpr std::string_view packagedUserName = "calendar-relay";
inline constexpr std::string_view packagedStatePath = "/var/lib/calendar-relay";

struct SystemUser {
  unsigned uid = 0, gid = 0;
  std::string name, home;
};

// The relay's system user, or nothing where no package made one (or it is root).
std::optional<SystemUser> systemUser();
// Whether this process runs as it.
bool isSystemUser();
// The system user, when root works on a state directory that belongs to it; else nothing.
std::optional<SystemUser> ownerToBecome(const std::string& statePath);

// Switches this process to the user for good: its groups, its group, then the user, and HOME,
// USER and LOGNAME. With `keepPortRight`, CAP_NET_BIND_SERVICE stays (permitted, effective,
// inheritable and ambient, so the server it starts may bind port 80 too) and every other
// capability goes, the bounding set included. Failure when the system refuses.
void becomeUser(const SystemUser& user, bool keepPortRight);

}  // namespace quillon::relay
