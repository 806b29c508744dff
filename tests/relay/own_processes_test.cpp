/*
 * Runs real /bin/sh children and checks that a process is recognised by its pid together with its
 * start time, that such records survive JSON, and that just the recorded processes are ended or
 * reaped. A Child owns one spawned process and kills and collects it on destruction, unless it has
 * learned that the process was already collected. Tests that match on a program name first call
 * waitForProgram or waitUntilEnded, because a fresh child is still the shell. The last test spawns
 * by hand, since it needs a process whose parent has gone.
 */
#include "relay/posix/own_processes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quillon::relay {
namespace {

using namespace std::chrono_literals;

// A child of the test that runs `command` under /bin/sh until the test ends it.
class Child {
 public:
  explicit Child(const std::string& command) {
    // posix_spawn takes an argv of non-const char pointers, so the words live in writable strings
    // that outlast the call.
    std::string shell = "/bin/sh", flag = "-c", text = command;
    char* argv[] = {shell.data(), flag.data(), text.data(), nullptr};
    EXPECT_EQ(::posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, argv, environ), 0);
  }
  // A copy would kill and wait for the same pid a second time.
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    // After collection pid_ is -1, and kill(-1, SIGKILL) would signal every process this one may
    // signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // Waits until it has ended, without collecting it (it stays a zombie).
  void waitUntilEnded() const {
    // WNOWAIT leaves the zombie in place, so its pid cannot be reused and a later reapEnded or
    // waitpid still finds it.
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
  }
  // Whether it was collected by someone else than this object.
  bool collectedElsewhere() {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    // ECHILD means the pid is no longer a child of ours: someone has already waited for it.
    if (done < 0 && errno == ECHILD) {
      pid_ = -1;
      return true;
    }
    // This call collected the child itself, so the destructor must leave the pid alone. A result
    // of 0 means it still runs.
    if (done == pid_) pid_ = -1;
    return false;
  }
  bool alive() const { return identify(pid_).has_value(); }

 private:
  pid_t pid_ = -1;
};

// Waits (within reason) until /bin/sh has become the program it execs.
void waitForProgram(pid_t pid, std::string_view program) {
  // Up to 500 looks 10 ms apart, so about 5 s before the check below fails.
  for (int tries = 0; tries < 500 && programOf(pid) != program; ++tries) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(programOf(pid), program);
}

TEST(OwnProcesses, AChildIsIdentifiedByItsPidAndStartTime) {
  Child child("exec sleep 60");
  waitForProgram(child.pid(), "sleep");
  const std::optional<ProcessRecord> record = identify(child.pid());
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->pid, child.pid());
  EXPECT_EQ(identify(child.pid()), record) << "the start time is the same on every look";
  EXPECT_TRUE(isSame(*record));
  EXPECT_TRUE(isSame(*record, "sleep"));
  EXPECT_FALSE(isSame(*record, "nginx")) << "another program under the recorded pid";
  EXPECT_FALSE(isSame({record->pid, record->start + 1})) << "the pid was given to another";
  // Uses init's real start time where it can be read, so the refusal comes from the pid and not
  // from a mismatched start.
  EXPECT_FALSE(isSame({1, identify(1) ? identify(1)->start : 0})) << "init is never ours";

  const std::vector<long long> children = childrenOf(::getpid());
  EXPECT_NE(std::find(children.begin(), children.end(), child.pid()), children.end());

  ::kill(child.pid(), SIGKILL);
  // SIGKILL takes effect asynchronously; without this wait the next check could still see the
  // process running.
  child.waitUntilEnded();
  EXPECT_FALSE(identify(child.pid()).has_value()) << "a zombie runs no more";
  EXPECT_FALSE(isSame(*record));
}

TEST(OwnProcesses, RecordsRoundTripAndBadRowsAreDropped) {
  const std::vector<ProcessRecord> records{{12, 3456}, {99999, 0}};
  EXPECT_EQ(recordsJson(records).dump(),
            R"([{"pid": 12, "start": 3456}, {"pid": 99999, "start": 0}])");
  EXPECT_EQ(recordsFromJson(*parseJson(recordsJson(records).dump())), records);

  // Valid JSON that holds no usable record: a missing field, a string or fraction for a number, a
  // pid of 1 or less, a negative start, or the wrong shape.
  const char* const bad[] = {
      R"([{"pid": 12}])",
      R"([{"start": 5}])",
      R"([{"pid": "12", "start": 5}])",
      R"([{"pid": 12.5, "start": 5}])",
      R"([{"pid": 1, "start": 5}])",
      R"([{"pid": 0, "start": 5}])",
      R"([{"pid": -4, "start": 5}])",
      R"([{"pid": 12, "start": -1}])",
      R"([[12, 5]])",
      R"([12])",
      R"({"pid": 12, "start": 5})",
      R"(null)",
  };
  for (const char* text : bad) {
    const std::optional<JsonValue> value = parseJson(text);
    ASSERT_TRUE(value.has_value()) << text;
    EXPECT_TRUE(recordsFromJson(*value).empty()) << text;
  }
  EXPECT_EQ(recordsFromJson(*parseJson(R"([{"pid": 7}, {"pid": 8, "start": 9}])")),
            (std::vector<ProcessRecord>{{8, 9}}));
}

TEST(OwnProcesses, OnlyRecordedProcessesThatStillRunAreEnded) {
  Child first("exec sleep 60"), second("exec sleep 60"), other("exec sleep 60");
  for (const Child* child : {&first, &second, &other}) waitForProgram(child->pid(), "sleep");
  const ProcessRecord otherRecord = *identify(other.pid());
  const std::vector<ProcessRecord> records{
      *identify(first.pid()),
      *identify(second.pid()),
      {otherRecord.pid, otherRecord.start + 7},  // its pid, another start: someone else's
      *identify(first.pid()),                    // named twice, ended once
  };
  // Four entries, two ended: the third fails on its start time and the fourth repeats the first.
  EXPECT_EQ(endProcesses(records, "sleep", 5s), 2);
  EXPECT_FALSE(first.alive());
  EXPECT_FALSE(second.alive());
  EXPECT_TRUE(other.alive());

  EXPECT_EQ(endProcesses({otherRecord}, "nginx", 5s), 0) << "it runs another program";
  EXPECT_TRUE(other.alive());
  // With no program named, pid and start time are enough.
  EXPECT_EQ(endProcesses({otherRecord}, {}, 5s), 1);
  EXPECT_FALSE(other.alive());
}

TEST(OwnProcesses, AProcessDeafToSigtermIsKilledAfterTheGraceTime) {
  // An ignored signal stays ignored across exec, so the sleep inherits the shell's deafness to
  // SIGTERM.
  Child deaf("trap '' TERM; exec sleep 60");
  waitForProgram(deaf.pid(), "sleep");
  EXPECT_EQ(endProcesses({*identify(deaf.pid())}, "sleep", 100ms), 1);
  EXPECT_FALSE(deaf.alive());
}

TEST(OwnProcesses, EndedChildrenAreCollectedButThoseKept) {
  // A zombie keeps its program's name: the first two end as sleep, the third as the shell.
  Child kept("exec sleep 0"), collected("exec sleep 0"), otherCommand("exit 0");
  for (const Child* child : {&kept, &collected, &otherCommand}) child->waitUntilEnded();
  reapEnded({kept.pid()}, "sleep");
  EXPECT_TRUE(collected.collectedElsewhere());
  EXPECT_FALSE(kept.collectedElsewhere()) << "kept for the one who waits for it";
  EXPECT_FALSE(otherCommand.collectedElsewhere()) << "only zombies named as asked";
}

TEST(OwnProcesses, OrphansOfAChildAreHandedToASubreaper) {
  ASSERT_TRUE(becomeSubreaper());
  // The shell starts a sleep and ends at once: the sleep's parent is gone.
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  // The pipe is made without close-on-exec, so the shell can write the sleep's pid to the same
  // descriptor number.
  std::string shell = "/bin/sh", flag = "-c",
              text = "sleep 60 >/dev/null 2>&1 & echo $! >&" + std::to_string(pipe[1]);
  char* argv[] = {shell.data(), flag.data(), text.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ), 0);
  ::close(pipe[1]);
  char buffer[32] = {};
  // A single read, not one to end of file: the sleep also inherited the write end and would hold
  // it open for 60 s.
  const ssize_t got = ::read(pipe[0], buffer, sizeof buffer - 1);
  ::close(pipe[0]);
  // Once the shell has been collected, its orphan has already been given a new parent.
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_GT(got, 0);
  const long long orphan = std::stoll(buffer);
  const std::vector<long long> children = childrenOf(::getpid());
  EXPECT_NE(std::find(children.begin(), children.end(), orphan), children.end());
  ASSERT_TRUE(identify(orphan).has_value());
  EXPECT_EQ(endProcesses({*identify(orphan)}, "sleep", 5s), 1);
  EXPECT_FALSE(identify(orphan).has_value());
}

}  // namespace
}  // namespace quillon::relay
