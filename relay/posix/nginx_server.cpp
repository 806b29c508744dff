/*
 * Runs nginx as a child process that serves the www folder, and publishes the calendar, the reason
 * it is withdrawn, a status page and a picture by writing files there. First starts and restarts
 * share one path: the configuration is written and tested, nginx is spawned, and port 80 is polled
 * until it answers. After a successful start the caller has to keep calling watch, which moves
 * error lines to the log, records the workers and restarts an nginx that ended. The process
 * records live in memory and in a state file, so that stopping, or a later relay reading the file,
 * can end exactly those processes.
 */
#include "relay/posix/nginx_server.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <thread>
#include <vector>

#include "relay/json_value.h"
#include "relay/posix/loopback_port.h"
#include "relay/posix/nginx_child.h"
#include "relay/posix/own_processes.h"

namespace quillon::relay {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The first three names lie in the state directory itself; the other four lie in www below it,
// which is what nginx serves.
constexpr std::string_view configurationName = "nginx.conf";
constexpr std::string_view processesName = "nginx.processes";
constexpr std::string_view temporaryName = "nginx-temp";
constexpr std::string_view calendarName = "ffcal_week_this.xml";
constexpr std::string_view reasonName = "unavailable.txt";
constexpr std::string_view pageName = "status.html";
constexpr std::string_view pictureName = "week.svg";

// Bounds two separate waits: the configuration test, and the wait for an answer on port 80.
constexpr auto startLimit = seconds(15);
constexpr auto stopLimit = seconds(10);
constexpr auto leftoverGrace = seconds(3);
// How often the workers are recorded anew (the master starts a new one when one dies).
constexpr auto recordEvery = seconds(5);
// The waits between tries to start nginx again, by how often it ended.
constexpr std::array<seconds, 5> retryWaits{seconds(1), seconds(2), seconds(5), seconds(10),
                                            seconds(30)};
// nginx's error lines the relay's log takes in each while; the rest are counted.
constexpr std::size_t linesBudget = 60;
constexpr auto budgetWhile = std::chrono::minutes(10);

// Relative and empty PATH entries are skipped, so the working directory has no say in which nginx
// runs. /usr/sbin is tried last because the PATH of an ordinary user often lacks it.
std::optional<std::string> nginxBinary() {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (folder.empty() || folder[0] != '/') continue;
    const std::string candidate = folder + "/nginx";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  if (::access("/usr/sbin/nginx", X_OK) == 0) return std::string("/usr/sbin/nginx");
  return std::nullopt;
}

std::string utcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// A missing, unreadable as JSON or wrongly shaped file counts as no records, so nothing is
// signalled on its account. The read is limited to 1 MiB.
std::vector<ProcessRecord> readRecords(const Directory& state) {
  const std::optional<std::string> text = state.read(processesName, std::size_t{1} << 20);
  if (!text) return {};
  const std::optional<JsonValue> value = parseJson(*text);
  return value ? recordsFromJson(*value) : std::vector<ProcessRecord>{};
}

// The methods share their state without a lock, so calls must not overlap. The state directory and
// the log are held by reference and must outlive the object.
class NginxServer final : public CalendarServer {
 public:
  // With a separate worker user, www gets 0711: the workers can pass through and open files by
  // name but cannot list the folder. Otherwise they run as the relay does and 0700 is enough. The
  // folder is made before the parameter is moved from, following the order of the members.
  NginxServer(const Directory& state, std::optional<WorkerUser> workers, RelayLog& log)
      : state_(state),
        www_(state.subdirectory("www", workers ? 0711 : 0700)),
        workers_(std::move(workers)),
        log_(log) {
    www_.removeStaleTemporaries();
  }
  ~NginxServer() override {
    try {
      stop();
    } catch (...) {
      // Dropped while the relay ends: the processes are ended all the same (stop ends them
      // before anything that may throw).
    }
  }

  void start() override {
    if (child_) return;
    // Has to come before launch, which takes an answer on port 80 as its sign of success and could
    // mistake another program's answer for nginx's.
    checkPort80Free();
    launch();
    // Set only once launch has returned: a first start that fails throws to the caller, and watch
    // does not retry it.
    started_ = true;
  }

  void watch() override {
    takeErrorLines();
    if (!started_) return;
    const Clock::time_point now = Clock::now();
    if (child_ && child_->running()) {
      if (now - lastRecord_ >= recordEvery) record();
      // The running master is kept out of the reaping, so its exit status stays there for the
      // child object to collect.
      reapEnded({child_->pid()}, "nginx");
      return;
    }
    // Entered once per end of nginx, as retryAt_ stays set until a launch succeeds. Setting it to
    // now makes the first try follow in this same call.
    if (!retryAt_) {
      ++restarts_;
      problem_ = "nginx ended; restarted at " + utcNow();
      log_.line("nginx ended: ending what is left of it and starting it again");
      endOwnProcesses();
      retryAt_ = now;
    }
    if (now < *retryAt_) return;
    try {
      checkPort80Free();
      launch();
      retryAt_.reset();
    } catch (const std::exception& error) {
      problem_ = std::string("nginx could not be started again: ") + error.what();
      log_.line(problem_);
      // The wait depends on how often nginx ended, not on how many tries failed: after the first
      // end each failed try waits 1 s, after the third 5 s, and from the fifth on 30 s.
      const std::size_t attempt =
          std::min<std::size_t>(static_cast<std::size_t>(restarts_), retryWaits.size());
      retryAt_ = Clock::now() + retryWaits[attempt > 0 ? attempt - 1 : 0];
    }
  }

  void stop() override {
    // Cleared first, so a later watch does not take the stopped nginx for one that ended by
    // itself.
    started_ = false;
    retryAt_.reset();
    endOwnProcesses();
  }

  ServerFacts facts() const override {
    ServerFacts facts;
    if (child_) facts.pid = child_->pid();
    facts.restarts = restarts_;
    facts.problem = problem_;
    return facts;
  }

  std::optional<std::string> publishCalendar(std::string_view document) override {
    return attempt([&] { www_.write(calendarName, document, 0644); });
  }

  std::optional<std::string> withdrawCalendar(std::string_view reason) override {
    // The reason is written before the calendar goes, so it is in place once the path stops
    // serving the calendar. A failure here is only logged; the calendar is removed regardless, and
    // only a failed removal is returned.
    if (std::optional<std::string> problem =
            attempt([&] { www_.write(reasonName, oneLine(reason) + "\n", 0644); })) {
      // An older reason would be wrong now: without any, the calendar's path gives the fixed
      // reason.
      attempt([&] { www_.remove(reasonName); });
      log_.line("the reason the calendar is not served could not be written (" + *problem +
                "): its path answers 503 with the fixed reason");
    }
    return attempt([&] { www_.remove(calendarName); });
  }

  std::optional<std::string> publishPage(std::string_view html,
                                         std::optional<std::string_view> picture) override {
    return attempt([&] {
      const bool changed =
          picture.has_value() != picture_.has_value() || (picture && *picture != *picture_);
      if (changed || (picture && !www_.entry(pictureName))) {
        if (picture) {
          www_.write(pictureName, *picture, 0644);
        } else {
          www_.remove(pictureName);
        }
        // Remembered only after the write or removal worked, so a failed one is tried again at the
        // next publishing. Such a failure also leaves the old page in place, as the page is
        // written last.
        picture_ = picture ? std::optional<std::string>(*picture) : std::nullopt;
      }
      www_.write(pageName, html, 0644);
    });
  }

 private:
  // Turns an exception into its message, so that publishing reports a failure as a return value
  // instead of throwing; nothing means success.
  template <typename Work>
  static std::optional<std::string> attempt(Work&& work) {
    try {
      work();
      return std::nullopt;
    } catch (const std::exception& error) {
      return std::string(error.what());
    }
  }

  std::vector<std::string> command(bool test) const {
    checkNginxInstalled();
    const std::string state = state_.path();
    // "-e stderr" sends error messages to the standard error stream even before the configuration
    // is read, so early failures can be collected too.
    std::vector<std::string> words{
        *nginxBinary(), "-p",    state + "/", "-c", state_.filePath(configurationName),
        "-e",           "stderr"};
    if (test) {
      words.emplace_back("-t");
      words.emplace_back("-q");
    }
    return words;
  }

  // Writes the configuration and the folder nginx keeps its temporary files in, and has nginx
  // check them.
  void prepare() {
    state_.write(configurationName, nginxConfiguration(state_.path(), workers_), 0644);
    state_.subdirectory(temporaryName, 0700);
    NginxChild test(command(true));
    if (!test.waitForEnd(startLimit)) {
      throw Failure("nginx -t did not finish within " + std::to_string(startLimit.count()) + " s");
    }
    std::size_t leftOut = 0;
    const std::vector<std::string> lines = test.lines(1000, leftOut, true);
    if (test.exitStatus() != 0) {
      throw Failure("nginx -t refused the configuration: " + lastLine(lines));
    }
  }

  static std::string lastLine(const std::vector<std::string>& lines) {
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
      if (line->find_first_not_of(" \t\r") != std::string::npos) return *line;
    }
    return "no message";
  }

  // Starts nginx and waits until it answers on port 80.
  void launch() {
    // A refused configuration throws here, before any server process exists, and with nginx's own
    // message.
    prepare();
    child_ = std::make_unique<NginxChild>(command(false));
    const Clock::time_point deadline = Clock::now() + startLimit;
    while (Clock::now() < deadline) {
      // Checked before the port, so an nginx that ended is reported at once with its last message
      // instead of at the deadline. These lines bypass the budget, since they explain the failure.
      if (!child_->running()) {
        std::size_t leftOut = 0;
        const std::vector<std::string> lines = child_->lines(1000, leftOut, true);
        for (const std::string& line : lines) log_.line("nginx: " + line);
        child_.reset();
        throw Failure("nginx did not start: " + lastLine(lines));
      }
      takeErrorLines();
      if (answersOnLoopback(milliseconds(200))) {
        record();
        return;
      }
      std::this_thread::sleep_for(milliseconds(50));
    }
    // Leaves no half-started nginx behind, so the next try begins without a child.
    endOwnProcesses();
    throw Failure(
        "nginx started but does not answer on port 80 (its messages are in the relay's log)");
  }

  // nginx's error log into the relay's, within a budget of lines for each while, so a flood of
  // them (a client's doing, say) takes no more than its share of the relay's bounded log.
  void takeErrorLines() {
    if (!child_) return;
    const Clock::time_point now = Clock::now();
    if (now - budgetStart_ >= budgetWhile) {
      if (linesLeftOut_ > 0) {
        log_.line("nginx: " + std::to_string(linesLeftOut_) +
                  " more lines of its error log left out");
      }
      budgetStart_ = now;
      linesTaken_ = linesLeftOut_ = 0;
    }
    std::size_t leftOut = 0;
    // Only the rest of the budget is asked for: with 45 of 60 lines taken, at most 15 more. The
    // subtraction is unsigned, so it relies on lines() returning no more than it was asked for.
    const std::vector<std::string> lines = child_->lines(linesBudget - linesTaken_, leftOut);
    for (const std::string& line : lines) log_.line("nginx: " + line);
    linesTaken_ += lines.size();
    linesLeftOut_ += leftOut;
  }

  // Writes down the master and its workers, when they changed.
  void record() {
    // Set even if the write below fails, so a failing disk is tried every five seconds and not at
    // every watch.
    lastRecord_ = Clock::now();
    if (!child_) return;
    std::vector<ProcessRecord> records;
    const long long master = child_->pid();
    std::vector<long long> pids{master};
    for (const long long worker : childrenOf(master)) pids.push_back(worker);
    for (const long long pid : pids) {
      if (std::optional<ProcessRecord> found = identify(pid)) records.push_back(*found);
    }
    // The master comes first and childrenOf sorts by pid, so an unchanged set of processes
    // compares equal and the file is not rewritten.
    if (records != recorded_) {
      recorded_ = std::move(records);
      unwritten_ = true;
    }
    if (!unwritten_) return;
    // A record that could not be written is tried again at the next recording.
    const std::optional<std::string> problem =
        attempt([&] { state_.write(processesName, recordsJson(recorded_).dump()); });
    // The same problem is logged once, not at every retry; a success clears it, so it is logged
    // anew if it returns.
    if (problem && *problem != recordProblem_) {
      log_.line("nginx's processes could not be recorded: " + *problem);
    }
    recordProblem_ = problem.value_or("");
    unwritten_ = problem.has_value();
  }

  // Ends this nginx: its master, then any worker left of it (handed to the relay, its
  // subreaper, or recorded).
  void endOwnProcesses() {
    if (child_) {
      child_->terminate(stopLimit);
      // The last messages must be fetched before the child object is dropped.
      takeErrorLines();
      child_.reset();
    }
    std::vector<ProcessRecord> orphans;
    for (const long long pid : childrenOf(::getpid())) {
      if (programOf(pid) != "nginx") continue;
      if (std::optional<ProcessRecord> found = identify(pid)) orphans.push_back(*found);
    }
    endProcesses(orphans, "nginx", leftoverGrace);
    // Workers already ended as orphans no longer match their records and are passed over here.
    endProcesses(recorded_, "nginx", leftoverGrace);
    reapEnded({}, "nginx");
    recorded_.clear();
    unwritten_ = false;
    // Removed only after the processes were ended: if the relay is killed midway, the next one
    // still finds the records.
    if (std::optional<std::string> problem = attempt([&] { state_.remove(processesName); })) {
      log_.line("nginx's process record could not be removed: " + *problem);
    }
  }

  const Directory& state_;
  Directory www_;
  std::optional<WorkerUser> workers_;
  RelayLog& log_;
  std::unique_ptr<NginxChild> child_;
  bool started_ = false;
  // Counts the ends that watch noticed, whether or not a restart worked; stop does not reset it.
  int restarts_ = 0;
  std::string problem_;
  std::optional<Clock::time_point> retryAt_;
  Clock::time_point lastRecord_{};
  std::vector<ProcessRecord> recorded_;  // in memory, whether or not the file could be written
  bool unwritten_ = false;
  std::string recordProblem_;
  std::optional<std::string> picture_;
  Clock::time_point budgetStart_{};
  std::size_t linesTaken_ = 0, linesLeftOut_ = 0;
};

}  // namespace

void checkNginxInstalled() {
  if (!nginxBinary()) throw Refusal("nginx is not installed (Debian: apt-get install nginx-light)");
}

// Must run before a new nginx is recorded in the same state directory, or it would end that one. A
// leftover master would also still hold port 80 and make the check before a start refuse.
int endLeftoverNginx(const Directory& state) {
  const int ended = endProcesses(readRecords(state), "nginx");
  state.remove(processesName);
  return ended;
}

std::unique_ptr<CalendarServer> makeNginxServer(const Directory& state,
                                                std::optional<WorkerUser> workers, RelayLog& log) {
  return std::make_unique<NginxServer>(state, std::move(workers), log);
}

}  // namespace quillon::relay
