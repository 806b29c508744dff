// A child of the relay's own program on Windows: its output as it comes, its input from bytes
// or a file, its arguments as given, and every way it ends told apart: an exit status, an
// exception, running out of memory, the deadline, and the whole job ended with it. This test
// program is its own child: run with --child, it plays one.

#include "relay/child_process.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "relay/win32/windows_text.h"

namespace quillon::relay {
namespace {

// Writes straight to the standard handle, not through stdio: text mode would turn "\n" into
// "\r\n", and the tests compare the output byte for byte. The result of the write is not looked
// at, so a role goes on even when its output is gone.
void say(const std::string& bytes) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()),
            &written, nullptr);
}

// Reads until ReadFile fails, as it does on a pipe whose writer has closed, or gives no bytes, as
// at the end of a file. Both kinds of input therefore end the loop the same way, and "cat" answers
// only after it has the whole input.
std::string standardInput() {
  std::string input;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0)
    input.append(buffer, got);
  return input;
}

// The children this program plays, by the name after --child.
int playChild(const std::vector<std::string>& arguments) {
  // A crash ends the child at once, with no dialog and no debugger.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  // With no role given the name is empty, matches nothing below and ends in status 7.
  const std::string role = arguments.empty() ? std::string() : arguments[0];
  if (role == "cat") {
    say(standardInput());
    return 0;
  }
  if (role == "echo") {
    // A NUL after each argument keeps their borders visible, since no argument can hold one: ""
    // and "two words" come out as "\0two words\0". It is built as a one-character string because
    // the literal "\0" would append nothing.
    for (std::size_t index = 1; index < arguments.size(); ++index)
      say(arguments[index] + std::string(1, '\0'));
    return 0;
  }
  if (role == "exit") return std::atoi(arguments.at(1).c_str());
  if (role == "crash") {
    // The volatile keeps the compiler from dropping the write. Writing to address zero raises the
    // access violation, 0xC0000005, that EveryEndIsToldApart expects.
    volatile int* nowhere = nullptr;
    *nowhere = 1;
  }
  // Far longer than the deadlines of 300 ms and 3 s that the tests set for it. Left alone it would
  // wake, match no later role and return 7.
  if (role == "slow") Sleep(30'000);
  // Has no end of its own: the child stops only when something ends it.
  if (role == "endless") {
    const std::string piece(65536, 'x');
    for (;;) say(piece);
  }
  if (role == "job") {
    // The job this child runs in, and what it limits as far as the system tells the child.
    BOOL inJob = FALSE;
    // A null job handle asks whether the process is in any job at all, not in a certain one.
    IsProcessInJob(GetCurrentProcess(), nullptr, &inJob);
    say(inJob ? "in a job" : "in no job");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // A null job here means the job of the calling process. A failed query, or one that reports no
    // flags, adds nothing to the output, which is the shorter text the job test skips on.
    if (QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &limits,
                                  sizeof limits, nullptr) &&
        limits.BasicLimitInformation.LimitFlags != 0) {
      const DWORD flags = limits.BasicLimitInformation.LimitFlags;
      // The shift turns bytes into MiB: the 67108864 bytes that played() sets are printed as 64.
      say(": " + std::to_string(limits.ProcessMemoryLimit >> 20) + " MiB" +
          ((flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) ? ", per process" : "") +
          ((flags & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE) ? ", ended with the job" : ""));
    }
    say(limitOwnMemory(std::size_t{1} << 30) ? "; limited" : "; not limited");
    return 0;
  }
  // The pieces stay in `held`, so their sizes add up: 128 of 8 MiB are 1 GiB, against the 64 MiB
  // that played() sets. Filling them with 'x' touches the memory as well as reserving it.
  if (role == "hog") {
    try {
      std::vector<std::vector<char>> held;
      // Bounded, where nothing limits it: far past any limit a test sets.
      for (int piece = 0; piece < 128; ++piece) held.emplace_back(std::size_t{8} << 20, 'x');
    } catch (const std::bad_alloc&) {
      std::_Exit(3);  // how a reader says it ran out of memory
    }
    // Reached only when every piece was granted. The memory test takes this status to mean that
    // the limit is not enforced, and skips.
    return 9;
  }
  if (role == "spawn") {
    // A grandchild that keeps the output open and runs on: the job ends it with the child.
    wchar_t program[MAX_PATH + 1];
    GetModuleFileNameW(nullptr, program, MAX_PATH + 1);
    // The path is quoted because it may hold spaces. The line is a std::wstring and not a literal,
    // since CreateProcessW may write into the buffer it is given.
    std::wstring line = L"\"" + std::wstring(program) + L"\" --child slow";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // The grandchild gets these handles through the TRUE for inheritance in the call below, and
    // that is how it keeps the output pipe open after this child has returned.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION created{};
    if (!CreateProcessW(program, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &created))
      return 6;
    // The test reads this number to find the grandchild. Closing the two handles afterwards does
    // not end it.
    say(std::to_string(created.dwProcessId) + "\n");
    CloseHandle(created.hThread);
    CloseHandle(created.hProcess);
    return 0;
  }
  return 7;
}

// How the child ended, together with its output, joined in the order the pieces came.
struct Played {
  ChildEnd end;
  std::string output;
};

// Runs this same program as a child in the given role and waits for its end. The default input is
// present but empty, which is not the same as std::nullopt, no input at all. The view must stay
// valid until runChild returns.
Played played(std::vector<std::string> arguments,
              std::chrono::milliseconds deadline = std::chrono::seconds(60),
              std::optional<std::string_view> input = std::string_view()) {
  ChildRun run;
  run.arguments = {"--child"};
  run.arguments.insert(run.arguments.end(), arguments.begin(), arguments.end());
  run.input = input;
  run.deadline = deadline;
  // The "64 MiB" in RunsInAJobThatLimitsItsMemory is this number; change them together.
  run.memoryLimit = std::size_t{64} << 20;
  Played result;
  result.end = runChild(run, [&](std::string_view bytes) {
    result.output += bytes;
    return true;
  });
  return result;
}

TEST(ChildProcess, ItsInputAndOutputAreWhole) {
  const Played small = played({"cat"}, std::chrono::seconds(60), "the answer's bytes");
  EXPECT_EQ(small.end.how, ChildEnd::How::exited);
  EXPECT_EQ(small.end.code, 0);
  EXPECT_EQ(small.output, "the answer's bytes");
  // More than the pipes hold both ways at once: written and read side by side.
  std::string large(5 << 20, '\0');
  // The pattern repeats every 251 bytes, which does not divide the usual buffer sizes: 65536
  // leaves 25 over, so a lost or doubled 64 KiB block shifts what follows and the comparison
  // fails.
  for (std::size_t index = 0; index < large.size(); ++index)
    large[index] = static_cast<char>(index * 7 % 251);
  const Played big = played({"cat"}, std::chrono::seconds(60), large);
  EXPECT_EQ(big.end.how, ChildEnd::How::exited);
  // Compared inside EXPECT_TRUE so that a failure prints the size and not two strings of 5 MiB.
  EXPECT_TRUE(big.output == large) << big.output.size() << " bytes back";
  const Played none = played({"cat"}, std::chrono::seconds(60), std::nullopt);
  EXPECT_EQ(none.output, "");
}

TEST(ChildProcess, ItsInputMayBeAFile) {
  wchar_t folder[MAX_PATH + 1], name[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, folder);
  ASSERT_NE(GetTempFileNameW(folder, L"inp", 0, name), 0u);
  // GetTempFileNameW has already created the file, so CREATE_ALWAYS empties it. It is deleted once
  // its last handle is closed, so the test has no file to remove.
  const HANDLE file = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, "an import's file", 16, &written, nullptr);
  // The write left the position at 16, the end of the file. A child reading through this handle
  // would start there and find nothing.
  SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  ChildRun run;
  run.arguments = {"--child", "cat"};
  run.inputFile = reinterpret_cast<NativeHandle>(file);
  std::string output;
  const ChildEnd end = runChild(run, [&](std::string_view bytes) {
    output += bytes;
    return true;
  });
  // The handle stays the test's own: it must be open while runChild runs and is closed here.
  CloseHandle(file);
  EXPECT_EQ(end.how, ChildEnd::How::exited);
  EXPECT_EQ(output, "an import's file");
}

TEST(ChildProcess, ItsArgumentsArriveAsGiven) {
  const std::vector<std::string> given = {"",
                                          "two words",
                                          "quote\"inside",
                                          "trailing\\",
                                          "C:\\Program Files\\calendar-relay\\",
                                          "back\\\\slashes\\\\\"then",
                                          "\xc3\xbc"
                                          "ml\xc3\xa4ut \xe6\x97\xa5\xe6\x9c\xac",
                                          "tab\tand\nline"};
  std::vector<std::string> arguments{"echo"};
  arguments.insert(arguments.end(), given.begin(), given.end());
  const Played run = played(arguments);
  std::string expected;
  // Built as the "echo" role writes it, so a lost, split or joined argument moves a NUL and shows.
  for (const std::string& each : given) expected += each + std::string(1, '\0');
  EXPECT_EQ(run.output, expected);
}

TEST(ChildProcess, EveryEndIsToldApart) {
  struct Case {
    std::vector<std::string> arguments;
    ChildEnd::How how;
    int code;
    std::string text;
  };
  // The code is always the raw status, and just the text explains it: 75 keeps its number but is
  // worded as a shortage of memory. "unknown" is no role, so it gives playChild's last return, 7.
  const std::vector<Case> cases = {
      {{"exit", "0"}, ChildEnd::How::exited, 0, "it ended with exit status 0"},
      {{"exit", "7"}, ChildEnd::How::exited, 7, "it ended with exit status 7"},
      {{"exit", "75"}, ChildEnd::How::exited, 75, "it ran out of memory"},
      // The C runtime's abort() is no shortage of memory.
      {{"exit", "3"}, ChildEnd::How::exited, 3, "it ended with exit status 3"},
      {{"unknown"}, ChildEnd::How::exited, 7, "it ended with exit status 7"},
      {{"crash"},
       ChildEnd::How::crashed,
       static_cast<int>(0xC0000005u),
       "it crashed (exception 0xC0000005: access violation)"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.arguments[0]);
    const Played run = played(each.arguments);
    EXPECT_EQ(run.end.how, each.how);
    EXPECT_EQ(run.end.code, each.code);
    EXPECT_EQ(childEndText(run.end, std::chrono::seconds(60)), each.text);
  }
}

TEST(ChildProcess, APastItsDeadlineIsEnded) {
  const Played run = played({"slow"}, std::chrono::milliseconds(300));
  EXPECT_EQ(run.end.how, ChildEnd::How::timedOut);
  // The text counts whole seconds and cuts the rest off, so 300 ms reads as 0 s.
  EXPECT_EQ(childEndText(run.end, std::chrono::milliseconds(300)), "it did not finish within 0 s");
}

TEST(ChildProcess, OneWhoseOutputIsNoLongerWantedIsEnded) {
  ChildRun run;
  run.arguments = {"--child", "endless"};
  run.input = std::string_view();
  std::size_t pieces = 0;
  // False from the callback means that no more is wanted. It comes with the third piece, and the
  // count below shows that the callback is not called again. A child ended this way is reported as
  // crashed, not as timed out.
  const ChildEnd end = runChild(run, [&](std::string_view) { return ++pieces < 3; });
  EXPECT_EQ(pieces, 3u);
  EXPECT_EQ(end.how, ChildEnd::How::crashed);
}

TEST(ChildProcess, ItsOwnChildrenEndWithIt) {
  const Played run = played({"spawn"}, std::chrono::seconds(3));
  // The grandchild holds the output open, so the child's end is not the output's.
  EXPECT_EQ(run.end.how, ChildEnd::How::timedOut);
  // strtoul stops at the newline, and gives 0 when no number was printed, which the next line
  // catches.
  const DWORD pid = static_cast<DWORD>(std::strtoul(run.output.c_str(), nullptr, 10));
  ASSERT_NE(pid, 0u) << run.output;
  const HANDLE grandchild = OpenProcess(SYNCHRONIZE, FALSE, pid);
  // No handle usually means that the process is already gone, so there is nothing to wait for.
  if (grandchild != nullptr) {
    // The wait must end before the grandchild would by itself: about 3 s of deadline and 10 s here
    // are 13 s, well short of its 30 s sleep.
    EXPECT_EQ(WaitForSingleObject(grandchild, 10'000), WAIT_OBJECT_0);
    CloseHandle(grandchild);
  }
}

TEST(ChildProcess, RunsInAJobThatLimitsItsMemory) {
  const Played run = played({"job"});
  // Wine tells a process nothing of its job's limits.
  if (run.output == "in a job; limited") GTEST_SKIP() << "the job's limits are not told here";
  EXPECT_EQ(run.output, "in a job: 64 MiB, per process, ended with the job; limited");
}

TEST(ChildProcess, OnePastItsMemoryLimitRanOutOfMemory) {
  const Played run = played({"hog"});
  if (run.end.how == ChildEnd::How::exited && run.end.code == 9)
    GTEST_SKIP() << "this system does not hold a job to its memory limit (Wine does not)";
  EXPECT_EQ(childEndText(run.end, std::chrono::seconds(60)), "it ran out of memory");
}

TEST(ChildProcess, TheEndsInWords) {
  // A ChildEnd as constructed stands for a child that never started, so its problem is what the
  // text gives.
  ChildEnd end;
  end.problem = "The system cannot find the file specified";
  EXPECT_EQ(childEndText(end, std::chrono::seconds(1)),
            "it could not be started (The system cannot find the file specified)");
  end.how = ChildEnd::How::crashed;
  // The code is an int, so the cast keeps the bits of an exception number above 0x7FFFFFFF, and
  // the text prints them as unsigned hexadecimal.
  end.code = static_cast<int>(0xC00000FDu);
  EXPECT_EQ(childEndText(end, std::chrono::seconds(1)),
            "it crashed (exception 0xC00000FD: stack overflow)");
  end.code = static_cast<int>(0xE06D7363u);  // a C++ exception no one caught
  EXPECT_EQ(childEndText(end, std::chrono::seconds(1)), "it crashed (exception 0xE06D7363)");
  end.how = ChildEnd::How::timedOut;
  EXPECT_EQ(childEndText(end, std::chrono::seconds(120)), "it did not finish within 120 s");
}

}  // namespace
}  // namespace quillon::relay

// The role is checked before googletest starts, or the child would run the tests again and mix
// their report into its output. The arguments are not taken from argv, which holds them in the
// process's code page, while the tests compare UTF-8.
int main(int argc, char** argv) {
  const std::vector<std::string> arguments = quillon::relay::win32::programArguments();
  if (!arguments.empty() && arguments.front() == "--child") {
    return quillon::relay::playChild({arguments.begin() + 1, arguments.end()});
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
