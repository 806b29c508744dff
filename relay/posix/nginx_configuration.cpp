// nginx's configuration: a template kept in the program, filled in for one state directory.

#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "relay/posix/loopback_port.h"
#include "relay/posix/nginx_server.h"
#include "relay/relay_errors.h"

namespace quillon::relay {

namespace {

// @NAME@ is filled in by nginxConfiguration; every other byte stands as it is.
constexpr std::string_view configurationTemplate =
    R"conf(# The calendar relay's nginx: on loopback port 80 it serves the files the relay published in
# @WWW@, as static files with their length. Written by calendar-relay, which runs this nginx
# as its child and checks every calendar before it publishes it; "calendar-relay config"
# prints it.
#
#   /ffcal_week_this.xml   the calendar, or 503 with the reason in one line while there is
#                          no calendar the relay may serve
#   /                      the relay's status page, and /week.svg its picture of the week
#   anything else          404
@USER@
worker_processes 1;
@RLIMIT@
# In the foreground, the relay's child: the relay records its master and workers and ends them.
daemon off;
master_process on;
pid "@STATE@/nginx.pid";
# To the relay, which reads it through a pipe into its own bounded log.
error_log stderr warn;

events {
  worker_connections @CONNECTIONS@;
  multi_accept on;
}

http {
  server_tokens off;
  default_type application/octet-stream;
  sendfile on;
  # Files are opened anew for every request: a calendar renamed into place is served at once.
  open_file_cache off;
  # A file reached through a symbolic link below the served directory is never served.
  disable_symlinks on from=$document_root;
  # Idle and slow clients give their connection back soon.
  client_header_timeout 10s;
  client_body_timeout 10s;
  send_timeout 10s;
  keepalive_timeout 10s;
  reset_timedout_connection on;
  client_max_body_size 1k;
  client_body_temp_path "@STATE@/nginx-temp/body";
  proxy_temp_path "@STATE@/nginx-temp/proxy";
  fastcgi_temp_path "@STATE@/nginx-temp/fastcgi";
  uwsgi_temp_path "@STATE@/nginx-temp/uwsgi";
  scgi_temp_path "@STATE@/nginx-temp/scgi";

  # Thousands of terminals ask every few seconds: their requests are no event of the relay's,
  # nor is what a client gets wrong (a POST, a bad request); a file that is refused is.
  access_log off;
  error_log stderr crit;

  server {
@LISTEN@
    server_name _;
    root "@WWW@";

    # Keeps WinINet's own cache from answering in the relay's place; the page runs no script.
    add_header Cache-Control "no-store" always;
    add_header X-Content-Type-Options "nosniff" always;
    add_header Content-Security-Policy "default-src 'none'; img-src 'self'; style-src 'unsafe-inline'" always;

    location = /ffcal_week_this.xml {
      limit_except GET {
        deny all;
      }
      default_type text/xml;
      # No calendar to serve (none, or a link in its place): 503 with the reason the relay
      # wrote, or with the fixed one when the relay could not write its own. (The file is
      # opened once, by the static handler: a try_files first would check it, links and all, a
      # second time on every request.)
      error_page 403 404 =503 @reason;
    }
    location @reason {
      default_type "text/plain; charset=utf-8";
      try_files /unavailable.txt @fixed_reason;
    }
    location @fixed_reason {
      default_type "text/plain; charset=utf-8";
      return 503 "@FIXED_REASON@\n";
    }

    location = / {
      limit_except GET {
        deny all;
      }
      default_type "text/html; charset=utf-8";
      charset utf-8;
      try_files /status.html =404;
    }
    location = /week.svg {
      limit_except GET {
        deny all;
      }
      default_type image/svg+xml;
      try_files /week.svg =404;
    }
    location / {
      return 404;
    }
  }
}
)conf";

// The fixed reason stands between double quotes in the configuration, and nginx reads it as it
// is only without a quote, an escape or a variable in it.
static_assert(fixedUnavailableReason.find_first_of("\"\\$") == std::string_view::npos);

constexpr rlim_t mostOpenFiles = 65536;

// Users the workers may run as when the relay is root, in order of preference.
constexpr std::array<std::string_view, 3> workerUserNames{"www-data", "nginx", "nobody"};

// As many open files as the relay may give its nginx, for thousands of idle clients.
rlim_t openFilesLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_max == RLIM_INFINITY) return mostOpenFiles;
  return std::min(limit.rlim_max, mostOpenFiles);
}

// A text nginx reads between double quotes (or bare) unchanged: nothing a quote, an escape, a
// variable or a block could begin with. checkStatePath refused any other state path already;
// this keeps the configuration whole even for a caller that did not ask it.
void checkCarried(std::string_view text, std::string_view what) {
  const bool safe = std::none_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f ||
           std::string_view("\"'$\\{};#").find(c) != std::string_view::npos;
  });
  if (!safe || text.empty()) {
    throw Refusal(std::string(what) +
                  " cannot be written into nginx's configuration: " + std::string(text));
  }
}

void replaceAll(std::string& text, std::string_view name, std::string_view value) {
  for (std::size_t at = text.find(name); at != std::string::npos;
       at = text.find(name, at + value.size())) {
    text.replace(at, name.size(), value);
  }
}

std::optional<std::string> groupName(gid_t gid) {
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  return std::string(found->gr_name);
}

}  // namespace

std::optional<WorkerUser> nginxWorkerUser() {
  if (::geteuid() != 0) return std::nullopt;
  std::vector<char> buffer(16384);
  for (const std::string_view name : workerUserNames) {
    passwd entry{};
    passwd* found = nullptr;
    const std::string wanted(name);
    if (::getpwnam_r(wanted.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
      continue;
    }
    if (std::optional<std::string> group = groupName(found->pw_gid)) {
      return WorkerUser{found->pw_name, *group};
    }
  }
  throw Refusal("no unprivileged user (www-data, nginx, nobody) to run nginx's workers as");
}

std::string nginxConfiguration(const std::string& statePath,
                               const std::optional<WorkerUser>& workers) {
  if (!statePath.starts_with('/')) {
    throw Refusal("the state directory must be an absolute path: " + statePath);
  }
  checkCarried(statePath, "the state directory");
  if (workers) {
    checkCarried(workers->user, "nginx's worker user");
    checkCarried(workers->group, "nginx's worker group");
  }
  std::string state = statePath;
  while (state.size() > 1 && state.ends_with('/')) state.pop_back();
  const rlim_t files = openFilesLimit();
  const rlim_t connections = std::clamp<rlim_t>(files > 64 ? (files - 64) / 2 : 0, 1024, 16384);
  std::string listen;
  for (const LoopbackAddress& address : loopbackAddresses()) {
    if (!listen.empty()) listen += '\n';
    listen += "    listen " + address.shown + ":" + std::to_string(servedPort) + " backlog=4096;";
  }
  std::string text(configurationTemplate);
  replaceAll(text, "@USER@",
             workers ? "user " + workers->user + " " + workers->group + ";"
                     : std::string("# (the workers run as the user who starts nginx)"));
  replaceAll(text, "@RLIMIT@", "worker_rlimit_nofile " + std::to_string(files) + ";");
  replaceAll(text, "@CONNECTIONS@", std::to_string(connections));
  replaceAll(text, "@WWW@", (state == "/" ? "" : state) + "/www");
  replaceAll(text, "@STATE@", state == "/" ? "" : state);
  replaceAll(text, "@LISTEN@", listen);
  replaceAll(text, "@FIXED_REASON@", fixedUnavailableReason);
  return text;
}

}  // namespace quillon::relay
