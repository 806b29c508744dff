// The relay's pipes on Windows: what each answers, a pipe of that name someone made first, a
// relay that is not there, and their access lists as built (Wine does not enforce them).
#include "relay/win32/control_pipe.h"

#include <gtest/gtest.h>
#include <windows.h>
// after windows.h, which it needs
#include <sddl.h>

#include <atomic>
#include <string>
#include <vector>

#include "relay/relay_errors.h"
#include "relay/win32/pipe_security.h"

namespace quillon::relay::win32 {
namespace {

// A state path of each test's own, so two tests never share a pipe.
std::string statePath(const char* name) {
  return std::string("C:\\pipe-tests\\") + name + "-" + std::to_string(GetCurrentProcessId());
}

TEST(ControlPipe, EachPipeAnswersItsCallersWhole) {
  const std::string state = statePath("answers");
  std::atomic<int> statusCalls{0};
  const std::string big(std::size_t{3} << 20, 'x');  // more than the pipe's buffer, many times
  const auto status = servePipe(state, PipeKind::status, [&](std::string_view asked) {
    ++statusCalls;
    EXPECT_TRUE(asked.empty()) << "the status pipe reads nothing from its callers";
    return big;
  });
  std::vector<std::string> heard;
  const auto control = servePipe(state, PipeKind::control, [&](std::string_view asked) {
    heard.emplace_back(asked);
    return "answer to " + std::string(asked) + "\n";
  });
  for (int round = 0; round < 3; ++round) {
    const PipeReply reply = askPipe(state, PipeKind::status, "");
    const std::optional<std::string>& answer = reply.answer;
    ASSERT_TRUE(answer) << reply.problem;
    EXPECT_EQ(answer->size(), big.size());
    EXPECT_EQ(*answer, big);
  }
  EXPECT_EQ(statusCalls.load(), 3);
  for (const char* request : {"refresh", "stop"}) {
    const PipeReply reply = askPipe(state, PipeKind::control, request);
    const std::optional<std::string>& answer = reply.answer;
    ASSERT_TRUE(answer) << reply.problem;
    EXPECT_EQ(*answer, std::string("answer to ") + request + "\n");
  }
  EXPECT_EQ(heard, (std::vector<std::string>{"refresh", "stop"}));
}

TEST(ControlPipe, NoRelayIsSaidSoAndAPipeMadeFirstIsRefused) {
  const std::string state = statePath("absent");
  const PipeReply absent = askPipe(state, PipeKind::control, "refresh", 2000);
  EXPECT_FALSE(absent.answer);
  EXPECT_TRUE(absent.noRelay);
  EXPECT_EQ(absent.problem, "no relay runs from " + state);

  // Someone else's pipe of the relay's name: the relay refuses to start beside it.
  const std::wstring name = pipeName(state, PipeKind::status);
  const HANDLE squatter =
      CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                       PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
  ASSERT_NE(squatter, INVALID_HANDLE_VALUE);
  // Windows refuses a first instance where one exists; Wine makes another instance all the
  // same, so there the relay cannot tell (see the host guide's note on what Wine cannot show).
  const HANDLE probe = CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE, PIPE_TYPE_BYTE | PIPE_WAIT,
      PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    CloseHandle(squatter);
    GTEST_SKIP() << "this system makes a first pipe instance beside another (Wine)";
  }
  try {
    const auto server = servePipe(state, PipeKind::status, [](std::string_view) { return ""; });
    ADD_FAILURE() << "a pipe someone made first was taken over";
  } catch (const Failure& failure) {
    EXPECT_NE(std::string(failure.what()).find("another program holds the relay's pipe"),
              std::string::npos)
        << failure.what();
  }
  CloseHandle(squatter);
}

TEST(ControlPipe, NamesFollowTheStateWithoutRegardToCase) {
  EXPECT_EQ(pipeName("C:\\ProgramData\\calendar-relay", PipeKind::status),
            pipeName("c:\\programdata\\Calendar-Relay\\", PipeKind::status));
  EXPECT_NE(pipeName("C:\\ProgramData\\calendar-relay", PipeKind::status),
            pipeName("C:\\ProgramData\\calendar-relay", PipeKind::control));
  EXPECT_NE(pipeName("C:\\a", PipeKind::control), pipeName("C:\\b", PipeKind::control));
  EXPECT_EQ(pipeName("C:\\a", PipeKind::status).rfind(L"\\\\.\\pipe\\calendar-relay-status-", 0),
            0u);
}

// Who the access list lets in, and with what.
struct Entry {
  std::string sid;
  ACCESS_MASK mask;
};

std::vector<Entry> entriesOf(PipeKind kind) {
  PipeSecurity security(kind);
  SECURITY_ATTRIBUTES* attributes = security.attributes();
  EXPECT_NE(attributes, nullptr);
  if (!attributes) return {};
  BOOL present = FALSE, defaulted = FALSE;
  PACL acl = nullptr;
  EXPECT_TRUE(
      GetSecurityDescriptorDacl(attributes->lpSecurityDescriptor, &present, &acl, &defaulted));
  std::vector<Entry> entries;
  for (DWORD index = 0; acl && index < acl->AceCount; ++index) {
    void* ace = nullptr;
    if (!GetAce(acl, index, &ace)) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    LPWSTR text = nullptr;
    ConvertSidToStringSidW(&allowed->SidStart, &text);
    std::string sid;
    for (const wchar_t* at = text; at && *at; ++at) sid += static_cast<char>(*at);
    LocalFree(text);
    entries.push_back({sid, allowed->Mask});
  }
  return entries;
}

TEST(ControlPipe, ControlIsForSystemAdministratorsAndTheRelayAloneStatusAlsoForReaders) {
  const std::vector<Entry> control = entriesOf(PipeKind::control);
  ASSERT_EQ(control.size(), 3u);
  EXPECT_EQ(control[0].sid, "S-1-5-18");
  EXPECT_EQ(control[1].sid, "S-1-5-32-544");
  for (const Entry& entry : control) EXPECT_NE(entry.sid, "S-1-1-0") << "Everyone";

  const std::vector<Entry> status = entriesOf(PipeKind::status);
  ASSERT_EQ(status.size(), 4u);
  EXPECT_EQ(status[3].sid, "S-1-1-0");
  // Everyone reads; no one else may write to it or make an instance of it.
  EXPECT_EQ(status[3].mask & (FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE | GENERIC_ALL),
            0u);
}

}  // namespace
}  // namespace quillon::relay::win32
