// The relay's log: its lines, to the file and to standard error (once, when standard error is
// the file), bounded by rotation to relay.log.1, and lines dropped, never thrown, when they
// cannot be written.

#include "relay/relay_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/relay/state_test_support.h"

namespace quillon::relay {
namespace {

using testing::ChildChecks;
using testing::exists;
using testing::inChild;
using testing::makeFolder;
using testing::makeLink;
using testing::readText;
using testing::Scratch;
using testing::writeText;

// Splits at each newline: "a\nb\n" gives a and b, with start ending at 4, the size. An unended
// tail is left out of the result and fails the check; empty text gives no lines.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  EXPECT_EQ(start, text.size()) << "a line not ended";
  return lines;
}

// The line's text without its time.
std::string textOf(const std::string& line) {
  // The dot matches no newline, so text still holding one counts as unstamped and comes back with
  // a prefix that makes the comparison fail visibly.
  static const std::regex stamped(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ (.*)$)");
  std::smatch match;
  if (!std::regex_match(line, match, stamped)) return "(not stamped) " + line;
  return match[1];
}

TEST(OneLine, MakesTextOneLineAndCutsItWhole) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string shown;
  };
  // Runs of blanks and control bytes become one space and the ends are trimmed before the cut: "ab
  // cd" shrinks to the 5 bytes "ab cd", then to 4. The limit counts bytes without the dots. A cut
  // inside a UTF-8 character moves back to its start, so the three-byte character with limit 2
  // leaves just the dots.
  const std::vector<Case> cases = {
      {"fetch failed:\n  timed out\r\n", 400, "fetch failed: timed out"},
      {"  \t lead and trail \n", 400, "lead and trail"},
      {"a\x1b[31mred\x7f!", 400, "a [31mred !"},
      {"", 400, ""},
      {" \n\t", 400, ""},
      {"abcdef", 3, "abc..."},
      {"abc", 3, "abc"},
      {"ab  cd", 4, "ab c..."},
      {"\xc3\xa9\xc3\xa9", 3, "\xc3\xa9..."},  // never half a character
      {"\xe2\x82\xac", 2, "..."},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.text);
    EXPECT_EQ(oneLine(each.text, each.limit), each.shown);
  }
}

TEST(UtcSecondText, NamesTheSecondInUtc) {
  // Covers a second before the epoch, a leap day in a century year, and the last second whose year
  // has four digits.
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {1805025600, "2027-03-14T12:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(utcSecondText(seconds), text);
}

class LogFiles : public ::testing::Test {
 protected:
  Scratch scratch;
  // Declared after scratch because it opens a folder inside it; members are built in that order
  // and destroyed in reverse.
  Directory state = openState(scratch / "state");
  std::string at(const std::string& name) const { return scratch / ("state/" + name); }
  std::vector<std::string> textsIn(const std::string& name) const {
    std::vector<std::string> texts;
    for (const std::string& line : linesOf(readText(at(name)))) texts.push_back(textOf(line));
    return texts;
  }
};

TEST_F(LogFiles, StampsEachLineAndKeepsItOneLine) {
  {
    RelayLog log(state, "relay.log", relayLogLimit, false);
    log.line("calendar relay started");
    log.line("fetch failed:\n  the connection was reset");
    // 3000 characters are more than a log line keeps; the check below expects the first 2000 and
    // the dots.
    log.line(std::string(3000, 'x'));
  }
  const std::vector<std::string> texts = textsIn("relay.log");
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], "calendar relay started");
  EXPECT_EQ(texts[1], "fetch failed: the connection was reset");
  EXPECT_EQ(texts[2], std::string(2000, 'x') + "...");
  {
    // Opening an existing log must append: three lines before, four after.
    RelayLog again(state, "relay.log", relayLogLimit, false);
    again.line("calendar relay stopped");
  }
  EXPECT_EQ(textsIn("relay.log").size(), 4u);
  EXPECT_EQ(testing::modeOf(at("relay.log")), 0600u);
}

TEST_F(LogFiles, RotatesPastItsBoundAndKeepsOneOldFile) {
  // The forty lines take 28 or 29 bytes each with stamp and newline, 1150 in all. Two files of 300
  // cannot hold them, so the oldest must be gone.
  constexpr std::size_t limit = 300;
  {
    RelayLog log(state, "relay.log", limit, false);
    for (int number = 0; number < 40; ++number) log.line("line " + std::to_string(number));
  }
  EXPECT_LE(readText(at("relay.log")).size(), limit);
  EXPECT_LE(readText(at("relay.log.1")).size(), limit);
  EXPECT_FALSE(exists(at("relay.log.2")));
  // The old file and the new one hold the last lines, in order, without a gap.
  std::vector<std::string> texts = textsIn("relay.log.1");
  for (const std::string& text : textsIn("relay.log")) texts.push_back(text);
  ASSERT_FALSE(texts.empty());
  const int first = 40 - static_cast<int>(texts.size());
  EXPECT_GT(first, 0);
  for (std::size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ(texts[i], "line " + std::to_string(first + static_cast<int>(i)));
}

TEST_F(LogFiles, CountsWhatTheFileHeldBefore) {
  // These 291 bytes and the new line's 41 make 332, past the bound of 300. A log that counted from
  // zero on opening would append here instead of rotating.
  writeText(at("relay.log"), std::string(290, '.') + "\n");
  {
    RelayLog log(state, "relay.log", 300, false);
    log.line("after the old lines");
  }
  EXPECT_EQ(readText(at("relay.log.1")), std::string(290, '.') + "\n");
  EXPECT_EQ(textsIn("relay.log"), std::vector<std::string>{"after the old lines"});
}

TEST_F(LogFiles, ALinkInTheLogsPlaceIsRefused) {
  const std::string victim = scratch / "victim";
  writeText(victim, "precious\n");
  makeLink(victim, at("relay.log"));
  try {
    // The constructor itself must throw, before a byte reaches the link's target.
    RelayLog log(state);
    ADD_FAILURE() << "a log through a link";
  } catch (const StateError& error) {
    EXPECT_EQ(
        std::string(error.what()),
        at("relay.log") + " is a symbolic link: the relay writes no file through one (remove it)");
  }
  EXPECT_EQ(readText(victim), "precious\n");
}

TEST_F(LogFiles, ARotationThatFailsDropsTheLinesAndHoldsTheBound) {
  makeFolder(at("relay.log.1"), 0700);
  // A file inside keeps the folder from being removed as an empty one, so the rotation cannot
  // clear its way.
  writeText(at("relay.log.1/in-the-way"), "");
  {
    // Twenty lines come to 570 bytes, while seven of 28 already make 196 of the 200 allowed. The
    // early lines stay and the later ones are dropped.
    RelayLog log(state, "relay.log", 200, false);
    for (int number = 0; number < 20; ++number) log.line("line " + std::to_string(number));
  }
  EXPECT_LE(readText(at("relay.log")).size(), 200u);
  EXPECT_EQ(textsIn("relay.log").front(), "line 0");
}

TEST_F(LogFiles, WritesToStandardErrorUnlessItIsTheLogItself) {
  const std::string logPath = at("relay.log");
  const std::string errorPath = scratch / "stderr";
  // Descriptor 2 is replaced below, so this runs in a child and the test program keeps its own
  // standard error. What the checks find comes back as text.
  const std::string said = inChild([&] {
    ChildChecks checks;
    const int error = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (error < 0 || dup2(error, 2) != 2) return std::string("no standard error");
    {
      RelayLog log(state, "relay.log", relayLogLimit, true);
      log.line("to both");
      RelayLog quiet(state, "quiet.log", relayLogLimit, false);
      quiet.line("to the file only");
    }
    checks.equal(linesOf(readText(errorPath)).size(), 1u, "lines on standard error");
    // The final newline is cut off because textOf matches a line without one.
    checks.equal(textOf(readText(errorPath).substr(0, readText(errorPath).size() - 1)),
                 std::string("to both"), "standard error");
    checks.equal(linesOf(readText(logPath)).size(), 1u, "lines in the log");
    return checks.failed();
  });
  EXPECT_EQ(said, "");
}

TEST_F(LogFiles, StandardErrorThatIsTheLogGetsEachLineOnceAndFollowsTheRotation) {
  const std::string said = inChild([&] {
    ChildChecks checks;
    // As `start` leaves it: the relay's standard error appends to its log.
    const NativeHandle handedDown = state.openAppend("relay.log");
    if (!pointStandardErrorAt(handedDown)) return std::string("no standard error");
    // Descriptor 2 stays open on its own, so the log has to notice by itself that standard error
    // is its file.
    closeHandle(handedDown);
    {
      RelayLog log(state, "relay.log", 300, true);
      log.line("once");
      checks.equal(linesOf(readText(at("relay.log"))).size(), 1u, "lines before the rotation");
      // "once" takes 26 bytes and each of these 31, 336 in all: enough to pass 300 once, which
      // moves "once" to the old file.
      for (int number = 0; number < 10; ++number) log.line("filling " + std::to_string(number));
      checks.expect(exists(at("relay.log.1")), "rotated");
      // Whatever else writes to standard error lands in the new file.
      const std::string stray = "stray\n";
      checks.expect(write(2, stray.data(), stray.size()) == 6, "written to standard error");
      // Opening the name again gives the file now in place. If the rotation left descriptor 2 on
      // the renamed file, the two would differ.
      const NativeHandle current = state.openAppend("relay.log");
      checks.expect(standardErrorIs(current), "standard error is the new relay.log");
      closeHandle(current);
    }
    const std::string text = readText(at("relay.log"));
    checks.expect(text.ends_with("\nstray\n") || text == "stray\n", "the stray line: " + text);
    checks.expect(readText(at("relay.log.1")).find("once") != std::string::npos, "in the old file");
    std::size_t lines = 0;
    for (const char* name : {"relay.log", "relay.log.1"})
      lines += linesOf(readText(at(name))).size();
    // One "once", ten fillings and one stray make 12; lines written twice would give more.
    checks.expect(lines <= 12, "each line once: " + std::to_string(lines));
    return checks.failed();
  });
  EXPECT_EQ(said, "");
}

TEST_F(LogFiles, ALineThatCannotBeWrittenIsDroppedNotThrown) {
  const std::string disk = makeFolder(scratch / "small", 0700);
  const std::string said = inChild([&] {
    ChildChecks checks;
    // The order matters: a mount namespace of its own, then private propagation, then the mount,
    // so the 64k disk does not appear outside the child.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0)
      return std::string("no small disk");
    // Standard error is full too.
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    // Every write to /dev/full fails for lack of space, so the log must keep writing to its file
    // although standard error fails.
    if (full < 0 || dup2(full, 2) != 2) return std::string("no /dev/full");
    const Directory small = openState(disk);
    RelayLog log(small, "relay.log", relayLogLimit, true);
    log.line("before");
    // The disk filled by another file: a line written then, once the log's last page is full,
    // is dropped whole.
    const int stays =
        openat(static_cast<int>(small.handle()), "stays", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const std::string block(4096, 'x');
    // Writes until the disk takes no more; the page already holding "before" still has room of its
    // own.
    while (write(stays, block.data(), block.size()) > 0) {
    }
    // Closed before it is removed below, since an unlinked file that is still open would keep its
    // space.
    close(stays);
    // Each takes 1522 bytes with stamp and newline. After the 28 of "before", two fit in a
    // 4096-byte page (3072) and a third would not (4594).
    for (int number = 0; number < 4; ++number) log.line(std::string(1500, 'y'));
    small.remove("stays");
    log.line("after");
    std::vector<std::string> texts;
    for (const std::string& line : linesOf(*small.read("relay.log", 1 << 20)))
      texts.push_back(textOf(line));
    // All six lines would mean that nothing was dropped; with 4096-byte pages four are left.
    checks.expect(texts.size() >= 2 && texts.size() < 6,
                  "lines kept: " + std::to_string(texts.size()));
    checks.equal(texts.front(), std::string("before"), "first");
    checks.equal(texts.back(), std::string("after"), "last");
    // A partly written line would show here as a shorter text, or run into the line after it.
    for (std::size_t i = 1; i + 1 < texts.size(); ++i)
      checks.equal(texts[i], std::string(1500, 'y'), "a line of the full disk");
    return checks.failed();
  });
  EXPECT_EQ(said, "");
}

}  // namespace
}  // namespace quillon::relay
