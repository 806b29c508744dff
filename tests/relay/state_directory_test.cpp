// The state directory on a machine shared with other users: the paths refused (another user's
// folder or link, folders others may write, dangling links, files where folders should be),
// the missing folders made one at a time, files written whole and never through a link, the
// writes a full or read-only disk refuses, and the lock on relay.lock.

#include "relay/state_directory.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>

#include <functional>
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
using testing::modeOf;
using testing::otherUid;
using testing::readText;
using testing::Scratch;
using testing::writeText;

// The one line openState refuses `path` with, or "(opened)".
std::string refusalOf(const std::string& path, const StateOptions& options = {}) {
  try {
    openState(path, options);
  } catch (const StateError& error) {
    return error.what();
  }
  return "(opened)";
}

std::vector<std::string> namesIn(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(path))
    names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct RefusedPath {
  const char* name;
  // Plants what the case needs in the scratch folder and gives the --state path.
  std::function<std::string(const Scratch&)> plant;
  std::string words;                // in the refusal, with "S" for the scratch folder
  std::vector<std::string> absent;  // nothing made there (under the scratch folder)
};

std::string withScratch(std::string text, const Scratch& scratch) {
  for (std::size_t at = text.find("S/"); at != std::string::npos; at = text.find("S/", at))
    text.replace(at, 1, scratch.path()), at += scratch.path().size();
  return text;
}

const std::vector<RefusedPath>& refusedPaths() {
  static const std::vector<RefusedPath> cases = {
      {"another user's state directory",
       [](const Scratch& s) { return makeFolder(s / "others", 0700, otherUid); },
       "--state: S/others belongs to nobody, not to root or root: another user could change "
       "what the relay reads",
       {}},
      {"a state directory all may write",
       [](const Scratch& s) { return makeFolder(s / "open", 0777); },
       "--state: S/open may be written by other users (mode 777): choose a directory only you "
       "can write",
       {}},
      {"a state directory its group may write",
       [](const Scratch& s) { return makeFolder(s / "group", 0770); },
       "S/group may be written by other users (mode 770)",
       {}},
      {"a state directory of root's with the sticky bit",
       [](const Scratch& s) { return makeFolder(s / "sticky", 01777); },
       "S/sticky may be written by other users (mode 1777)",
       {}},
      {"in another user's folder",
       [](const Scratch& s) { return makeFolder(s / "p1", 0755, otherUid) + "/state"; },
       "S/p1 belongs to nobody",
       {"p1/state"}},
      {"in a folder all may write",
       [](const Scratch& s) { return makeFolder(s / "p2", 0777) + "/state"; },
       "S/p2 may be written by other users (mode 777)",
       {"p2/state"}},
      {"in a folder its group may write, deeper down",
       [](const Scratch& s) { return makeFolder(s / "p3", 0770) + "/a/b/state"; },
       "S/p3 may be written by other users (mode 770)",
       {"p3/a"}},
      {"in another user's sticky folder",
       [](const Scratch& s) { return makeFolder(s / "p4", 01777, otherUid) + "/state"; },
       "S/p4 belongs to nobody",
       {"p4/state"}},
      {"through root's link to another user's folder",
       [](const Scratch& s) {
         return makeLink(makeFolder(s / "others", 0700, otherUid), s / "link");
       },
       "--state: S/others belongs to nobody",
       {}},
      {"another user's link",
       [](const Scratch& s) { return makeLink(s / "victim", s / "theirs", otherUid); },
       "--state: S/theirs is a symbolic link of nobody, not of root or root: the relay follows "
       "no other user's link",
       {"victim"}},
      {"another user's link to a folder of ours",
       [](const Scratch& s) {
         return makeLink(makeFolder(s / "ours", 0700), s / "theirs", otherUid);
       },
       "S/theirs is a symbolic link of nobody",
       {}},
      {"another user's link on the way",
       [](const Scratch& s) {
         return makeLink(makeFolder(s / "ours", 0700), s / "theirs", otherUid) + "/state";
       },
       "S/theirs is a symbolic link of nobody",
       {"ours/state"}},
      {"another user's link inside the target of ours",
       [](const Scratch& s) {
         makeLink(makeFolder(s / "ours", 0700), s / "theirs", otherUid);
         return makeLink(s / "theirs/state", s / "mine");
       },
       "S/theirs is a symbolic link of nobody",
       {"ours/state"}},
      {"a dangling link",
       [](const Scratch& s) { return makeLink(s / "nowhere", s / "dangling"); },
       "--state: S/dangling is a dangling symbolic link (S/nowhere does not exist): the relay "
       "makes nothing through a link",
       {"nowhere"}},
      {"a dangling link to a deeper path",
       [](const Scratch& s) { return makeLink(s / "gone/state", s / "dangling"); },
       "S/dangling is a dangling symbolic link (S/gone does not exist)",
       {"gone"}},
      {"a dangling relative link",
       [](const Scratch& s) { return makeLink("gone", s / "relative"); },
       "S/relative is a dangling symbolic link (S/gone does not exist)",
       {"gone"}},
      {"a dangling link on the way",
       [](const Scratch& s) { return makeLink(s / "nowhere", s / "dangling") + "/state"; },
       "S/dangling is a dangling symbolic link (S/nowhere does not exist)",
       {"nowhere"}},
      {"a file where a folder should be",
       [](const Scratch& s) {
         writeText(s / "file", "x");
         return s / "file/state";
       },
       "--state: S/file is not a directory",
       {}},
      {"a file as the state directory",
       [](const Scratch& s) {
         writeText(s / "file", "x");
         return s / "file";
       },
       "--state: S/file is not a directory",
       {}},
      {"a link to a file",
       [](const Scratch& s) {
         writeText(s / "file", "x");
         return makeLink(s / "file", s / "tofile");
       },
       "S/file is not a directory",
       {}},
      {"links in a loop",
       [](const Scratch& s) {
         makeLink(s / "b", s / "a");
         return makeLink(s / "a", s / "b");
       },
       "Too many levels of symbolic links",
       {}},
      {"a relative path",
       [](const Scratch&) { return std::string("relative/state"); },
       "--state 'relative/state' is not an absolute path",
       {}},
      {"a character the server's configuration would read",
       [](const Scratch& s) { return s / "a$b"; },
       "--state 'S/a$b' holds a character the relay does not take in a path",
       {"a$b"}},
  };
  return cases;
}

TEST(StateDirectory, RefusesWithOneLineAndMakesNothing) {
  for (const RefusedPath& refused : refusedPaths()) {
    SCOPED_TRACE(refused.name);
    const Scratch scratch;
    const std::string path = refused.plant(scratch);
    const std::vector<std::string> before = namesIn(scratch.path());
    const std::string line = refusalOf(path);
    EXPECT_NE(line.find(withScratch(refused.words, scratch)), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_EQ(namesIn(scratch.path()), before);
    for (const std::string& absent : refused.absent)
      EXPECT_FALSE(exists(scratch / absent)) << absent;
  }
}

TEST(StateDirectory, MakesWhatIsMissingOneFolderAtATime) {
  const Scratch scratch;
  const Directory state = openState(scratch / "a/b/state");
  EXPECT_EQ(state.path(), scratch / "a/b/state");
  for (const char* made : {"a", "a/b", "a/b/state"}) {
    SCOPED_TRACE(made);
    EXPECT_EQ(modeOf(scratch / made), 0700u);
  }
  state.write("x", "y");
  EXPECT_EQ(readText(scratch / "a/b/state/x"), "y");
}

TEST(StateDirectory, TakesThePathsOfOwnLinksAndRootsStickyFolders) {
  struct Accepted {
    const char* name;
    std::function<std::string(const Scratch&)> plant;
    std::string opened;  // the path once every link is followed
  };
  const std::vector<Accepted> accepted = {
      {"in a sticky folder of root's",
       [](const Scratch& s) { return makeFolder(s / "tmp-like", 01777) + "/state"; },
       "S/tmp-like/state"},
      {"through a link of our own",
       [](const Scratch& s) { return makeLink(makeFolder(s / "real", 0700), s / "mine"); },
       "S/real"},
      {"through a relative link of our own",
       [](const Scratch& s) {
         makeFolder(s / "real", 0700);
         return makeLink("real", s / "mine");
       },
       "S/real"},
      {"through a link on the way, making the rest",
       [](const Scratch& s) {
         return makeLink(makeFolder(s / "real", 0700), s / "mine") + "/sub/state";
       },
       "S/real/sub/state"},
      {"through a link to a link",
       [](const Scratch& s) {
         makeLink(makeFolder(s / "real", 0700), s / "first");
         return makeLink("first", s / "second");
       },
       "S/real"},
      {"with dots and a trailing slash",
       [](const Scratch& s) {
         makeFolder(s / "real", 0700);
         return s / "real/./x/../state/";
       },
       "S/real/state"},
      {"with .. after a link",
       [](const Scratch& s) {
         makeFolder(s / "real", 0700);
         makeLink(makeFolder(s / "real/inner", 0700), s / "mine");
         return s / "mine/../state";
       },
       "S/real/state"},
  };
  for (const Accepted& accept : accepted) {
    SCOPED_TRACE(accept.name);
    const Scratch scratch;
    const std::string path = accept.plant(scratch);
    try {
      const Directory state = openState(path);
      EXPECT_EQ(state.path(), withScratch(accept.opened, scratch));
      state.write("written", "here");
      EXPECT_EQ(readText(withScratch(accept.opened, scratch) + "/written"), "here");
    } catch (const StateError& error) {
      ADD_FAILURE() << error.what();
    }
  }
}

TEST(StateDirectory, MissingAndNotToBeMadeIsStateMissingButADanglingLinkIsRefused) {
  const Scratch scratch;
  StateOptions options;
  options.create = false;
  options.option = "--archive";
  for (const std::string& path :
       std::vector<std::string>{scratch / "missing", scratch / "missing/deeper"}) {
    SCOPED_TRACE(path);
    try {
      openState(path, options);
      ADD_FAILURE() << "opened";
    } catch (const StateMissing& missing) {
      EXPECT_EQ(std::string(missing.what()), "--archive: " + path + " does not exist");
    }
  }
  // A dangling link is someone's link to a place that is not there: refused, never "not made
  // yet", even by a command that would make nothing.
  const std::string dangling = makeLink(scratch / "nowhere", scratch / "dangling");
  try {
    openState(dangling, options);
    ADD_FAILURE() << "opened";
  } catch (const StateMissing& missing) {
    ADD_FAILURE() << "taken as missing: " << missing.what();
  } catch (const StateError& refused) {
    EXPECT_NE(std::string(refused.what()).find("is a dangling symbolic link"), std::string::npos)
        << refused.what();
  }
  EXPECT_EQ(namesIn(scratch.path()), std::vector<std::string>{"dangling"});
}

TEST(StateDirectory, WorkersMustEnterTheStateAndEveryFolderAbove) {
  const Scratch scratch;
  StateOptions options;
  options.workerUser = "nobody";
  chmod(scratch.path().c_str(), 0711);
  const Directory state = openState(scratch / "state", options);
  EXPECT_EQ(modeOf(scratch / "state"), 0711u);
  const Directory www = state.subdirectory("www", 0711);
  EXPECT_EQ(modeOf(scratch / "state/www"), 0711u);

  makeFolder(scratch / "closed", 0700);
  EXPECT_EQ(refusalOf(scratch / "closed/state", options),
            "--state: nginx's workers (user nobody) cannot enter " + scratch / "closed" +
                ": choose a directory outside it");
  options.workerUser = "no-such-user-here";
  EXPECT_NE(refusalOf(scratch / "state", options).find("there is no user no-such-user-here"),
            std::string::npos);
}

// As another user than root: root's links and the user's own are followed, a third user's
// refused, and a folder the user may not write into cannot hold a new state directory.
TEST(StateDirectory, AsAnotherUserFollowsRootsLinksAndItsOwn) {
  const Scratch scratch;
  chmod(scratch.path().c_str(), 0711);
  const std::string home = makeFolder(scratch / "home", 0700, otherUid);
  makeFolder(home + "/real", 0700, otherUid);
  makeLink(home + "/real", home + "/own", otherUid);
  makeLink(home + "/real", home + "/roots", 0);
  makeLink(home + "/real", home + "/third", otherUid - 1);
  makeFolder(scratch / "roots-folder", 0755);
  const std::string said = inChild([&] {
    if (setgid(testing::otherGid) != 0 || setuid(otherUid) != 0) return std::string("no setuid");
    ChildChecks checks;
    checks.equal(openState(home + "/own").path(), home + "/real", "own link");
    checks.equal(openState(home + "/roots").path(), home + "/real", "root's link");
    checks.equal(refusalOf(home + "/third"),
                 "--state: " + home +
                     "/third is a symbolic link of uid 65533, not of root or "
                     "nobody: the relay follows no other user's link",
                 "a third user's link");
    checks.equal(openState(home + "/new/state").path(), home + "/new/state", "made");
    checks.equal(
        refusalOf(scratch / "roots-folder/state"),
        "--state: " + scratch / "roots-folder/state" + " cannot be made: Permission denied",
        "in root's folder");
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_STATE_HOME");
    checks.equal(defaultStatePath(), home + "/.local/state/calendar-relay", "default");
    setenv("XDG_STATE_HOME", (home + "/xdg/").c_str(), 1);
    checks.equal(defaultStatePath(), home + "/xdg/calendar-relay", "default with XDG_STATE_HOME");
    return checks.failed();
  });
  EXPECT_EQ(said, "");
}

TEST(StateDirectory, RootsDefaultIsThePackagedOne) {
  EXPECT_EQ(defaultStatePath(), "/var/lib/calendar-relay");
}

TEST(StateDirectory, CheckStatePathRefusesWhatTheServersConfigurationWouldRead) {
  struct Case {
    std::string path, result;  // the checked path, or the refusal
  };
  const std::vector<Case> cases = {
      {"/var/lib/calendar-relay", "/var/lib/calendar-relay"},
      {"/srv/relay///", "/srv/relay"},
      {"/", "/"},
      {"//", "/"},
      {"", "--state '' is not an absolute path"},
      {"state", "--state 'state' is not an absolute path"},
      {"it's", "--state \"it's\" is not an absolute path"},
      {"/a b/ümlaut", "/a b/ümlaut"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.path);
    try {
      EXPECT_EQ(checkStatePath(each.path), each.result);
    } catch (const StateError& error) {
      EXPECT_EQ(error.what(), each.result);
    }
  }
  for (const std::string& bad :
       std::vector<std::string>{"/a\"b", "/a'b", "/a\\b", "/a$b", "/a{b", "/a}b", "/a;b", "/a\nb",
                                "/a\tb", "/a\x7f", std::string("/a\0b", 4)}) {
    SCOPED_TRACE(bad);
    try {
      checkStatePath(bad, "--archive");
      ADD_FAILURE() << "taken";
    } catch (const StateError& error) {
      const std::string line = error.what();
      EXPECT_TRUE(line.starts_with("--archive ")) << line;
      EXPECT_TRUE(line.ends_with(" holds a character the relay does not take in a path")) << line;
      EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }
  }
}

// Files in the state directory.

class StateFiles : public ::testing::Test {
 protected:
  Scratch scratch;
  Directory state = openState(scratch / "state");
  std::string at(const std::string& name) const { return scratch / ("state/" + name); }
};

TEST_F(StateFiles, WritesWholeAndReadsBack) {
  state.write("status.json", "{}", 0640);
  EXPECT_EQ(readText(at("status.json")), "{}");
  EXPECT_EQ(modeOf(at("status.json")), 0640u);
  state.write("status.json", "{\"a\":1}");
  EXPECT_EQ(state.read("status.json", 100), "{\"a\":1}");
  EXPECT_EQ(modeOf(at("status.json")), 0600u);
  EXPECT_EQ(state.read("status.json", 7), "{\"a\":1}");
  try {
    state.read("status.json", 6);
    ADD_FAILURE() << "read past the limit";
  } catch (const StateError& error) {
    EXPECT_EQ(std::string(error.what()), at("status.json") + " is larger than 6 bytes");
  }
  EXPECT_EQ(state.read("missing.json", 100), std::nullopt);
  state.write("empty", "");
  EXPECT_EQ(state.read("empty", 0), "");
  EXPECT_EQ(state.names(), (std::vector<std::string>{"empty", "status.json"}));
}

TEST_F(StateFiles, WritesInPiecesAndGivesUpWhatIsNotCommitted) {
  state.write("page.html", "old");
  {
    Directory::NewFile file = state.create("page.html");
    file.append("never ");
    file.append("seen");
    Directory::NewFile moved = std::move(file);
    EXPECT_EQ(state.names().size(), 2u);
  }
  EXPECT_EQ(state.names(), std::vector<std::string>{"page.html"});
  EXPECT_EQ(readText(at("page.html")), "old");
  Directory::NewFile file = state.create("page.html");
  file.append("new ");
  file.append("page");
  EXPECT_EQ(readText(at("page.html")), "old");
  file.commit(0644);
  EXPECT_EQ(readText(at("page.html")), "new page");
  EXPECT_EQ(state.names(), std::vector<std::string>{"page.html"});
}

// What a name of the state directory may be, planted by someone else.
enum class Planted { symlink, hardlink, fifo, folder };

void plant(const std::string& path, Planted kind, const std::string& victim) {
  switch (kind) {
    case Planted::symlink:
      makeLink(victim, path);
      break;
    case Planted::hardlink:
      ASSERT_EQ(link(victim.c_str(), path.c_str()), 0);
      break;
    case Planted::fifo:
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
      break;
    case Planted::folder:
      makeFolder(path, 0700);
      break;
  }
}

TEST_F(StateFiles, ReadsAndAppendsNoFileThroughALinkNorAnotherKind) {
  struct Case {
    Planted kind;
    std::string words;
  };
  const std::vector<Case> cases = {
      {Planted::symlink, " is a symbolic link: the relay writes no file through one (remove it)"},
      {Planted::hardlink, " is not a plain file of the relay's (remove it)"},
      {Planted::fifo, " is not a plain file of the relay's (remove it)"},
      {Planted::folder, " is not a plain file of the relay's (remove it)"},
  };
  const std::string victim = scratch / "victim";
  int index = 0;
  for (const Case& each : cases) {
    const std::string name = "planted" + std::to_string(index++);
    SCOPED_TRACE(name);
    writeText(victim, "precious\n");
    plant(at(name), each.kind, victim);
    const std::vector<std::function<void()>> uses = {
        [&] { state.read(name, 100); },
        [&] { closeHandle(state.openAppend(name)); },
        [&] { FileLock lock(state, name); },
        [&] { FileLock lock(state, name, false); },
    };
    for (const auto& use : uses) {
      try {
        use();
        ADD_FAILURE() << "used";
      } catch (const StateError& error) {
        EXPECT_EQ(std::string(error.what()), at(name) + each.words);
      }
    }
    EXPECT_EQ(readText(victim), "precious\n");
  }
}

TEST_F(StateFiles, WritingReplacesALinkAndNeverWritesThroughIt) {
  const std::string victim = scratch / "victim";
  writeText(victim, "precious\n");
  for (const Planted kind : {Planted::symlink, Planted::hardlink}) {
    state.remove("nginx.conf");
    plant(at("nginx.conf"), kind, victim);
    state.write("nginx.conf", "ours");
    EXPECT_EQ(readText(victim), "precious\n");
    EXPECT_EQ(state.read("nginx.conf", 100), "ours");
    EXPECT_FALSE(state.entry("nginx.conf")->link);
  }
}

TEST_F(StateFiles, AFailedWriteLeavesNoTemporary) {
  makeFolder(at("status.html"), 0700);
  try {
    state.write("status.html", "page");
    ADD_FAILURE() << "written over a folder";
  } catch (const WriteFailed& failed) {
    EXPECT_EQ(std::string(failed.what()), at("status.html") + ": Is a directory");
    EXPECT_EQ(failed.systemCode, EISDIR);
  }
  EXPECT_EQ(state.names(), std::vector<std::string>{"status.html"});
}

TEST_F(StateFiles, TellsEntriesRemovesRenamesAndSweepsTemporaries) {
  state.write("a", "12345");
  makeFolder(at("folder"), 0700);
  makeLink("a", at("link"));
  const auto file = state.entry("a");
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->regular);
  EXPECT_EQ(file->size, 5u);
  EXPECT_TRUE(state.entry("folder")->directory);
  EXPECT_TRUE(state.entry("link")->link);
  EXPECT_FALSE(state.entry("link")->regular);
  EXPECT_EQ(state.entry("none"), std::nullopt);

  state.rename("a", "b");
  EXPECT_EQ(state.read("b", 10), "12345");
  EXPECT_TRUE(state.remove("b"));
  EXPECT_FALSE(state.remove("b"));
  EXPECT_THROW(state.rename("b", "c"), WriteFailed);
  EXPECT_THROW(state.remove("folder"), WriteFailed);

  for (const char* name : {".status.html.0a1b2c3d4e5f.new", ".kept", "kept.new"})
    writeText(at(name), "");
  state.removeStaleTemporaries();
  EXPECT_EQ(state.names(), (std::vector<std::string>{".kept", "folder", "kept.new", "link"}));
}

TEST_F(StateFiles, RefusesWhatIsNotOneName) {
  for (const std::string& name :
       std::vector<std::string>{"", ".", "..", "a/b", "../escape", std::string("a\0b", 3)}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(state.write(name, "x"), StateError);
    EXPECT_THROW(state.read(name, 10), StateError);
    EXPECT_THROW(state.subdirectory(name), StateError);
    EXPECT_THROW(state.entry(name), StateError);
    EXPECT_THROW(state.remove(name), StateError);
  }
  EXPECT_FALSE(exists(scratch / "escape"));
}

TEST_F(StateFiles, SubdirectoriesAreMadeGivenTheirModeAndChecked) {
  const Directory www = state.subdirectory("www", 0711);
  EXPECT_EQ(modeOf(at("www")), 0711u);
  www.write("index.html", "page");
  EXPECT_EQ(readText(at("www/index.html")), "page");
  EXPECT_EQ(www.path(), at("www"));
  chmod(at("www").c_str(), 0777);
  state.subdirectory("www", 0700);
  EXPECT_EQ(modeOf(at("www")), 0700u);

  makeFolder(scratch / "elsewhere", 0700);
  makeLink(scratch / "elsewhere", at("archive"));
  makeFolder(at("theirs"), 0700, otherUid);
  writeText(at("file"), "");
  struct Case {
    std::string name, line;
  };
  const std::vector<Case> cases = {
      {"archive", at("archive") + " is not a directory of the relay's (a symbolic link)"},
      {"file", at("file") + " is not a directory of the relay's (Not a directory)"},
      {"theirs", at("theirs") + " belongs to nobody"},
  };
  for (const Case& each : cases) {
    try {
      state.subdirectory(each.name);
      ADD_FAILURE() << each.name << " taken";
    } catch (const StateError& error) {
      EXPECT_EQ(std::string(error.what()), each.line);
    }
  }
  EXPECT_EQ(modeOf(at("theirs")), 0700u);
  EXPECT_TRUE(namesIn(scratch / "elsewhere").empty());
}

// Writes a full or read-only disk refuses: a small tmpfs in a mount namespace of the child's
// own (root ignores permissions, so nothing else makes a write fail).
std::string onSmallDisk(const std::string& mountPoint,
                        const std::function<std::string(const std::string&)>& work) {
  return inChild([&] {
    if (unshare(CLONE_NEWNS) != 0) return std::string("no mount namespace");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("mounts not made private");
    if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0)
      return std::string("no tmpfs");
    return work(mountPoint);
  });
}

TEST(StateWrites, AFullDiskFailsTheWriteAndKeepsTheOldFile) {
  const Scratch scratch;
  const std::string said =
      onSmallDisk(makeFolder(scratch / "small", 0700), [](const std::string& path) {
        ChildChecks checks;
        const Directory state = openState(path);
        const Directory www = state.subdirectory("www", 0700);
        www.write("status.html", "old page");
        const std::string large(1 << 20, 'x');
        try {
          www.write("status.html", large);
          checks.expect(false, "a megabyte written on a disk of 64 KiB");
        } catch (const WriteFailed& failed) {
          checks.equal(std::string(failed.what()),
                       path + "/www/status.html: No space left on device", "the line");
          checks.equal(failed.systemCode, ENOSPC, "the code");
        }
        checks.equal(*www.read("status.html", 100), "old page", "the old file");
        checks.equal(www.names().size(), 1u, "files left in www");

        Directory::NewFile file = www.create("week.svg");
        try {
          file.append(large);
          checks.expect(false, "appended a megabyte");
        } catch (const WriteFailed& failed) {
          checks.equal(failed.systemCode, ENOSPC, "the append's code");
        }
        checks.equal(www.names().size(), 1u, "the temporary removed at once");
        for (const auto& again : std::vector<std::function<void()>>{[&] { file.append("x"); },
                                                                    [&] { file.commit(); }}) {
          try {
            again();
            checks.expect(false, "a given-up file written");
          } catch (const WriteFailed& failed) {
            checks.equal(std::string(failed.what()),
                         path + "/www/week.svg: No space left on device",
                         "the given-up file's line");
          }
        }
        checks.expect(!www.entry("week.svg"), "no week.svg");
        return checks.failed();
      });
  EXPECT_EQ(said, "");
}

TEST(StateWrites, AReadOnlyDiskFailsEveryChange) {
  const Scratch scratch;
  const std::string said =
      onSmallDisk(makeFolder(scratch / "small", 0700), [](const std::string& path) {
        ChildChecks checks;
        const Directory state = openState(path);
        state.write("settings.json", "{}");
        if (mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
          return std::string("not remounted read-only");
        const std::vector<std::pair<std::string, std::function<void()>>> changes = {
            {"write", [&] { state.write("settings.json", "{\"x\":1}"); }},
            {"subdirectory", [&] { state.subdirectory("www"); }},
            {"remove", [&] { state.remove("settings.json"); }},
            {"rename", [&] { state.rename("settings.json", "other.json"); }},
            {"openAppend", [&] { closeHandle(state.openAppend("relay.log")); }},
        };
        for (const auto& [what, change] : changes) {
          try {
            change();
            checks.expect(false, what + " done on a read-only disk");
          } catch (const WriteFailed& failed) {
            checks.equal(failed.systemCode, EROFS, what);
            checks.expect(std::string(failed.what()).ends_with(": Read-only file system"),
                          what + ": " + failed.what());
          }
        }
        checks.equal(*state.read("settings.json", 10), "{}", "the old file");
        return checks.failed();
      });
  EXPECT_EQ(said, "");
}

TEST(StateWrites, DescriptorCallsTellFailuresWithoutThrowing) {
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  EXPECT_FALSE(writeWhole(full, "line\n"));
  EXPECT_TRUE(writeWhole(full, ""));
  EXPECT_EQ(handleSize(full), 0u);
  closeHandle(full);
  EXPECT_FALSE(writeWhole(-1, "x"));
  EXPECT_EQ(handleSize(-1), std::nullopt);
  EXPECT_FALSE(standardErrorIs(-1));
  EXPECT_FALSE(pointStandardErrorAt(-1));
}

// The lock.

class StateLock : public StateFiles {
 protected:
  int descriptorOf(const std::string& path) {
    for (const auto& item : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      if (std::filesystem::read_symlink(item.path(), error) == path)
        return std::stoi(item.path().filename().string());
    }
    return -1;
  }
  int flockCommand() {
    const int status = std::system(("flock -n " + at("relay.lock") + " true").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(StateLock, OneHolderAtATimeAsThePackagesScriptsSeeIt) {
  FileLock first(state, "relay.lock");
  FileLock second(state, "relay.lock", false);
  EXPECT_FALSE(first.heldElsewhere());
  EXPECT_TRUE(first.tryExclusive());
  EXPECT_FALSE(second.tryExclusive());
  EXPECT_TRUE(second.heldElsewhere());
  EXPECT_FALSE(first.heldElsewhere());  // its own lock, not given back by asking
  EXPECT_FALSE(second.tryExclusive());
  EXPECT_EQ(flockCommand(), 1);
  first.unlock();
  EXPECT_EQ(flockCommand(), 0);
  second.waitExclusive();
  EXPECT_TRUE(first.heldElsewhere());
  FileLock moved = std::move(second);
  EXPECT_TRUE(first.heldElsewhere());
  EXPECT_EQ(modeOf(at("relay.lock")), 0600u);
}

TEST_F(StateLock, MissingAndNotToBeMade) {
  try {
    FileLock lock(state, "relay.lock", false);
    ADD_FAILURE() << "opened";
  } catch (const StateMissing& missing) {
    EXPECT_EQ(std::string(missing.what()), at("relay.lock") + " does not exist");
  }
  EXPECT_FALSE(exists(at("relay.lock")));
}

TEST_F(StateLock, NotInheritedUnlessHandedOverAndAdoptedByTheChild) {
  FileLock lock(state, "relay.lock");
  ASSERT_TRUE(lock.tryExclusive());
  const int fd = descriptorOf(at("relay.lock"));
  ASSERT_GE(fd, 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  const NativeHandle handed = lock.inheritableHandle();
  EXPECT_EQ(handed, fd);
  EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);

  // What `start` hands down: the same open file, under a descriptor of the child's.
  const int copy = dup(fd);
  FileLock adopted = FileLock::adopt(copy);
  EXPECT_NE(fcntl(copy, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_FALSE(adopted.heldElsewhere());
  FileLock other(state, "relay.lock");
  EXPECT_TRUE(other.heldElsewhere());

  // A descriptor that is not the holder's, or none at all.
  const int stranger = open(at("relay.lock").c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_THROW(FileLock::adopt(stranger), StateError);
  EXPECT_THROW(FileLock::adopt(-1), StateError);
  EXPECT_THROW(FileLock::adopt(1 << 20), StateError);
}

}  // namespace
}  // namespace quillon::relay
