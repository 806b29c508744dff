#include "relay/command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "relay/relay_errors.h"

namespace quillon::relay {
namespace {

using Words = std::vector<std::string>;

std::string joined(const Words& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

// The one line a command line is refused with; empty when it is read.
std::string refusalOf(const Words& words) {
  try {
    parseCommandLine(words);
  } catch (const Refusal& refusal) {
    return refusal.what();
  }
  return {};
}

const std::string choices =
    "(choose from 'start', 'run', 'import', 'refresh', 'status', 'stop', 'config')";

TEST(CommandLine, RefusesInTheWordsUsersKnow) {
  const struct {
    Words words;
    std::string refusal;
  } cases[] = {
      {{}, "the following arguments are required: start|run|import|refresh|status|stop|config"},
      {{"--"}, "the following arguments are required: start|run|import|refresh|status|stop|config"},
      {{"--bogus"},
       "the following arguments are required: start|run|import|refresh|status|stop|config"},
      {{"restart"},
       "argument start|run|import|refresh|status|stop|config: invalid choice: 'restart' " +
           choices},
      {{"--state", "x", "status"},
       "argument start|run|import|refresh|status|stop|config: invalid choice: 'x' " + choices},
      {{"--", "start"},
       "argument start|run|import|refresh|status|stop|config: invalid choice: '--' " + choices},
      {{"", "start"},
       "argument start|run|import|refresh|status|stop|config: invalid choice: '' " + choices},
      {{"start", "--c", "x"}, "ambiguous option: --c could match --ca, --calendar-zone"},
      {{"start", "--c=x"}, "ambiguous option: --c=x could match --ca, --calendar-zone"},
      {{"start", "--s", "x"}, "ambiguous option: --s could match --stale, --state"},
      {{"start", "--h"}, "ambiguous option: --h could match --help, --history"},
      {{"start", "--=x"}, "ambiguous option: --=x could match --help, --version"},
      // Every word is looked at before any is taken: the ambiguity wins over a help before it.
      {{"start", "-h", "--c", "x"}, "ambiguous option: --c could match --ca, --calendar-zone"},
      {{"run", "--r", "3"}, "ambiguous option: --r could match --retry, --ready-fd"},
      {{"start", "--upstream"}, "argument --upstream: expected one argument"},
      {{"start", "--upstream", "--offline"}, "argument --upstream: expected one argument"},
      {{"start", "--fresh", "-x"}, "argument --fresh: expected one argument"},
      {{"start", "--fresh", "-5h"}, "argument --fresh: expected one argument"},
      {{"start", "--fresh", "--", "1h"}, "argument --fresh: expected one argument"},
      {{"start", "--fresh", "-h"}, "argument --fresh: expected one argument"},
      {{"start", "--calendar", "--x"}, "argument --calendar-zone: expected one argument"},
      {{"start", "--upstream", "u", "--state"}, "argument --state: expected one argument"},
      {{"start", "--offline=yes"}, "argument --offline: ignored explicit argument 'yes'"},
      {{"start", "--offline="}, "argument --offline: ignored explicit argument ''"},
      {{"status", "--json=1"}, "argument --json: ignored explicit argument '1'"},
      {{"--version=x"}, "argument --version: ignored explicit argument 'x'"},
      {{"start", "-hx"}, "argument -h/--help: ignored explicit argument 'x'"},
      {{"start", "-h=x"}, "argument -h/--help: ignored explicit argument 'x'"},
      {{"run", "--ready-fd", "x"}, "argument --ready-fd: invalid int value: 'x'"},
      {{"run", "--ready-fd", "1__0"}, "argument --ready-fd: invalid int value: '1__0'"},
      {{"run", "--lock-fd", "99999999999"}, "argument --lock-fd: invalid int value: '99999999999'"},
      {{"start", "--verbose", "--x"}, "unrecognized arguments: --verbose --x"},
      {{"start", "-x"}, "unrecognized arguments: -x"},
      {{"start", "x"}, "unrecognized arguments: x"},
      {{"start", "--offline", "extra"}, "unrecognized arguments: extra"},
      {{"start", "--"}, "unrecognized arguments: --"},
      {{"start", "-"}, "unrecognized arguments: -"},
      {{"start", "---x"}, "unrecognized arguments: ---x"},
      {{"start", "--Offline"}, "unrecognized arguments: --Offline"},
      {{"start", "--version"}, "unrecognized arguments: --version"},
      {{"start", "--ready-fd", "3"}, "unrecognized arguments: --ready-fd 3"},
      {{"start", "--upstream", "u", "--", "extra"}, "unrecognized arguments: -- extra"},
      {{"--x", "start", "--y"}, "unrecognized arguments: --x --y"},
      {{"status", "--", "x"}, "unrecognized arguments: -- x"},
      {{"status", "--history", "3"}, "unrecognized arguments: --history 3"},
      {{"stop", "--x", "extra"}, "unrecognized arguments: --x extra"},
      {{"import", "a", "b", "--state", "s", "c"}, "unrecognized arguments: c"},
      {{"import", "a", "--x", "b"}, "unrecognized arguments: --x b"},
      {{"import"}, "the following arguments are required: FILE"},
      {{"import", "--state", "s"}, "the following arguments are required: FILE"},
      {{"import", "--"}, "the following arguments are required: FILE"},
      // A command's missing FILE is found before words the program does not take.
      {{"--x", "import"}, "the following arguments are required: FILE"},
      {{"uninstall", "--purge=yes"}, "argument --purge: ignored explicit argument 'yes'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusalOf(c.words), c.refusal) << joined(c.words);
  }
}

TEST(CommandLine, ARefusalIsOneLineAndNeverShowsAUrlsQuery) {
  const Words cases[] = {
      {"stop", "--upstream", "https://calendar.example/w.xml?key=secret"},
      {"run", "--upstrem", "https://calendar.example/w.xml?key=secret"},
      {"start", "--upstream=https://h/x?key=secret", "--ca=a\nb", "extra\nline"},
      {"restart\n"},
  };
  for (const Words& words : cases) {
    const std::string refusal = refusalOf(words);
    EXPECT_FALSE(refusal.empty()) << joined(words);
    EXPECT_EQ(refusal.find("secret"), std::string::npos) << refusal;
    EXPECT_EQ(refusal.find('\n'), std::string::npos) << refusal;
  }
  EXPECT_EQ(refusalOf({"stop", "--upstream", "https://h/w.xml?key=secret", "x\ty"}),
            "unrecognized arguments: --upstream https://h/w.xml?… x\\x09y");
}

TEST(CommandLine, ReadsOptionsAsTheyWereAlwaysWritten) {
  const CommandLine spaced = parseCommandLine(
      {"start", "--upstream", "https://h/w", "--ca", "ca.pem", "--fresh", "30m", "--stale=2d",
       "--retry", "-1", "--calendar-zone", "America/New_York", "--terminal-zone=UTC+02:00",
       "--history", "all", "--state", "/tmp/s", "--state", "/tmp/t"});
  EXPECT_EQ(spaced.command, CommandName::start);
  EXPECT_TRUE(spaced.hasCommand);
  EXPECT_EQ(spaced.upstream, "https://h/w");
  EXPECT_EQ(spaced.ca, "ca.pem");
  EXPECT_EQ(spaced.fresh, "30m");
  EXPECT_EQ(spaced.stale, "2d");
  EXPECT_EQ(spaced.retry, "-1");  // a negative number is a value, refused later as a duration
  EXPECT_EQ(spaced.calendarZone, "America/New_York");
  EXPECT_EQ(spaced.terminalZone, "UTC+02:00");
  EXPECT_EQ(spaced.history, "all");
  EXPECT_EQ(spaced.state, "/tmp/t");  // the last one given counts
  EXPECT_FALSE(spaced.offline);

  // Prefixes that name one option; an option added later does not take an older one's prefix.
  const CommandLine prefixed =
      parseCommandLine({"run", "--up", "u", "--o", "--upstream-=f", "--w", "2027-03-14", "--ret",
                        "5m", "--ready", "3", "--opt=4", "--l", "5"});
  EXPECT_EQ(prefixed.command, CommandName::run);
  EXPECT_EQ(prefixed.upstream, "u");
  EXPECT_TRUE(prefixed.offline);
  EXPECT_EQ(prefixed.upstreamFile, "f");
  EXPECT_EQ(prefixed.week, "2027-03-14");
  EXPECT_EQ(prefixed.retry, "5m");
  EXPECT_EQ(prefixed.readyFd, 3);
  EXPECT_EQ(prefixed.optionsFd, 4);
  EXPECT_EQ(prefixed.lockFd, 5);

  const CommandLine values = parseCommandLine(
      {"start", "--upstream=a=b", "--fresh=", "--ca", "-x y", "--stale", "-.5", "--retry", ""});
  EXPECT_EQ(values.upstream, "a=b");
  EXPECT_EQ(values.fresh, "");
  EXPECT_EQ(values.ca, "-x y");  // a word with a blank is a value
  EXPECT_EQ(values.stale, "-.5");
  EXPECT_EQ(values.retry, "");

  const CommandLine numbers =
      parseCommandLine({"run", "--ready-fd=+4", "--options-fd", " 1_0 ", "--lock-fd", "-2"});
  EXPECT_EQ(numbers.readyFd, 4);
  EXPECT_EQ(numbers.optionsFd, 10);
  EXPECT_EQ(numbers.lockFd, -2);
}

TEST(CommandLine, ReadsEachCommandsOwnWords) {
  const CommandLine status = parseCommandLine({"status", "--j", "--json", "--state="});
  EXPECT_EQ(status.command, CommandName::status);
  EXPECT_TRUE(status.json);
  EXPECT_EQ(status.state, "");

  const CommandLine imported =
      parseCommandLine({"import", "--state", "s", "a.csv", "b.xml", "--calendar-zone", "UTC"});
  EXPECT_EQ(imported.files, (Words{"a.csv", "b.xml"}));
  EXPECT_EQ(imported.calendarZone, "UTC");
  EXPECT_EQ(parseCommandLine({"import", "a", "--", "--state"}).files, (Words{"a", "--state"}));
  EXPECT_EQ(parseCommandLine({"import", "--", "--state"}).files, (Words{"--state"}));
  EXPECT_EQ(parseCommandLine({"import", "a", "--"}).files, (Words{"a"}));
  // Only the first "--" goes: the next is a file's name.
  EXPECT_EQ(parseCommandLine({"import", "a", "--", "b", "--", "c"}).files,
            (Words{"a", "b", "--", "c"}));

  const CommandLine uninstall = parseCommandLine({"uninstall", "--p"});
  EXPECT_EQ(uninstall.command, CommandName::uninstall);
  EXPECT_TRUE(uninstall.purge);
  const CommandLine install = parseCommandLine({"install", "--upstream-file", "/etc/feed"});
  EXPECT_EQ(install.command, CommandName::install);
  EXPECT_EQ(install.upstreamFile, "/etc/feed");

  for (const CommandName name : {CommandName::refresh, CommandName::stop, CommandName::config}) {
    const CommandLine line = parseCommandLine({std::string(commandName(name)), "--st", "/x"});
    EXPECT_EQ(line.command, name);
    EXPECT_EQ(line.state, "/x");
  }
}

TEST(CommandLine, HandsOnTheServeOptionsAsGiven) {
  const CommandLine start =
      parseCommandLine({"start", "--up", "https://h/w", "--fresh=30m", "--offline"});
  EXPECT_EQ(start.serveArguments, (Words{"--up", "https://h/w", "--fresh=30m", "--offline"}));
  EXPECT_TRUE(parseCommandLine({"run"}).serveArguments.empty());
  EXPECT_TRUE(parseCommandLine({"status", "--json"}).serveArguments.empty());
  EXPECT_TRUE(takesServeOptions(CommandName::start));
  EXPECT_TRUE(takesServeOptions(CommandName::run));
  EXPECT_TRUE(takesServeOptions(CommandName::install));
  EXPECT_FALSE(takesServeOptions(CommandName::import));
  EXPECT_FALSE(takesServeOptions(CommandName::uninstall));
}

TEST(CommandLine, HelpAndVersionEndTheReadingWhereTheyAre) {
  const struct {
    Words words;
    bool hasCommand, help, version;
    CommandName command;
  } cases[] = {
      {{"--help"}, false, true, false, CommandName::status},
      {{"--he"}, false, true, false, CommandName::status},
      {{"-h", "start", "--bogus"}, false, true, false, CommandName::status},
      {{"--bogus", "-h"}, false, true, false, CommandName::status},
      {{"--version"}, false, false, true, CommandName::status},
      {{"--ver", "restart"}, false, false, true, CommandName::status},
      {{"start", "-h"}, true, true, false, CommandName::start},
      {{"start", "--he", "--fresh"}, true, true, false, CommandName::start},
      {{"start", "--bogus", "-h"}, true, true, false, CommandName::start},
      {{"start", "-hh"}, true, true, false, CommandName::start},
      {{"import", "--help"}, true, true, false, CommandName::import},
      {{"run", "--upstream", "u", "-h", "--fresh"}, true, true, false, CommandName::run},
  };
  for (const auto& c : cases) {
    const CommandLine line = parseCommandLine(c.words);
    EXPECT_EQ(line.hasCommand, c.hasCommand) << joined(c.words);
    EXPECT_EQ(line.help, c.help) << joined(c.words);
    EXPECT_EQ(line.version, c.version) << joined(c.words);
    if (c.hasCommand) {
      EXPECT_EQ(line.command, c.command) << joined(c.words);
    }
  }
  EXPECT_EQ(refusalOf({"status", "-h", "--json=1"}), "");
}

TEST(CommandLine, CommandHelpIsLaidOutAsItAlwaysWas) {
  EXPECT_EQ(commandHelpText(CommandName::status, "/var/lib/calendar-relay"),
            "usage: calendar-relay status [-h] [--json] [--state DIR]\n"
            "\n"
            "options:\n"
            "  -h, --help   show this help message and exit\n"
            "  --json       the facts as JSON\n"
            "  --state DIR  the relay's state directory (default /var/lib/calendar-relay)\n");
  EXPECT_EQ(commandHelpText(CommandName::import, "/var/lib/calendar-relay"),
            "usage: calendar-relay import [-h] [--calendar-zone ZONE] [--state DIR]\n"
            "                             FILE [FILE ...]\n"
            "\n"
            "positional arguments:\n"
            "  FILE\n"
            "\n"
            "options:\n"
            "  -h, --help            show this help message and exit\n"
            "  --calendar-zone ZONE  the zone the feed's times are in, e.g.\n"
            "                        America/New_York\n"
            "  --state DIR           the relay's state directory (default\n"
            "                        /var/lib/calendar-relay)\n");
  // A long state directory breaks after a hyphen between letters, or where it must.
  const std::string longState =
      "/home/a-very-long-user-name-with-hyphens/.local/state/calendar-relay/with/a/very/long/"
      "path/that-goes-on-and-on";
  const std::string stop = commandHelpText(CommandName::stop, longState);
  EXPECT_NE(
      stop.find("  --state DIR  the relay's state directory (default /home/a-very-long-user-\n"
                "               name-with-hyphens/.local/state/calendar-\n"
                "               relay/with/a/very/long/path/that-goes-on-and-on)\n"),
      std::string::npos)
      << stop;
}

TEST(CommandLine, TheServeHelpShowsTheNewOptionsAndHidesTheDescriptors) {
  for (const CommandName name : {CommandName::start, CommandName::run, CommandName::install}) {
    const std::string help = commandHelpText(name);
    for (const char* shown : {"[--upstream-file FILE]", "  --upstream-file FILE  ", "[--week DATE]",
                              "  --week DATE  ", "[--offline]"}) {
      EXPECT_NE(help.find(shown), std::string::npos) << commandName(name) << ": " << shown;
    }
    for (const char* hidden : {"--ready-fd", "--options-fd", "--lock-fd"}) {
      EXPECT_EQ(help.find(hidden), std::string::npos) << commandName(name) << ": " << hidden;
    }
  }
  EXPECT_NE(commandHelpText(CommandName::uninstall).find("  --purge  "), std::string::npos);
}

TEST(CommandLine, TheProgramsHelpServesAsTheManualPage) {
  const std::string help = helpText();
  std::istringstream lines(help);
  std::string line;
  while (std::getline(lines, line)) {
    // A manual page's text, set as it stands, keeps within 78 columns.
    EXPECT_LE(line.size(), 78u) << line;
    EXPECT_EQ(line.find('\t'), std::string::npos) << line;
  }
  for (const char* shown :
       {"calendar-relay: the week's calendar on loopback port 80", "--upstream URL",
        "--upstream-file FILE", "--offline [--week DATE]", "--week DATE", "calendar-relay import",
        "calendar-relay refresh", "calendar-relay status", "calendar-relay stop",
        "calendar-relay config", "calendar-relay --version", "Exit status: 0 done; 1",
        "--calendar-zone ZONE --terminal-zone ZONE", "--history N|all", "--ca FILE", "--fresh DUR",
        "--stale DUR", "--retry DUR", "--state DIR"}) {
    EXPECT_NE(help.find(shown), std::string::npos) << shown;
  }
  for (const char* hidden : {"--ready-fd", "--options-fd", "--lock-fd"}) {
    EXPECT_EQ(help.find(hidden), std::string::npos) << hidden;
  }
}

TEST(CommandLine, QuotesValuesAsTheRefusalsAlwaysDid) {
  const struct {
    std::string text, quoted;
  } cases[] = {
      {"restart", "'restart'"},
      {"", "''"},
      {"a'b", "\"a'b\""},
      {"a'\"b", "'a\\'\"b'"},
      {"a\"b", "'a\"b'"},
      {"back\\slash", "'back\\\\slash'"},
      {"tab\there\n\r", "'tab\\there\\n\\r'"},
      {std::string("\0\x1b[31m", 6), "'\\x00\\x1b[31m'"},
      {"\x7f\xc2\x80\xc2\xa0\xc2\xad", "'\\x7f\\x80\\xa0\\xad'"},
      {"é日本😀", "'é日本😀'"},
      {"\xe2\x80\x8b\xe2\x80\xa8\xef\xbb\xbf\xee\x80\x80", "'\\u200b\\u2028\\ufeff\\ue000'"},
      {"\xf3\xb0\x80\x80", "'\\U000f0000'"},
      // Bytes that are no UTF-8, as the relay's arguments always held them.
      {"\xff\xe2\x82", "'\\udcff\\udce2\\udc82'"},
      {"\xed\xa0\x80", "'\\udced\\udca0\\udc80'"},
      {"\xc0\xaf", "'\\udcc0\\udcaf'"},
  };
  for (const auto& c : cases) EXPECT_EQ(quotedValue(c.text), c.quoted) << c.text;
}

TEST(CommandLine, SplitsTheOptionsVariableAsSystemdDoes) {
  const struct {
    std::string text;
    Words words;
  } cases[] = {
      {"", {}},
      {"  \t\n ", {}},
      {"--upstream https://h/w?a=1&b=2 --history all",
       {"--upstream", "https://h/w?a=1&b=2", "--history", "all"}},
      {"  --state\t'/srv/my state'  ", {"--state", "/srv/my state"}},
      {"--ca \"/etc/my ca.pem\"", {"--ca", "/etc/my ca.pem"}},
      {"a\"b c\"d", {"ab cd"}},
      {"'it''s'", {"its"}},
      {"\"it's\"", {"it's"}},
      {"a '' b", {"a", "", "b"}},
      {"a\\ b c", {"a b", "c"}},
      {"'a\\'b'", {"a'b"}},
      {"\"a\\\"b\"", {"a\"b"}},
      {"'open quote", {"open quote"}},
      {"end\\", {"end"}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitOptionsText(c.text), c.words) << c.text;
}

TEST(CommandLine, ReadsAValueOfAnEnvironmentFile) {
  const std::string packaged =
      "# The packaged calendar relay's options: its systemd unit runs\n"
      "#   calendar-relay run $CALENDAR_RELAY_OPTIONS\n"
      "#\n"
      "# CALENDAR_RELAY_OPTIONS=--upstream https://calendar.example/week/this.xml\n"
      "CALENDAR_RELAY_OPTIONS=\n";
  EXPECT_EQ(environmentFileValue(packaged, "CALENDAR_RELAY_OPTIONS"), "");
  EXPECT_EQ(environmentFileValue(packaged, "OTHER"), std::nullopt);

  const struct {
    std::string text;
    std::optional<std::string> value;
  } cases[] = {
      {"CALENDAR_RELAY_OPTIONS=--upstream https://h/w?a=1 --history all  \n",
       "--upstream https://h/w?a=1 --history all"},
      {"CALENDAR_RELAY_OPTIONS=a\nCALENDAR_RELAY_OPTIONS=b", "b"},
      {"  CALENDAR_RELAY_OPTIONS = \t value\r\n", "value"},
      {"CALENDAR_RELAY_OPTIONS='--state \"/srv/a b\"'", "--state \"/srv/a b\""},
      {"CALENDAR_RELAY_OPTIONS=\"--ca '/etc/c a.pem' \\$HOME \\\\ \\x\"",
       "--ca '/etc/c a.pem' $HOME \\ \\x"},
      {"CALENDAR_RELAY_OPTIONS=\"quoted\"  ", "quoted"},
      {"CALENDAR_RELAY_OPTIONS=--upstream \\\n  https://h/w", "--upstream   https://h/w"},
      {"CALENDAR_RELAY_OPTIONS=a # not a comment", "a # not a comment"},
      {"; CALENDAR_RELAY_OPTIONS=commented\n", std::nullopt},
      // A comment ends with its line, a backslash at its end or not.
      {"# CALENDAR_RELAY_OPTIONS=commented \\\nCALENDAR_RELAY_OPTIONS=next", "next"},
      {"CALENDAR_RELAY_OPTIONS\nX=1", std::nullopt},
      {"CALENDAR_RELAY_OPTIONSX=1", std::nullopt},
      {"export CALENDAR_RELAY_OPTIONS=1", std::nullopt},
      {"CALENDAR_RELAY_OPTIONS='unclosed", "unclosed"},
      {"CALENDAR_RELAY_OPTIONS=last", "last"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(environmentFileValue(c.text, "CALENDAR_RELAY_OPTIONS"), c.value) << c.text;
  }
}

}  // namespace
}  // namespace quillon::relay
