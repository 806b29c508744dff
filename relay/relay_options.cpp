/*
 * Turns the options of a command line into one checked RelaySettings, or throws a Refusal holding
 * the line the user sees. checkRelaySettings first settles which options may stand together, then
 * reads the values through the small parsers before it, and last looks up the zones in the zone
 * database. The files it reads, one with the feed's URL and one with CA certificates, go through
 * readRegularFile, which bounds their size and checks what kind of file they are. No state is kept
 * between calls. The first check that fails ends the work, so the order of the checks decides
 * which message appears.
 */
#include "relay/relay_options.h"

#include "relay/state_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "calendar/time_zone.h"
#include "calendar/zone_setting.h"
#include "relay/relay_errors.h"

namespace quillon::relay {

namespace {

constexpr std::size_t maxUpstreamFileBytes = std::size_t{64} << 10;
constexpr std::size_t longestZone = 64;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// An absolute path without ".", "..", empty or trailing parts, as the relay has always written
// its paths; two leading slashes (and only two) stay, as POSIX lets them mean something else.
std::string normalPath(const std::string& path) {
  // The path is rewritten as text only, so links are not followed: "//a/../b/" becomes "//b", and
  // "///b" becomes "/b", as three slashes mean no more than one.
  const std::size_t slashes = path.find_first_not_of('/');
  const std::size_t leading = slashes == 2 ? 2 : 1;
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string part = path.substr(at, end - at);
    if (part == "..") {
      // A ".." at the root has nothing to go up from and is dropped: "/../etc" becomes "/etc".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    // After the last part `end` is the path's size, so this step goes past it and ends the loop.
    at = end + 1;
  }
  std::string normal(leading, '/');
  for (std::size_t i = 0; i < parts.size(); ++i) normal += (i > 0 ? "/" : "") + parts[i];
  return normal;
}

// A path made absolute against the working directory, as the relay has always taken its paths.
std::string absolutePath(const std::string& path) {
#ifdef _WIN32
  std::error_code made;
  const std::filesystem::path whole =
      std::filesystem::absolute(std::filesystem::u8path(path), made).lexically_normal();
  if (made) throw Refusal(path + ": " + made.message());
  const std::u8string text = whole.u8string();
  return std::string(text.begin(), text.end());
#endif
  if (!path.empty() && path[0] == '/') return normalPath(path);
  std::error_code error;
  const std::filesystem::path here = std::filesystem::current_path(error);
  // An unreadable working directory is not an error in the arguments: it ends as a Failure, exit
  // status 1. An absolute path never needs it.
  if (error) throw Failure(error.message() + " (the working directory)");
  return normalPath(here.string() + "/" + path);
}

// The bytes of a regular file of at most `limit` bytes, refused naming `label` (the option and
// the path) otherwise. It never waits on a pipe or a device: what it is is checked before it is
// read.
std::string readRegularFile(const std::string& path, const std::string& label, std::size_t limit,
                            const std::string& limitText, const std::string& farSmaller) {
#ifdef _WIN32
  // Windows: a plain file (no link, folder or device), read within its limit.
  std::error_code error;
  const std::filesystem::path file = std::filesystem::u8path(path);
  // symlink_status looks at the link itself, so a link to a regular file is refused here too.
  const std::filesystem::file_status status = std::filesystem::symlink_status(file, error);
  if (error) throw Refusal(label + ": " + error.message());
  if (status.type() != std::filesystem::file_type::regular) {
    throw Refusal(label + ": not a regular file");
  }
  if (std::filesystem::file_size(file, error) > limit) {
    throw Refusal(label + ": larger than " + limitText + "; " + farSmaller);
  }
  std::ifstream stream(file, std::ios::binary);
  if (!stream) throw Refusal(label + ": it could not be opened");
  std::string bytes;
  char buffer[16384];
  // A last, partial block sets the stream's fail bit yet holds bytes, so the loop goes by gcount;
  // the read after it gives none and ends the loop.
  while (bytes.size() <= limit && stream.read(buffer, sizeof buffer).gcount() > 0) {
    bytes.append(buffer, static_cast<std::size_t>(stream.gcount()));
  }
  if (bytes.size() > limit) throw Refusal(label + ": larger than " + limitText);
  return bytes;
#else
  // O_NONBLOCK keeps open() from waiting for a writer when the path is a pipe.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw Refusal(label + ": " + std::strerror(errno));
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  // Asked of the open descriptor, not of the path, so the file checked is the file read even when
  // the path is replaced meanwhile.
  if (::fstat(fd, &info) != 0) throw Refusal(label + ": " + std::strerror(errno));
  if (!S_ISREG(info.st_mode)) throw Refusal(label + ": not a regular file");
  if (info.st_size > static_cast<off_t>(limit)) {
    throw Refusal(label + ": larger than " + limitText + "; " + farSmaller);
  }
  std::string bytes;
  char buffer[16384];
  // The file may grow after fstat, so the bytes read are bounded too. With a limit of 65,536, four
  // full blocks of 16,384 reach the limit, and one more read tells the end of the file from a
  // longer one.
  while (bytes.size() <= limit) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      throw Refusal(label + ": " + std::strerror(errno));
    }
    if (count == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  if (bytes.size() > limit) throw Refusal(label + ": larger than " + limitText);
  return bytes;
#endif
}

// With an empty `caCheck` the search for the PEM marker is the only test of the content. The
// marker may stand anywhere, so text before the first certificate passes it.
std::string loadCa(const std::string& path, const CaCheck& caCheck) {
  const std::string label = "--ca " + path;
  std::string pem =
      readRegularFile(path, label, maxCaBytes, "1 MiB", "a file of CA certificates is far smaller");
  if (pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    throw Refusal(label + ": not a PEM file of certificates");
  }
  if (caCheck) {
    if (const std::optional<std::string> why = caCheck(pem)) {
      throw Refusal(label + ": " + *why);
    }
  }
  return pem;
}

// An IANA name as the relay takes it: parts of letters, digits, '_', '+' and '-' between
// slashes, the first beginning with a letter. No '.', so that no name climbs out of the zone
// database.
bool isRelayZoneName(std::string_view name) {
  // "Etc/GMT+5" passes. "/UTC" fails on its first character, "Europe//Rome" at the second slash,
  // where the part is empty, and "UTC/" at the end.
  if (name.empty() || !isLetter(name[0])) return false;
  std::size_t partLength = 0;
  for (const char c : name) {
    if (c == '/') {
      if (partLength == 0) return false;
      partLength = 0;
      continue;
    }
    if (!(isLetter(c) || isDigit(c) || c == '_' || c == '+' || c == '-')) return false;
    ++partLength;
  }
  return partLength > 0;
}

// "+HH:MM" or "-HH:MM" at the end of a zone.
constexpr std::size_t shiftLength = 6;
// Looks at the shape only: "UTC+99:99" ends in a shift, whatever its range. "Etc/GMT+5" does not,
// so its +5 stays part of the name.
bool endsInShift(std::string_view text) {
  if (text.size() < shiftLength) return false;
  const std::string_view shift = text.substr(text.size() - shiftLength);
  return (shift[0] == '+' || shift[0] == '-') && isDigit(shift[1]) && isDigit(shift[2]) &&
         shift[3] == ':' && isDigit(shift[4]) && isDigit(shift[5]);
}

// The grammar of a zone option; whether the zone database knows it is checked apart, after
// every other option, as it always was.
void checkZoneGrammar(std::string_view text, std::string_view option) {
  const bool shifted = endsInShift(text);
  // "America/New_York+07:00" leaves "America/New_York" as the name, while "+07:00" alone leaves an
  // empty name and is refused. The length limit counts the shift as well.
  const std::string_view name = shifted ? text.substr(0, text.size() - shiftLength) : text;
  if (!isRelayZoneName(name) || text.size() > longestZone) {
    throw Refusal(std::string(option) + " " + quotedValue(text) +
                  " is not a zone such as America/New_York, America/New_York+07:00 or UTC");
  }
  // Name and shape have passed by now, so a refusal from the parser is reported as a shift out of
  // range.
  std::string error;
  if (!calendar::parseZoneSetting(text, error)) {
    throw Refusal(std::string(option) + " " + quotedValue(text) +
                  ": the shift must lie within -23:59 and +23:59");
  }
}

// The loaded zone is dropped: only whether it loads counts here.
void checkZoneKnown(std::string_view text, std::string_view option) {
  std::string error;
  if (!calendar::TimeZone::load(text, error)) throw Refusal(std::string(option) + ": " + error);
}

// The first line of a text, without the blanks around it.
std::string_view firstLine(std::string_view text) {
  // Without a line break find gives npos and the whole text is the line. A carriage return counts
  // as a blank, so a file with Windows line ends gives the same URL.
  text = text.substr(0, text.find('\n'));
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// An option given with a value that is not empty: an empty value (--fresh=) means the default,
// as it always has.
bool givenValue(const std::optional<std::string>& value) { return value && !value->empty(); }

FeedUrl checkedFeed(std::string_view url) {
  std::string error;
  std::optional<FeedUrl> feed = parseFeedUrl(url, error);
  if (!feed) throw Refusal(error);
  return std::move(*feed);
}

}  // namespace

std::int64_t parseDuration(std::string_view text, std::string_view name, std::int64_t minimum,
                           std::int64_t maximum) {
  std::size_t digits = 0;
  while (digits < text.size() && isDigit(text[digits])) ++digits;
  const std::string_view unit = text.substr(digits);
  // At most nine digits keep the arithmetic in range: 999,999,999 days are about 8.6e13 seconds,
  // far below what 64 bits hold.
  if (digits == 0 || digits > 9 ||
      !(unit.empty() || unit == "s" || unit == "m" || unit == "h" || unit == "d")) {
    throw Refusal(std::string(name) + " " + quotedValue(text) +
                  " is not a duration such as 90s, 30m, 1h or 7d");
  }
  std::int64_t count = 0;
  for (std::size_t at = 0; at < digits; ++at) count = count * 10 + (text[at] - '0');
  // "90m" gives 90 * 60 = 5,400; a bare number counts seconds. Both bounds are themselves allowed.
  const std::int64_t size = unit == "m" ? 60 : unit == "h" ? 3600 : unit == "d" ? 86400 : 1;
  const std::int64_t seconds = count * size;
  if (seconds < minimum || seconds > maximum) {
    throw Refusal(std::string(name) + " " + quotedValue(text) + " must lie between " +
                  shownDuration(minimum) + " and " + shownDuration(maximum));
  }
  return seconds;
}

std::string shownDuration(std::int64_t seconds) {
  struct Unit {
    std::int64_t size;
    const char* name;
  };
  // The largest unit that divides evenly is taken, so nothing is rounded: 5,400 is "90 min" and
  // 90,000 is "25 h". Zero divides evenly but is below each size, and becomes "0 s".
  for (const Unit unit : {Unit{86400, "d"}, Unit{3600, "h"}, Unit{60, "min"}}) {
    if (seconds >= unit.size && seconds % unit.size == 0) {
      return std::to_string(seconds / unit.size) + " " + unit.name;
    }
  }
  return std::to_string(seconds) + " s";
}

std::optional<int> parseHistory(std::string_view text) {
  if (text == "all") return std::nullopt;
  // Four digits cannot pass 9,999, which is maxHistoryWeeks, so no range check follows; a larger
  // maximum would need more digits here.
  if (text.empty() || text.size() > 4 || !std::all_of(text.begin(), text.end(), isDigit)) {
    throw Refusal("--history " + quotedValue(text) + " is not a number of weeks (0 to " +
                  std::to_string(maxHistoryWeeks) + ") or all");
  }
  int weeks = 0;
  for (const char c : text) weeks = weeks * 10 + (c - '0');
  return weeks;
}

std::string checkZone(std::string_view text, std::string_view option) {
  checkZoneGrammar(text, option);
  checkZoneKnown(text, option);
  return std::string(text);
}

std::string readUpstreamFile(const std::string& path) {
  const std::string label = "--upstream-file " + path;
  const std::string text = readRegularFile(path, label, maxUpstreamFileBytes, "64 KiB",
                                           "a file of one URL is far smaller");
  const std::string_view url = firstLine(text);
  // A blank first line is refused even when a URL stands on the second.
  if (url.empty()) throw Refusal(label + ": its first line holds no URL");
  return std::string(url);
}

RelaySettings checkRelaySettings(const CommandLine& line, const std::string& defaultState,
                                 const CaCheck& caCheck) {
  RelaySettings settings;
  settings.offline = line.offline;
  // An empty value counts as not given, so --upstream= with no file is refused below for want of a
  // feed.
  const bool upstream = givenValue(line.upstream);
  const bool upstreamFile = givenValue(line.upstreamFile);
  if (settings.offline && upstream) {
    throw Refusal("--offline serves the archive without a feed: give it no --upstream");
  }
  if (settings.offline && upstreamFile) {
    throw Refusal("--offline serves the archive without a feed: give it no --upstream-file");
  }
  if (upstream && upstreamFile) {
    throw Refusal("give the feed once: --upstream URL or --upstream-file FILE, not both");
  }
  if (!settings.offline && !upstream && !upstreamFile) {
    throw Refusal(
        "give the feed with --upstream URL or --upstream-file FILE (or --offline to serve the "
        "archive)");
  }
  if (settings.offline) {
    std::string extra;
    // These are tested with has_value, not givenValue, so offline even an empty --ca= is refused.
    // With --ca and --fresh both given, the message lists "--ca, --fresh".
    const std::pair<const char*, const std::optional<std::string>*> fetchOptions[] = {
        {"--ca", &line.ca},
        {"--fresh", &line.fresh},
        {"--stale", &line.stale},
        {"--retry", &line.retry}};
    for (const auto& [name, value] : fetchOptions) {
      if (!value->has_value()) continue;
      if (!extra.empty()) extra += ", ";
      extra += name;
    }
    if (!extra.empty()) throw Refusal("--offline fetches nothing: " + extra + " do not apply");
  }
  if (line.week && !settings.offline) {
    throw Refusal("--week serves an archived week: it goes with --offline only");
  }

  if (upstream) settings.feed = checkedFeed(*line.upstream);
  if (upstreamFile) settings.feed = checkedFeed(readUpstreamFile(absolutePath(*line.upstreamFile)));

  const auto duration = [](const std::optional<std::string>& value, const char* fallback,
                           const char* name, std::int64_t maximum) {
    // A default goes through the same parser as a given value. The minimum is 1 second, so a
    // duration of 0 is refused.
    return parseDuration(givenValue(value) ? std::string_view(*value) : fallback, name, 1, maximum);
  };
  settings.freshSeconds = duration(line.fresh, "1h", "--fresh", maxDurationSeconds);
  settings.staleSeconds = duration(line.stale, "7d", "--stale", maxDurationSeconds);
  settings.retrySeconds = duration(line.retry, "1m", "--retry", 3600);
  // Equal is refused too: --fresh 7d does not pass with the default --stale of 7d.
  if (!settings.offline && settings.staleSeconds <= settings.freshSeconds) {
    throw Refusal("--stale (" + shownDuration(settings.staleSeconds) +
                  ") must be longer than --fresh (" + shownDuration(settings.freshSeconds) +
                  "), or the copy goes out of date between two fetches");
  }

  if (line.calendarZone.has_value() != line.terminalZone.has_value()) {
    throw Refusal("--calendar-zone and --terminal-zone go together: give both or neither");
  }
  if (line.calendarZone) {
    checkZoneGrammar(*line.calendarZone, "--calendar-zone");
    checkZoneGrammar(*line.terminalZone, "--terminal-zone");
    settings.calendarZone = *line.calendarZone;
    settings.terminalZone = *line.terminalZone;
  }
  settings.historyWeeks = parseHistory(givenValue(line.history) ? *line.history : "0");

  if (line.week) {
    const std::optional<calendar::Day> day = calendar::dayFromName(*line.week);
    if (!day) {
      throw Refusal("--week " + quotedValue(*line.week) + " is not a date written YYYY-MM-DD");
    }
    // Any day stands for its whole week: a Wednesday gives the Sunday three days before. At the
    // edges a valid day can still fail: 1 January of year 1 is a Monday, and its Sunday lies in
    // year 0.
    const calendar::Day sunday = calendar::sundayOf(*day);
    if (!calendar::weekWithinYears(sunday)) {
      throw Refusal("--week " + quotedValue(*line.week) +
                    " lies in a week that does not fit within the years 1 to 9999");
    }
    settings.week = sunday;
  }

  if (givenValue(line.ca)) {
    settings.caPath = absolutePath(*line.ca);
    settings.caPem = loadCa(*settings.caPath, caCheck);
    // A feed is set whenever this point is reached, as --offline with --ca was refused above.
    if (settings.feed && settings.feed->scheme == "http") {
      throw Refusal("--ca applies to an https feed only");
    }
  }
  settings.state =
      checkStatePath(absolutePath(givenValue(line.state) ? *line.state : defaultState));
  // The database is asked last, so a mistake in another option is reported before an unknown zone.
  if (settings.calendarZone) {
    checkZoneKnown(*settings.calendarZone, "--calendar-zone");
    checkZoneKnown(*settings.terminalZone, "--terminal-zone");
  }
  return settings;
}

}  // namespace quillon::relay
