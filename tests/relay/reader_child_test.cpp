// A reader child that crashes, runs out of memory, takes too long, says too little or writes
// what no reader writes is a reader's failure with its own reason: never the relay's end, and
// never a result. This test program is its own reader: run with --reader, it plays one.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "relay/child_process.h"
#include "relay/reader.h"
#include "relay/reader_protocol.h"

namespace quillon::relay {
namespace {

void say(const std::string& bytes) {
  [[maybe_unused]] auto written = ::write(1, bytes.data(), bytes.size());
}

// The readers this program plays, by the name after --reader.
int playReader(const std::string& role) {
  if (role == "good") {
    std::string input(4096, '\0');
    const ssize_t got = ::read(0, input.data(), input.size());
    input.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    say(describedFrame(FrameKind::weekPart, JsonValue::object({{"name", "a"}}), input));
    say(frame(FrameKind::summary, JsonValue::object({{"events", 1}}).dump()));
    say(frame(FrameKind::end, {}));
    return 0;
  }
  if (role == "crash") ::raise(SIGSEGV);
  if (role == "slow") std::this_thread::sleep_for(std::chrono::seconds(30));
  if (role == "early") {
    say(frame(FrameKind::summary, JsonValue::object({{"events", 1}}).dump()));
    return 0;
  }
  if (role == "garbage") {
    say(std::string("Z\x05\0\0\0\0\0\0\0hello", 14));
    return 0;
  }
  if (role == "huge") {
    // A frame whose length no reader's frame may have.
    say(std::string("D\xff\xff\xff\xff\xff\xff\xff\x0f", 9));
    return 0;
  }
  if (role == "hog") {
    limitOwnMemory(std::size_t{64} << 20);
    try {
      std::vector<std::vector<char>> held;
      for (;;) held.emplace_back(std::size_t{8} << 20, 'x');
    } catch (const std::bad_alloc&) {
      std::_Exit(3);  // how a reader says it ran out of memory
    }
  }
  return 7;
}

ReaderOutcome played(const std::string& role,
                     std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
  ReaderRun run;
  run.arguments = {role};
  run.input = std::string_view("the answer's bytes");
  run.deadline = deadline;
  run.memoryLimit = std::size_t{64} << 20;
  return runReaderChild(run);
}

TEST(ReaderChild, AGoodReaderIsReadWhole) {
  const ReaderOutcome outcome = played("good");
  EXPECT_EQ(outcome.problem, "");
  ASSERT_EQ(outcome.parts.size(), 1u);
  EXPECT_EQ(outcome.parts[0].document, "the answer's bytes");
  ASSERT_TRUE(outcome.summary);
  EXPECT_EQ(outcome.summary->integerAt("events"), 1);
}

TEST(ReaderChild, EveryFailureOfTheReaderIsItsOwnReason) {
  struct Case {
    const char* role;
    const char* reason;
  };
  const Case cases[] = {
    {"crash", "it crashed (signal 11)"},
#if defined(__SANITIZE_ADDRESS__)
    // A sanitizer's build limits the child's resident size instead, and ends it so.
    {"hog", "it ended with exit status 1"},
#else
    {"hog", "it ran out of memory"},
#endif
    {"early", "it ended before it had said all"},
    {"garbage", "it wrote what no reader writes"},
    {"huge", "it wrote a frame larger than any reader's"},
    {"unknown", "it ended with exit status 7"},
  };
  for (const Case& c : cases) {
    const ReaderOutcome outcome = played(c.role);
    EXPECT_NE(outcome.problem.find(c.reason), std::string::npos)
        << c.role << ": " << outcome.problem;
  }
}

TEST(ReaderChild, AReaderPastItsDeadlineIsEnded) {
  const ReaderOutcome outcome = played("slow", std::chrono::milliseconds(300));
  EXPECT_EQ(outcome.problem, "it did not finish within 0 s");
}

}  // namespace
}  // namespace quillon::relay

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--reader") == 0) {
    return quillon::relay::playReader(argv[2]);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
