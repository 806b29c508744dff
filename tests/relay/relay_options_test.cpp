#include "relay/relay_options.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "relay/relay_errors.h"

namespace quillon::relay {
namespace {

using Words = std::vector<std::string>;

const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";

// A PEM file is refused by the platform's check when it holds "BAD"; every check is counted.
struct FakeCaCheck {
  int calls = 0;
  CaCheck check() {
    return [this](std::string_view text) -> std::optional<std::string> {
      ++calls;
      if (text.find("BAD") != std::string_view::npos) {
        return "its certificates do not load (no certificate could be read)";
      }
      return std::nullopt;
    };
  }
};

class RelayOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/relay-options-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    folder_ = name;
    write("ca.pem", pem);
    write("bad.pem", pem + "BAD\n");
    write("not.pem", "just text\n");
    write("big.pem", "-----BEGIN CERTIFICATE-----\n" + std::string(maxCaBytes, 'A') + "\n");
    write("feed", "https://Calendar.Example/w.xml?key=secret\r\nsecond line\n");
    write("feed-blank", "  \nhttps://h/w\n");
    write("feed-big", "https://h/w\n" + std::string(64 << 10, '#'));
    write("feed-bad", "https://me:secret@h/w\n");
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string path(const std::string& name) const { return folder_ + "/" + name; }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
  }

  RelaySettings settingsOf(const Words& words) {
    return checkRelaySettings(parseCommandLine(words), "/var/lib/calendar-relay", ca_.check());
  }
  std::string refusalOf(const Words& words) {
    try {
      settingsOf(words);
    } catch (const Refusal& refusal) {
      return refusal.what();
    }
    return {};
  }

  std::string folder_;
  FakeCaCheck ca_;
};

TEST_F(RelayOptions, TakesTheDefaultsOfAFeed) {
  const RelaySettings settings = settingsOf({"run", "--upstream", "https://h/w.xml?key=1"});
  EXPECT_FALSE(settings.offline);
  ASSERT_TRUE(settings.feed);
  EXPECT_EQ(settings.feed->url(), "https://h/w.xml?key=1");
  EXPECT_EQ(settings.freshSeconds, 3600);
  EXPECT_EQ(settings.staleSeconds, 7 * 86400);
  EXPECT_EQ(settings.retrySeconds, 60);
  EXPECT_EQ(settings.historyWeeks, 0);
  EXPECT_FALSE(settings.calendarZone || settings.terminalZone || settings.caPath ||
               settings.caPem || settings.week);
  EXPECT_EQ(settings.state, "/var/lib/calendar-relay");
  EXPECT_EQ(ca_.calls, 0);
}

TEST_F(RelayOptions, TakesEveryOptionGiven) {
  const RelaySettings settings = settingsOf(
      {"start", "--upstream", "https://h/w", "--ca", path("ca.pem"), "--fresh", "30m", "--stale",
       "2d", "--retry", "90", "--calendar-zone", "America/New_York", "--terminal-zone",
       "America/New_York+07:00", "--history", "all", "--state", path("state/")});
  EXPECT_EQ(settings.caPath, path("ca.pem"));
  EXPECT_EQ(settings.caPem, pem);
  EXPECT_EQ(ca_.calls, 1);
  EXPECT_EQ(settings.freshSeconds, 1800);
  EXPECT_EQ(settings.staleSeconds, 2 * 86400);
  EXPECT_EQ(settings.retrySeconds, 90);
  EXPECT_EQ(settings.calendarZone, "America/New_York");
  EXPECT_EQ(settings.terminalZone, "America/New_York+07:00");
  EXPECT_EQ(settings.historyWeeks, std::nullopt);
  EXPECT_EQ(settings.state, path("state"));
}

TEST_F(RelayOptions, EmptyValuesMeanTheDefaultsAsTheyAlwaysDid) {
  const RelaySettings settings =
      settingsOf({"run", "--upstream", "https://h/w",
                  "--fresh=", "--stale=", "--retry=", "--history=", "--state=", "--ca="});
  EXPECT_EQ(settings.freshSeconds, 3600);
  EXPECT_EQ(settings.historyWeeks, 0);
  EXPECT_EQ(settings.state, "/var/lib/calendar-relay");
  EXPECT_FALSE(settings.caPath);
}

TEST_F(RelayOptions, MakesPathsAbsoluteAgainstTheWorkingDirectory) {
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(folder_);
  RelaySettings settings;
  EXPECT_NO_THROW(settings = settingsOf({"run", "--upstream-file", "./feed", "--ca",
                                         "sub/../ca.pem", "--state", "state//x/."}));
  std::filesystem::current_path(before);
  EXPECT_EQ(settings.caPath, path("ca.pem"));
  EXPECT_EQ(settings.state, path("state/x"));
  ASSERT_TRUE(settings.feed);
  EXPECT_EQ(settings.feed->host, "calendar.example");
}

TEST_F(RelayOptions, ReadsTheFeedFromTheFirstLineOfAFile) {
  const RelaySettings settings = settingsOf({"run", "--upstream-file", path("feed")});
  ASSERT_TRUE(settings.feed);
  EXPECT_EQ(settings.feed->url(), "https://calendar.example/w.xml?key=secret");
  EXPECT_EQ(readUpstreamFile(path("feed")), "https://Calendar.Example/w.xml?key=secret");
}

TEST_F(RelayOptions, ServesAnArchivedWeekOffline) {
  const RelaySettings settings = settingsOf({"start", "--offline", "--week", "2027-03-17"});
  EXPECT_TRUE(settings.offline);
  EXPECT_FALSE(settings.feed);
  ASSERT_TRUE(settings.week);
  EXPECT_EQ(calendar::dayName(*settings.week), "2027-03-14");
  EXPECT_EQ(calendar::dayName(*settingsOf({"start", "--offline", "--week", "2027-03-14"}).week),
            "2027-03-14");
  EXPECT_EQ(calendar::dayName(*settingsOf({"start", "--offline", "--week", "2027-03-20"}).week),
            "2027-03-14");
  EXPECT_FALSE(settingsOf({"start", "--offline"}).week);
}

TEST_F(RelayOptions, RefusesWithOneLineAndStartsNothing) {
  const std::string u = "--upstream";
  const std::string url = "https://calendar.example/week/this.xml";
  const struct {
    Words words;
    std::string refusal;
  } cases[] = {
      {{"start"},
       "give the feed with --upstream URL or --upstream-file FILE (or --offline to serve the "
       "archive)"},
      {{"start", "--upstream="},
       "give the feed with --upstream URL or --upstream-file FILE (or --offline to serve the "
       "archive)"},
      {{"start", "--offline", u, url},
       "--offline serves the archive without a feed: give it no --upstream"},
      {{"start", "--offline", "--upstream-file", path("feed")},
       "--offline serves the archive without a feed: give it no --upstream-file"},
      {{"start", u, url, "--upstream-file", path("feed")},
       "give the feed once: --upstream URL or --upstream-file FILE, not both"},
      {{"start", "--offline", "--fresh", "1h"}, "--offline fetches nothing: --fresh do not apply"},
      {{"start", "--offline", "--retry=", "--ca", "x", "--stale", "1d"},
       "--offline fetches nothing: --ca, --stale, --retry do not apply"},
      {{"start", u, url, "--week", "2027-03-14"},
       "--week serves an archived week: it goes with --offline only"},
      {{"start", "--offline", "--week", "2027-02-30"},
       "--week '2027-02-30' is not a date written YYYY-MM-DD"},
      {{"start", "--offline", "--week", "14.03.2027"},
       "--week '14.03.2027' is not a date written YYYY-MM-DD"},
      {{"start", "--offline", "--week", "0001-01-01"},
       "--week '0001-01-01' lies in a week that does not fit within the years 1 to 9999"},
      {{"start", u, "ftp://calendar.example/week.xml"},
       "upstream 'ftp://calendar.example/week.xml' is not an http(s)://host[:port]/path URL"},
      {{"start", u, "https://me:secret@calendar.example/w.xml"},
       "upstream URL: user names and passwords in the URL are not supported"},
      {{"start", "--upstream-file", path("feed-bad")},
       "upstream URL: user names and passwords in the URL are not supported"},
      {{"start", "--upstream-file", path("missing")},
       "--upstream-file " + path("missing") + ": No such file or directory"},
      {{"start", "--upstream-file", path("fifo")},
       "--upstream-file " + path("fifo") + ": not a regular file"},
      {{"start", "--upstream-file", "/dev/zero"}, "--upstream-file /dev/zero: not a regular file"},
      {{"start", "--upstream-file", folder_},
       "--upstream-file " + folder_ + ": not a regular file"},
      {{"start", "--upstream-file", path("feed-big")},
       "--upstream-file " + path("feed-big") +
           ": larger than 64 KiB; a file of one URL is far smaller"},
      {{"start", "--upstream-file", path("feed-blank")},
       "--upstream-file " + path("feed-blank") + ": its first line holds no URL"},
      {{"start", u, url, "--fresh", "soon"},
       "--fresh 'soon' is not a duration such as 90s, 30m, 1h or 7d"},
      {{"start", u, url, "--fresh", "0"}, "--fresh '0' must lie between 1 s and 365 d"},
      {{"start", u, url, "--fresh", "99999999999d"},
       "--fresh '99999999999d' is not a duration such as 90s, 30m, 1h or 7d"},
      {{"start", u, url, "--stale", "400d"}, "--stale '400d' must lie between 1 s and 365 d"},
      {{"start", u, url, "--fresh", "2h", "--stale", "1h"},
       "--stale (1 h) must be longer than --fresh (2 h), or the copy goes out of date between two "
       "fetches"},
      {{"start", u, url, "--fresh", "7d"},
       "--stale (7 d) must be longer than --fresh (7 d), or the copy goes out of date between two "
       "fetches"},
      {{"start", u, url, "--retry", "2h"}, "--retry '2h' must lie between 1 s and 1 h"},
      {{"start", u, url, "--ca", "/nonexistent/ca.pem"},
       "--ca /nonexistent/ca.pem: No such file or directory"},
      {{"start", u, url, "--ca", "/dev/zero"}, "--ca /dev/zero: not a regular file"},
      {{"start", u, url, "--ca", path("fifo")}, "--ca " + path("fifo") + ": not a regular file"},
      {{"start", u, url, "--ca", folder_}, "--ca " + folder_ + ": not a regular file"},
      {{"start", u, url, "--ca", path("big.pem")},
       "--ca " + path("big.pem") + ": larger than 1 MiB; a file of CA certificates is far smaller"},
      {{"start", u, url, "--ca", path("not.pem")},
       "--ca " + path("not.pem") + ": not a PEM file of certificates"},
      {{"start", u, url, "--ca", path("bad.pem")},
       "--ca " + path("bad.pem") + ": its certificates do not load (no certificate could be read)"},
      {{"start", u, "http://calendar.example/w.xml", "--ca", path("ca.pem")},
       "--ca applies to an https feed only"},
      {{"start", u, url, "--calendar-zone", "America/New_York"},
       "--calendar-zone and --terminal-zone go together: give both or neither"},
      {{"start", u, url, "--terminal-zone="},
       "--calendar-zone and --terminal-zone go together: give both or neither"},
      {{"start", u, url, "--calendar-zone", "Mars/Olympus", "--terminal-zone", "UTC"},
       "--calendar-zone: unknown time zone 'Mars/Olympus': not a zone of the system's zone "
       "database"},
      {{"start", u, url, "--calendar-zone", "../../etc/passwd", "--terminal-zone", "UTC"},
       "--calendar-zone '../../etc/passwd' is not a zone such as America/New_York, "
       "America/New_York+07:00 or UTC"},
      {{"start", u, url, "--calendar-zone", "UTC", "--terminal-zone", "UTC+25:00"},
       "--terminal-zone 'UTC+25:00': the shift must lie within -23:59 and +23:59"},
      {{"start", u, url, "--calendar-zone", "UTC", "--terminal-zone", "UTC+2"},
       "--terminal-zone: unknown time zone 'UTC+2': not a zone of the system's zone database (a "
       "shift is written +HH:MM or -HH:MM)"},
      {{"start", u, url, "--history", "-1"},
       "--history '-1' is not a number of weeks (0 to 9999) or all"},
      {{"start", u, url, "--history", "some"},
       "--history 'some' is not a number of weeks (0 to 9999) or all"},
      {{"start", u, url, "--state", "/tmp/a\"b"},
       "--state '/tmp/a\"b' holds a character the relay does not take in a path"},
      {{"start", u, url, "--state", "/tmp/${x}"},
       "--state '/tmp/${x}' holds a character the relay does not take in a path"},
      {{"start", u, url, "--state", "/tmp/a\nb"},
       "--state '/tmp/a\\nb' holds a character the relay does not take in a path"},
      // Checked in the order the relay always checked them: the zone database last.
      {{"start", u, url, "--calendar-zone", "Mars/Olympus", "--terminal-zone", "UTC", "--state",
        "/a;b"},
       "--state '/a;b' holds a character the relay does not take in a path"},
      {{"start", u, url, "--fresh", "soon", "--history", "some"},
       "--fresh 'soon' is not a duration such as 90s, 30m, 1h or 7d"},
  };
  for (const auto& c : cases) {
    std::string words;
    for (const std::string& word : c.words) words += word + " ";
    EXPECT_EQ(refusalOf(c.words), c.refusal) << words;
  }
}

TEST_F(RelayOptions, DurationsAndTheirNames) {
  const struct {
    const char* text;
    std::int64_t seconds;
  } taken[] = {{"90", 90},     {"90s", 90},        {"30m", 1800},    {"1h", 3600},
               {"7d", 604800}, {"365d", 31536000}, {"000000001", 1}, {"31536000", 31536000}};
  for (const auto& c : taken) EXPECT_EQ(parseDuration(c.text, "--fresh", 1), c.seconds) << c.text;
  for (const char* text :
       {"1.5h", "1H", " 1h", "1h ", "", "h", "-1", "+1", "1x", "1hh", "1234567890d", "٣"}) {
    EXPECT_THROW(parseDuration(text, "--fresh", 1), Refusal) << text;
  }
  EXPECT_EQ(parseDuration("1h", "--retry", 1, 3600), 3600);
  EXPECT_THROW(parseDuration("61m", "--retry", 1, 3600), Refusal);

  const struct {
    std::int64_t seconds;
    const char* shown;
  } names[] = {{0, "0 s"},    {1, "1 s"},       {59, "59 s"},   {60, "1 min"},   {61, "61 s"},
               {3600, "1 h"}, {3660, "61 min"}, {86400, "1 d"}, {90000, "25 h"}, {604800, "7 d"}};
  for (const auto& c : names) EXPECT_EQ(shownDuration(c.seconds), c.shown) << c.seconds;
}

TEST_F(RelayOptions, HistoryAndZones) {
  EXPECT_EQ(parseHistory("all"), std::nullopt);
  EXPECT_EQ(parseHistory("0"), 0);
  EXPECT_EQ(parseHistory("0009"), 9);
  EXPECT_EQ(parseHistory("9999"), 9999);
  for (const char* text : {"10000", "1e3", "ALL", " 1", "", "-0"}) {
    EXPECT_THROW(parseHistory(text), Refusal) << text;
  }

  for (const char* zone : {"UTC", "UTC+23:59", "UTC-00:30", "America/New_York-03:30",
                           "America/Argentina/Buenos_Aires", "Etc/GMT+5"}) {
    EXPECT_EQ(checkZone(zone, "--terminal-zone"), zone);
  }
  const struct {
    std::string text, refusal;
  } refused[] = {
      {"America/New_York+7:00",
       "--terminal-zone 'America/New_York+7:00' is not a zone such as America/New_York, "
       "America/New_York+07:00 or UTC"},
      {"UTC+24:00", "--terminal-zone 'UTC+24:00': the shift must lie within -23:59 and +23:59"},
      {"UTC-00:60", "--terminal-zone 'UTC-00:60': the shift must lie within -23:59 and +23:59"},
      {"../x+24:00",
       "--terminal-zone '../x+24:00' is not a zone such as America/New_York, "
       "America/New_York+07:00 or UTC"},
      {"/etc/localtime",
       "--terminal-zone '/etc/localtime' is not a zone such as America/New_York, "
       "America/New_York+07:00 or UTC"},
      {std::string(65, 'a'), "--terminal-zone '" + std::string(65, 'a') +
                                 "' is not a zone such as America/New_York, "
                                 "America/New_York+07:00 or UTC"},
      {"Mars/Olympus",
       "--terminal-zone: unknown time zone 'Mars/Olympus': not a zone of the system's zone "
       "database"},
  };
  for (const auto& c : refused) {
    try {
      checkZone(c.text, "--terminal-zone");
      ADD_FAILURE() << c.text << " was taken";
    } catch (const Refusal& refusal) {
      EXPECT_EQ(refusal.what(), c.refusal);
    }
  }
  for (const char* text : {"America//New_York", "America/", "1UTC", "_UTC", "x/.y", "Foo Bar", "",
                           "+01:00", "America/../../etc"}) {
    EXPECT_THROW(checkZone(text, "--calendar-zone"), Refusal) << text;
  }
}

}  // namespace
}  // namespace quillon::relay
