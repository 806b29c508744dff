#pragma once
// The relay's own processes, told apart from every other on the machine. A process is named by
// its pid and its start time (from /proc), so a pid that the system gave to another program since
// is never signalled. The relay ends only processes it started itself (nginx's master and the
// workers that master made) or that the system handed back to it (it is their subreaper).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "relay/json_value.h"

namespace quillon::relay {

struct ProcessRecord {
  long long pid = 0;
  long long start = 0;  // clock ticks since boot, field 22 of /proc/PID/stat
  friend bool operator==(const ProcessRecord&, const ProcessRecord&) = default;
};

// The record of a running process (not a zombie); nothing when it is gone.
std::optional<ProcessRecord> identify(long long pid);
// Whether the recorded process still runs (and runs `program`, when given: the name of
// /proc/PID/exe, accepted too when that cannot be read).
bool isSame(const ProcessRecord& record, std::optional<std::string_view> program = {});
std::vector<long long> childrenOf(long long pid);
std::optional<std::string> programOf(long long pid);

// Processes whose parent dies under the relay (nginx's workers, when its master is killed) are
// handed to the relay, not to init, so the relay can end them.
bool becomeSubreaper();
// Collects the children of the relay that ended and that no one waits for, but `keep`; with
// `command`, only those of that command name (/proc/PID/comm: "nginx"), so a child another part
// of the relay waits for itself keeps its exit status for it.
void reapEnded(const std::vector<long long>& keep, std::optional<std::string_view> command = {});

// Ends each recorded process that still is the one recorded: SIGTERM, then SIGKILL after the
// grace time; how many there were.
int endProcesses(const std::vector<ProcessRecord>& records,
                 std::optional<std::string_view> program = {},
                 std::chrono::milliseconds grace = std::chrono::seconds(10));

// [{"pid": 12, "start": 3456}, ...] and back (what a record file holds; bad rows are dropped).
JsonValue recordsJson(const std::vector<ProcessRecord>& records);
std::vector<ProcessRecord> recordsFromJson(const JsonValue& value);

}  // namespace quillon::relay
