/*
 * Runs the nginx-backed calendar server for real on port 80, inside a network namespace of the
 * test process. The first tests look only at the generated configuration text; the next ones cover
 * the port check and the switch of user, in forked children where the change cannot be undone. The
 * NginxServerRun fixture then opens a state directory in a scratch folder, publishes files, starts
 * the server and asks it over plain sockets. Tests that lack the rights or the setup they need are
 * skipped rather than failed.
 */
#include "relay/posix/nginx_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "relay/posix/loopback_port.h"
#include "relay/posix/own_processes.h"
#include "relay/posix/packaged_user.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the programs
// started here get this process's environment.
extern char** environ;

namespace quillon::relay {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// This test process in a network of its own, with only loopback, up: port 80 is its alone.
// Empty when it has one, else why not (not root, say): the test is then skipped.
std::string ownNetwork() {
  // A static, so the namespace is made once per process: later calls get the stored answer, and
  // all tests share the same network.
  static const std::string problem = [] {
    if (::unshare(CLONE_NEWNET) != 0) {
      return std::string("no network namespace of its own: ") + std::strerror(errno);
    }
    // The socket is never connected; it only gives the interface ioctls a descriptor to work on.
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    // request starts zeroed and at most IFNAMSIZ - 1 bytes are copied, so the name keeps its
    // terminating zero.
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // Loopback starts down in a new namespace. The present flags are read first and IFF_UP is
    // added to them, so that the others stay as they were; each step runs only if the one before
    // it worked.
    const bool up = probe >= 0 && ::ioctl(probe, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP),
                     ::ioctl(probe, SIOCSIFFLAGS, &request) == 0);
    if (probe >= 0) ::close(probe);
    return up ? std::string() : std::string("loopback would not come up: ") + std::strerror(errno);
  }();
  return problem;
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: it has to
// expand in the test body or in SetUp itself. The do and while make it a single statement.
#define NEEDS_OWN_NETWORK()                                   \
  do {                                                        \
    if (const std::string why = ownNetwork(); !why.empty()) { \
      GTEST_SKIP() << why;                                    \
    }                                                         \
  } while (false)

// Runs `work` in a forked child (for what changes the process for good, as a switch of
// user); what it returns, empty when all went well.
std::string inChild(const std::function<std::string()>& work) {
  int pipe[2];
  if (::pipe(pipe) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe[0]);
    std::string result;
    // An exception must not leave this block: in the child it would unwind into the copied test
    // runner. It is turned into text for the parent instead.
    try {
      result = work();
    } catch (const std::exception& error) {
      result = std::string("threw: ") + error.what();
    }
    // The result goes back through the pipe, and _exit then ends the child at once, without exit
    // handlers or a flush of stdio buffers copied from the parent.
    [[maybe_unused]] const ssize_t written = ::write(pipe[1], result.data(), result.size());
    ::_exit(0);
  }
  ::close(pipe[1]);
  std::string result;
  char buffer[4096];
  // Reads until end of file, which comes only when no process holds the write end any more; that
  // is why the parent closes its own copy first. Waiting for the child before reading could hang
  // on a result larger than the pipe's buffer, with each side waiting for the other.
  for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;) {
    result.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child ended by a signal may have written nothing, which would look like success, so it gets
  // a text of its own.
  if (!WIFEXITED(status)) return "the child crashed";
  return result;
}

// Gives the message of the Refusal that work throws, or an empty string when it throws nothing.
// Another exception is marked by a prefix, so that it cannot match an expected message.
std::string refusalOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const Refusal& refusal) {
    return refusal.what();
  } catch (const std::exception& error) {
    return std::string("not a refusal: ") + error.what();
  }
  return "";
}

// A socket that holds `host` port 80 while it lives.
class PortHolder {
 public:
  PortHolder(int family, const char* host) : fd_(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // IPV6_V6ONLY keeps this socket to IPv6, so that holding ::1 says nothing about port 80 on the
    // IPv4 side.
    if (family == AF_INET6) {
      ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
      sockaddr_in6 address{};
      address.sin6_family = AF_INET6;
      address.sin6_port = htons(80);
      ::inet_pton(AF_INET6, host, &address.sin6_addr);
      bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    } else {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(80);
      ::inet_pton(AF_INET, host, &address.sin_addr);
      bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    // Binding alone is not enough: on Linux two sockets with SO_REUSEADDR can share an address as
    // long as neither listens. The constructor does not throw, so a test has to check bound()
    // before it relies on the port being held.
    bound_ = bound_ && ::listen(fd_, 4) == 0;
  }
  // A copy would close the same descriptor a second time.
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  ~PortHolder() { ::close(fd_); }
  bool bound() const { return bound_; }

 private:
  int fd_;
  bool bound_ = false;
};

// Two addresses mean that IPv6 loopback is there beside IPv4; without it the tests leave out their
// checks on ::1.
bool hasIpv6Loopback() { return loopbackAddresses().size() == 2; }

std::string statusLine(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The colon makes the match exact. For CapEff the value search starts at index 7, just behind
    // the colon, and passes over the tab to the hex digits. A field that is not there gives an
    // empty string.
    if (line.starts_with(field + ":")) {
      const std::size_t value = line.find_first_not_of(" \t", field.size() + 1);
      return line.substr(value);
    }
  }
  return "";
}

// What a program started from this process sees of its capabilities.
std::string childsEffectiveCapabilities() {
  int pipe[2];
  if (::pipe(pipe) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 1 of the child becomes the pipe's write end, so what grep prints lands here.
  posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
  // /proc/self is the process that opens it, here the grep, so the line shows what is left after
  // the exec and not what this process holds. The strings are variables because argv needs
  // writable characters.
  std::string shell = "/bin/sh", flag = "-c", text = "grep '^CapEff:' /proc/self/status";
  char* argv[] = {shell.data(), flag.data(), text.data(), nullptr};
  pid_t pid = 0;
  ::posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe[1]);
  char buffer[256] = {};
  const ssize_t got = ::read(pipe[0], buffer, sizeof buffer - 1);
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::string line(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
  const std::size_t value = line.find_first_not_of(" \t", line.find(':') + 1);
  // The mask is 16 hex digits; taking just those drops the line feed behind them. With no output
  // there is no value, and the result is empty.
  return value == std::string::npos ? "" : line.substr(value, 16);
}

// The ids come from the system's user database, with 65534 in their place on a system that has no
// such entry.
SystemUser nobody() {
  const passwd* entry = ::getpwnam("nobody");
  return entry ? SystemUser{entry->pw_uid, entry->pw_gid, entry->pw_name, entry->pw_dir}
               : SystemUser{65534, 65534, "nobody", "/nonexistent"};
}

// A fresh folder of the test's, removed after it.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "nginx-test-XXXXXX").string();
    // mkdtemp writes the final name over the X characters, hence the writable string. It makes the
    // folder with mode 0700, which the next step has to widen.
    path_ = ::mkdtemp(pattern.data());
    ::chmod(path_.c_str(), 0755);  // the workers, another user, pass through
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    // The error_code form reports a failure without throwing, which a destructor must not do.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A file that cannot be opened gives an empty string, the same as an empty file; recordedProcesses
// counts on that.
std::string fileText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void writeFile(const std::string& path, const std::string& text) {
  // The stream is a temporary: it is flushed and closed at the end of this statement, before the
  // mode is set. 0644 lets the workers' user read the file.
  std::ofstream(path) << text;
  ::chmod(path.c_str(), 0644);
}

// -- The configuration --------------------------------------------------------------------

std::vector<std::string> linesWith(const std::string& text, std::string_view word) {
  // Gives the directives that begin with word, without their indentation; comment lines and blank
  // ones are left out. It matches the start of the text and not a whole word, so an empty word
  // gives all directives.
  std::vector<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t start = line.find_first_not_of(' ');
    if (start != std::string::npos && line[start] != '#' &&
        std::string_view(line).substr(start).starts_with(word)) {
      found.push_back(line.substr(start));
    }
  }
  return found;
}

TEST(NginxConfiguration, LogsNothingButErrorsToTheRelay) {
  const std::string text = nginxConfiguration("/var/lib/calendar-relay", std::nullopt);
  // The whole list is compared, not just searched, so a second access_log anywhere in the
  // configuration would fail the test.
  EXPECT_EQ(linesWith(text, "access_log"), std::vector<std::string>{"access_log off;"});
  // nginx's own events, and of the clients' requests only what is refused for the relay's sake.
  EXPECT_EQ(linesWith(text, "error_log"),
            (std::vector<std::string>{"error_log stderr warn;", "error_log stderr crit;"}));
  EXPECT_EQ(linesWith(text, "log_format"), std::vector<std::string>{});
  EXPECT_EQ(linesWith(text, "daemon"), std::vector<std::string>{"daemon off;"});
  EXPECT_EQ(linesWith(text, "master_process"), std::vector<std::string>{"master_process on;"});
}

TEST(NginxConfiguration, ServesTheStatesFilesSafely) {
  // The path ends in a slash here and does not in the test above; the expected root and pid have a
  // single slash all the same.
  const std::string text = nginxConfiguration("/var/lib/calendar-relay/", std::nullopt);
  EXPECT_EQ(linesWith(text, "disable_symlinks"),
            std::vector<std::string>{"disable_symlinks on from=$document_root;"});
  EXPECT_EQ(linesWith(text, "open_file_cache"), std::vector<std::string>{"open_file_cache off;"});
  EXPECT_EQ(linesWith(text, "root"),
            std::vector<std::string>{"root \"/var/lib/calendar-relay/www\";"});
  EXPECT_EQ(linesWith(text, "pid"),
            std::vector<std::string>{"pid \"/var/lib/calendar-relay/nginx.pid\";"});
  for (const std::string& line : linesWith(text, "")) {
    // Each temporary folder has to lie inside the state directory, or nginx would write to places
    // chosen when it was built.
    if (line.find("_temp_path") != std::string::npos) {
      EXPECT_NE(line.find("\"/var/lib/calendar-relay/nginx-temp/"), std::string::npos) << line;
    }
  }
  EXPECT_FALSE(std::regex_search(text, std::regex("@[A-Z_]+@"))) << "every @NAME@ is filled in";
  EXPECT_NE(text.find("add_header Cache-Control \"no-store\" always;"), std::string::npos);
  // Without a worker user no user directive is written at all, rather than one with an empty name.
  EXPECT_EQ(linesWith(text, "user"), std::vector<std::string>{});
}

TEST(NginxConfiguration, ListensOnLoopbackPort80Only) {
  const std::string text = nginxConfiguration("/srv/relay", std::nullopt);
  std::vector<std::string> expected{"listen 127.0.0.1:80 backlog=4096;"};
  // nginx does not start when it cannot bind a listen address, so the IPv6 line may stand there
  // only on a machine that has ::1.
  if (hasIpv6Loopback()) expected.emplace_back("listen [::1]:80 backlog=4096;");
  EXPECT_EQ(linesWith(text, "listen"), expected);
}

TEST(NginxConfiguration, TheCalendarsPathFallsBackToTheFixedReason) {
  const std::string text = nginxConfiguration("/srv/relay", std::nullopt);
  // The chain for a calendar that cannot be served: 403 and 404 become 503 and go to @reason,
  // which tries /unavailable.txt, and when that cannot be had either, @fixed_reason answers with a
  // text held in the configuration itself.
  EXPECT_NE(text.find("error_page 403 404 =503 @reason;"), std::string::npos);
  EXPECT_NE(text.find("try_files /unavailable.txt @fixed_reason;"), std::string::npos);
  EXPECT_EQ(
      linesWith(text, "return 503 \""),
      std::vector<std::string>{"return 503 \"" + std::string(fixedUnavailableReason) + "\\n\";"});
}

TEST(NginxConfiguration, NamesTheWorkersUserWhenGiven) {
  const std::string text = nginxConfiguration("/srv/relay", WorkerUser{"www-data", "www-data"});
  EXPECT_EQ(linesWith(text, "user"), std::vector<std::string>{"user www-data www-data;"});
}

TEST(NginxConfiguration, RefusesWhatItCouldNotCarry) {
  // The path is placed between quotes in the configuration, where these characters could end the
  // string, start a variable or an escape, or break the line. An empty or a relative path is
  // refused too.
  for (const char* path : {"relative/state", "/srv/a\"b", "/srv/a;b", "/srv/$home", "/srv/a\\b",
                           "/srv/a{b}", "/srv/a\nb", "/srv/a'b", ""}) {
    EXPECT_NE(refusalOf([&] { nginxConfiguration(path, std::nullopt); }), "") << path;
  }
  // The semicolon would end the user directive early and let the rest of the name be read as
  // another one.
  EXPECT_NE(refusalOf([] { nginxConfiguration("/srv/relay", WorkerUser{"www-data;", "x"}); }), "");
}

TEST(NginxConfiguration, NginxAcceptsIt) {
  // The check with nginx -t also tries the listen addresses, hence the private network.
  NEEDS_OWN_NETWORK();
  ASSERT_EQ(refusalOf(checkNginxInstalled), "");
  Scratch scratch;
  const std::string state = scratch.path();
  fs::create_directory(state + "/www");
  fs::create_directory(state + "/nginx-temp");
  const std::string conf = state + "/nginx.conf";
  writeFile(conf, nginxConfiguration(state, nginxWorkerUser()));
  // -e stderr keeps nginx from opening its built-in error log, and 2>&1 brings its messages into
  // the pipe, since popen reads standard output alone.
  const std::string command = "nginx -t -q -p " + state + "/ -c " + conf + " -e stderr 2>&1";
  FILE* run = ::popen(command.c_str(), "r");
  ASSERT_NE(run, nullptr);
  std::string said;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, run)) said += buffer;
  // pclose gives the wait status, which is 0 only when the command exited with 0; otherwise
  // nginx's own words are the failure message.
  EXPECT_EQ(::pclose(run), 0) << said;
}

// -- Port 80 and the user -----------------------------------------------------------------

TEST(Port80, FreeOrTakenWithTodaysMessages) {
  NEEDS_OWN_NETWORK();
  EXPECT_EQ(refusalOf(checkPort80Free), "");
  {
    // The inner block ends the holder's life, so the last check of this test finds the port free
    // again.
    PortHolder holder(AF_INET, "127.0.0.1");
    ASSERT_TRUE(holder.bound());
    EXPECT_EQ(refusalOf(checkPort80Free),
              "port 80 on 127.0.0.1 is already taken by another program");
  }
  if (hasIpv6Loopback()) {
    PortHolder holder(AF_INET6, "::1");
    ASSERT_TRUE(holder.bound());
    EXPECT_EQ(refusalOf(checkPort80Free), "port 80 on [::1] is already taken by another program");
  }
  EXPECT_EQ(refusalOf(checkPort80Free), "");
}

TEST(Port80, AUserWithoutThePortRightIsRefused) {
  NEEDS_OWN_NETWORK();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
  // becomeUser cannot be taken back, so it runs in a forked child and the other tests keep their
  // root rights.
  EXPECT_EQ(inChild([] {
              becomeUser(nobody(), false);
              return refusalOf(checkPort80Free);
            }),
            "port 80 needs root (or CAP_NET_BIND_SERVICE)");
}

TEST(PackagedUser, TheUserKeepsOnlyThePortRightAndPassesItOn) {
  NEEDS_OWN_NETWORK();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
  const std::string portRight = "0000000000000400";  // 1 << CAP_NET_BIND_SERVICE
  EXPECT_EQ(inChild([&] {
              becomeUser(nobody(), true);
              // Complaints are gathered in one string, which the child sends back through its
              // pipe, so a single run shows everything that is off. Empty means that all checks
              // passed, the port check at the end included.
              std::string wrong;
              if (::getuid() != nobody().uid || ::geteuid() != nobody().uid ||
                  ::getgid() != nobody().gid) {
                wrong += "ids not switched; ";
              }
              // Permitted, effective, inheritable, ambient and bounding set: each must hold the
              // port right and nothing else. The ambient set is what carries a right through exec
              // into an ordinary program run by a user who is not root.
              for (const char* field : {"CapPrm", "CapEff", "CapInh", "CapAmb", "CapBnd"}) {
                if (statusLine(field) != portRight) {
                  wrong += std::string(field) + " " + statusLine(field) + "; ";
                }
              }
              if (childsEffectiveCapabilities() != portRight) {
                wrong += "a program it runs has " + childsEffectiveCapabilities() + "; ";
              }
              if (const char* home = std::getenv("USER"); !home || std::string(home) != "nobody") {
                wrong += "USER not set; ";
              }
              // Only root can start workers under another user, so after the switch there must be
              // none to name.
              if (nginxWorkerUser()) wrong += "workers would switch users; ";
              return wrong + refusalOf(checkPort80Free);
            }),
            "");
}

TEST(PackagedUser, RootsWorkersRunAsAnUnprivilegedUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const std::optional<WorkerUser> workers = nginxWorkerUser();
  ASSERT_TRUE(workers.has_value());
  const passwd* entry = ::getpwnam(workers->user.c_str());
  ASSERT_NE(entry, nullptr);
  EXPECT_NE(entry->pw_uid, 0u);
}

// -- The whole server ---------------------------------------------------------------------

struct Answer {
  // Stays 0 when no connection was made or the answer had no complete head, so it can never pass
  // for a real status.
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

Answer get(const std::string& path, const char* host = "127.0.0.1",
           const std::string& method = "GET") {
  Answer answer;
  // A colon occurs in IPv6 addresses and not in dotted IPv4 ones, so it is enough to choose the
  // family. sockaddr_storage has room for either.
  const bool ipv6 = std::string_view(host).find(':') != std::string_view::npos;
  const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (ipv6) {
    auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
    address->sin6_family = AF_INET6;
    address->sin6_port = htons(80);
    ::inet_pton(AF_INET6, host, &address->sin6_addr);
    length = sizeof *address;
  } else {
    auto* address = reinterpret_cast<sockaddr_in*>(&storage);
    address->sin_family = AF_INET;
    address->sin_port = htons(80);
    ::inet_pton(AF_INET, host, &address->sin_addr);
    length = sizeof *address;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    ::close(fd);
    return answer;
  }
  // An HTTP/1.0 request without keep-alive makes the server close the connection after its answer,
  // so reading to the end of the stream gives the whole body without looking at Content-Length.
  const std::string request = method + " " + path + " HTTP/1.0\r\nHost: localhost\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string raw;
  char buffer[8192];
  for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
    raw.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  const std::size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos || raw.size() < 12) return answer;
  // In a status line such as HTTP/1.1 200 OK the code is at index 9 to 11, which is why a reply
  // under 12 bytes is turned away first.
  answer.status = std::stoi(raw.substr(9, 3));
  std::istringstream lines(raw.substr(0, end));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    // The cast to unsigned char matters: tolower is undefined for the negative values that a plain
    // char can have.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    answer.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
  }
  answer.body = raw.substr(end + 4);
  return answer;
}

// The state directory of a test, or why there is none (the state directory's code is not
// built here: the server's tests are then skipped).
std::optional<Directory> openTestState(const std::string& path, std::string& why) {
  try {
    StateOptions options;
    // The state directory is told the same worker user that the fixture gives the server.
    if (const std::optional<WorkerUser> workers = nginxWorkerUser())
      options.workerUser = workers->user;
    return openState(path, options);
  } catch (const std::exception& error) {
    why = std::string("the state directory could not be opened: ") + error.what();
  }
  return std::nullopt;
}

std::vector<ProcessRecord> recordedProcesses(const std::string& statePath) {
  // A missing record file reads as empty text, which is not JSON, and so gives an empty list
  // rather than an error.
  const std::optional<JsonValue> value = parseJson(fileText(statePath + "/nginx.processes"));
  return value ? recordsFromJson(*value) : std::vector<ProcessRecord>{};
}

// isSame looks at the start time and not at the pid alone, so a new process that was given an old
// pid does not count as alive.
bool anyAlive(const std::vector<ProcessRecord>& records) {
  return std::any_of(records.begin(), records.end(),
                     [](const ProcessRecord& record) { return isSame(record); });
}

constexpr std::string_view calendar =
    "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<weeklyevents>\n</weeklyevents>\n";

class NginxServerRun : public ::testing::Test {
 protected:
  void SetUp() override {
    NEEDS_OWN_NETWORK();
    if (!nginxWorkerUser().has_value() && ::geteuid() == 0) GTEST_SKIP() << "no worker user";
    std::string why;
    state_ = openTestState(scratch_.path() + "/state", why);
    if (!state_) GTEST_SKIP() << why;
    log_.emplace(*state_, "relay.log", relayLogLimit, false);
    server_ = makeNginxServer(*state_, nginxWorkerUser(), *log_);
  }
  void TearDown() override {
    // TearDown runs after a skip in SetUp as well, and then there is no server to stop.
    if (server_) server_->stop();
  }
  std::string path(std::string_view name) const { return state_->path() + "/" + std::string(name); }

  // Members are destroyed in reverse order: the server first, then the log and the state it works
  // with, and last the folder that holds their files. Keep this order when adding one.
  Scratch scratch_;
  std::optional<Directory> state_;
  std::optional<RelayLog> log_;
  std::unique_ptr<CalendarServer> server_;
};

TEST_F(NginxServerRun, ServesTheCalendarTheReasonsAndNothingElse) {
  // The files are published before the start, so the first request already finds them.
  ASSERT_EQ(server_->publishCalendar(calendar), std::nullopt);
  ASSERT_EQ(server_->publishPage("<p>status</p>", std::string_view("<svg/>")), std::nullopt);
  server_->start();
  ASSERT_TRUE(server_->facts().pid.has_value());

  Answer served = get("/ffcal_week_this.xml");
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, calendar);
  EXPECT_EQ(served.headers["content-length"], std::to_string(calendar.size()));
  // No charset is named: one in the header would take precedence over the encoding that the XML
  // declares for itself.
  EXPECT_EQ(served.headers["content-type"], "text/xml");
  EXPECT_EQ(served.headers["cache-control"], "no-store");
  if (hasIpv6Loopback()) {
    EXPECT_EQ(get("/ffcal_week_this.xml", "::1").body, calendar);
  }

  Answer page = get("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "<p>status</p>");
  EXPECT_EQ(page.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_EQ(get("/week.svg").headers["content-type"], "image/svg+xml");
  EXPECT_EQ(get("/week.svg").body, "<svg/>");

  // Near misses of the calendar's name, and files that do exist: /status.html and /unavailable.txt
  // lie in www but must not be reachable under their own names, and the others lie outside it.
  for (const char* other : {"/ffcal_week_this.xmlx", "/ffcal_week_this.xml/",
                            "/FFCAL_WEEK_THIS.XML", "/other/ffcal_week_this.xml", "/status.html",
                            "/unavailable.txt", "/nginx.conf", "/nginx.processes", "/www/"}) {
    Answer answer = get(other);
    EXPECT_EQ(answer.status, 404) << other;
    EXPECT_EQ(answer.headers["cache-control"], "no-store") << other;
  }
  EXPECT_NE(get("/ffcal_week_this.xml", "127.0.0.1", "POST").status, 200);

  // Withdrawn: 503 with the reason in one line.
  ASSERT_EQ(server_->withdrawCalendar("the feed answered\nHTTP 500"), std::nullopt);
  Answer withdrawn = get("/ffcal_week_this.xml");
  EXPECT_EQ(withdrawn.status, 503);
  EXPECT_EQ(withdrawn.body, "the feed answered HTTP 500\n");
  EXPECT_EQ(withdrawn.headers["content-type"], "text/plain; charset=utf-8");
  EXPECT_EQ(withdrawn.headers["cache-control"], "no-store");

  // No reason to be had: 503 with the fixed one, never 404, never another file.
  const std::string secret = scratch_.path() + "/secret.txt";
  writeFile(secret, "not for the terminals\n");
  // The first round has no reason file; the second puts a link there to a file outside the state
  // directory, which must not be followed.
  for (const bool link : {false, true}) {
    ::unlink(path("www/unavailable.txt").c_str());
    if (link) {
      ASSERT_EQ(::symlink(secret.c_str(), path("www/unavailable.txt").c_str()), 0);
    }
    Answer fixed = get("/ffcal_week_this.xml");
    EXPECT_EQ(fixed.status, 503) << "reason file a link: " << link;
    EXPECT_EQ(fixed.body, std::string(fixedUnavailableReason) + "\n");
    EXPECT_EQ(fixed.headers["content-type"], "text/plain; charset=utf-8");
    EXPECT_EQ(fixed.headers["cache-control"], "no-store");
  }

  // The reason cannot be written (a folder stands in its place): the fixed reason all the same.
  ::unlink(path("www/unavailable.txt").c_str());
  // A folder under the reason's name cannot be written as a file. The calendar is published again
  // first, so that there is something to withdraw, and withdrawing it must succeed although the
  // reason is lost.
  ASSERT_EQ(::mkdir(path("www/unavailable.txt").c_str(), 0755), 0);
  ASSERT_EQ(server_->publishCalendar(calendar), std::nullopt);
  EXPECT_EQ(server_->withdrawCalendar("not to be written"), std::nullopt);
  EXPECT_EQ(get("/ffcal_week_this.xml").body, std::string(fixedUnavailableReason) + "\n");
  EXPECT_NE(fileText(path("relay.log")).find("could not be written"), std::string::npos);
  ASSERT_EQ(::rmdir(path("www/unavailable.txt").c_str()), 0);

  // A served file swapped for a link is not served.
  ASSERT_EQ(::symlink(secret.c_str(), path("www/ffcal_week_this.xml").c_str()), 0);
  EXPECT_EQ(get("/ffcal_week_this.xml").status, 503);
  ::unlink(path("www/status.html").c_str());
  ASSERT_EQ(::symlink(secret.c_str(), path("www/status.html").c_str()), 0);
  EXPECT_EQ(get("/").body.find("not for the terminals"), std::string::npos);

  // Published again, and the picture taken away.
  ASSERT_EQ(server_->publishCalendar(calendar), std::nullopt);
  EXPECT_EQ(get("/ffcal_week_this.xml").body, calendar);
  // A page without a picture also removes the picture of the page before, so no outdated one stays
  // on offer.
  ASSERT_EQ(server_->publishPage("<p>again</p>", std::nullopt), std::nullopt);
  EXPECT_EQ(get("/").body, "<p>again</p>");
  EXPECT_EQ(get("/week.svg").status, 404);

  // nginx's error lines reach the relay's log, but no more than their share of it.
  server_->watch();
  EXPECT_NE(fileText(path("relay.log")).find("Too many levels of symbolic links"),
            std::string::npos)
      << "the links refused above are logged by nginx";
  for (int request = 0; request < 100; ++request) get("/");
  server_->watch();
  std::istringstream logged(fileText(path("relay.log")));
  int nginxLines = 0;
  for (std::string line; std::getline(logged, line);) {
    // The comparison adds 1 for a line that came from nginx and 0 for one of the relay's own.
    nginxLines += line.find("nginx: ") != std::string::npos;
  }
  EXPECT_GT(nginxLines, 0);
  EXPECT_LE(nginxLines, 60) << "a flood of refused requests";
}

TEST_F(NginxServerRun, RecordsItsProcessesAndEndsThemAll) {
  server_->start();
  const std::vector<ProcessRecord> records = recordedProcesses(state_->path());
  ASSERT_GE(records.size(), 2u) << "a master and its worker";
  // The first record is the master; the loop further down starts at 1 for that reason, since the
  // master stays root.
  EXPECT_EQ(records.front().pid, *server_->facts().pid);
  for (const ProcessRecord& record : records) EXPECT_TRUE(isSame(record, "nginx"));
  if (::geteuid() == 0) {
    for (std::size_t worker = 1; worker < records.size(); ++worker) {
      struct stat info {};
      // The owner of a process's folder under /proc is the user it runs as.
      ASSERT_EQ(::stat(("/proc/" + std::to_string(records[worker].pid)).c_str(), &info), 0);
      EXPECT_NE(info.st_uid, 0u) << "the workers run as another user";
    }
  }
  server_->stop();
  // The records were read before the stop, because the file that holds them is gone afterwards.
  EXPECT_FALSE(anyAlive(records));
  EXPECT_FALSE(fs::exists(path("nginx.processes")));
  EXPECT_FALSE(server_->facts().pid.has_value());
  EXPECT_EQ(refusalOf(checkPort80Free), "") << "port 80 is free again";
}

TEST_F(NginxServerRun, AKilledMasterIsReplacedAndItsWorkersEnded) {
  // Once its master is dead a worker is handed to the nearest subreaper among its ancestors. This
  // process has to be that one to be the parent of the old workers.
  ASSERT_TRUE(becomeSubreaper());
  ASSERT_EQ(server_->publishCalendar(calendar), std::nullopt);
  server_->start();
  const std::vector<ProcessRecord> old = recordedProcesses(state_->path());
  // SIGKILL leaves the master no time to end its workers, so they live on and still hold the
  // listening sockets.
  ASSERT_GE(old.size(), 2u);
  ::kill(static_cast<pid_t>(old.front().pid), SIGKILL);
  // Waits for three things together: the restart was counted, none of the old processes is left,
  // and the calendar is served again. 600 rounds with 50 ms of sleep allow at least 30 seconds.
  // The restart happens inside watch(), so the loop has to keep calling it.
  for (int ticks = 0; ticks < 600 && (server_->facts().restarts == 0 || anyAlive(old) ||
                                      get("/ffcal_week_this.xml").status != 200);
       ++ticks) {
    server_->watch();
    std::this_thread::sleep_for(50ms);
  }
  const ServerFacts facts = server_->facts();
  EXPECT_EQ(facts.restarts, 1);
  EXPECT_NE(facts.problem.find("nginx ended; restarted at "), std::string::npos) << facts.problem;
  ASSERT_TRUE(facts.pid.has_value());
  EXPECT_NE(*facts.pid, old.front().pid);
  EXPECT_FALSE(anyAlive(old)) << "the old workers held port 80";
  EXPECT_EQ(get("/ffcal_week_this.xml").body, calendar);
}

TEST_F(NginxServerRun, TakenPortIsRefusedBeforeAnythingStarts) {
  PortHolder holder(AF_INET, "127.0.0.1");
  ASSERT_TRUE(holder.bound());
  EXPECT_EQ(refusalOf([&] { server_->start(); }),
            "port 80 on 127.0.0.1 is already taken by another program");
  // A refused start must leave no process behind, nor claim that there is one.
  EXPECT_FALSE(server_->facts().pid.has_value());
}

// An nginx that is not the relay's, on port 8080, which the relay must never end.
class OtherNginx {
 public:
  explicit OtherNginx(const std::string& folder) {
    const std::string conf = folder + "/other.conf";
    // With daemon off the spawned process stays the master itself, so pid_ is the pid to identify.
    writeFile(conf, "worker_processes 1; daemon off; pid " + folder +
                        "/other.pid;"
                        " error_log stderr; events {} http { access_log off; server {"
                        " listen 127.0.0.1:8080; return 204; } }\n");
    std::string binary = "/usr/sbin/nginx", prefix = "-p", prefixValue = folder + "/", c = "-c",
                confValue = conf, e = "-e", eValue = "/dev/null";
    char* argv[] = {binary.data(),    prefix.data(), prefixValue.data(), c.data(),
                    confValue.data(), e.data(),      eValue.data(),      nullptr};
    ::posix_spawn(&pid_, binary.c_str(), nullptr, nullptr, argv, environ);
    // A child shows that the master is up and has read its configuration. The wait ends after 500
    // tries of 10 ms, so a failed start does not hang the test.
    for (int tries = 0; tries < 500 && childrenOf(pid_).empty(); ++tries) {
      std::this_thread::sleep_for(10ms);
    }
  }
  OtherNginx(const OtherNginx&) = delete;
  OtherNginx& operator=(const OtherNginx&) = delete;
  ~OtherNginx() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    for (const long long worker : childrenOf(pid_)) ::kill(static_cast<pid_t>(worker), SIGKILL);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

TEST_F(NginxServerRun, LeftoversAreEndedOnlyWhenTheyAreTheRecordedNginx) {
  OtherNginx other(scratch_.path());
  const std::optional<ProcessRecord> otherMaster = identify(other.pid());
  ASSERT_TRUE(otherMaster.has_value());
  ASSERT_TRUE(isSame(*otherMaster, "nginx"));
  pid_t sleeper = 0;
  std::string program = "/bin/sleep", seconds = "60";
  char* argv[] = {program.data(), seconds.data(), nullptr};
  ASSERT_EQ(::posix_spawn(&sleeper, program.c_str(), nullptr, nullptr, argv, environ), 0);
  // The record is taken only once the new process shows up as sleep, so that it describes that
  // program.
  for (int tries = 0; tries < 500 && programOf(sleeper) != "sleep"; ++tries) {
    std::this_thread::sleep_for(10ms);
  }
  const ProcessRecord sleeperRecord = *identify(sleeper);

  // Another program under a recorded pid, or the other nginx under another start time.
  writeFile(path("nginx.processes"),
            recordsJson({sleeperRecord, {otherMaster->pid, otherMaster->start + 1}}).dump());
  EXPECT_EQ(endLeftoverNginx(*state_), 0);
  EXPECT_TRUE(isSame(sleeperRecord));
  EXPECT_TRUE(isSame(*otherMaster));
  // The record file goes even when nothing was ended, so the same stale entries are not looked at
  // again.
  EXPECT_FALSE(fs::exists(path("nginx.processes")));

  // The very nginx recorded.
  writeFile(path("nginx.processes"), recordsJson({*otherMaster}).dump());
  // Now pid, start time and program all agree, so the master is ended and counted as one.
  EXPECT_EQ(endLeftoverNginx(*state_), 1);
  EXPECT_FALSE(isSame(*otherMaster));
  EXPECT_EQ(endLeftoverNginx(*state_), 0) << "nothing recorded any more";

  ::kill(sleeper, SIGKILL);
  int status = 0;
  ::waitpid(sleeper, &status, 0);
}

}  // namespace
}  // namespace quillon::relay
