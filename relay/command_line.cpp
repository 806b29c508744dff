/*
 * Reads the relay's command line against tables of commands and options, and lays out the help
 * from the same tables. parseCommandLine classifies the words, finds the command and gives the
 * words after it to readCommandWords; there takeOption pairs options with their values and
 * applyTaken stores them in the CommandLine. Words nobody takes are collected and refused together
 * at the end, other mistakes at once, each as a thrown Refusal. The tables are built once and
 * never change, so the parser passes pointers into them around. Two readers at the end stand
 * apart: one splits a text of options into words, the other finds a variable in an environment
 * file.
 */
#include "relay/command_line.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "relay/relay_errors.h"

namespace quillon::relay {

namespace {

// ---------------------------------------------------------------------------------------------
// The options each command takes, in the order the help lists them (which is also the order an
// ambiguous prefix names them in).

enum class Option {
  help,
  version,
  upstream,
  upstreamFile,
  offline,
  ca,
  fresh,
  stale,
  retry,
  calendarZone,
  terminalZone,
  history,
  week,
  state,
  json,
  purge,
  readyFd,
  optionsFd,
  lockFd
};

struct OptionEntry {
  Option option;
  // The first name is the one the usage line shows; refusals join them all with '/'.
  std::vector<std::string_view> names;  // "-h", "--help"
  std::string_view metavar;             // empty: a flag, which takes no value
  std::string_view help;                // empty: not shown in the help
  // Added after users had learnt their prefixes: a prefix that named an older option alone
  // still names it ("--up" is --upstream, though --upstream-file begins so too).
  bool added = false;
};

// Shown in refusals where the command is missing or unknown. It is written by hand, not built from
// commandEntries().
constexpr std::string_view commandsMetavar = "start|run|import|refresh|status|stop|config";
constexpr std::string_view stateHelpMarker = "@STATE@";

const OptionEntry helpOption{Option::help, {"-h", "--help"}, {}, "show this help message and exit"};
const OptionEntry stateOption{
    Option::state, {"--state"}, "DIR", "the relay's state directory (default @STATE@)"};
const OptionEntry calendarZoneOption{Option::calendarZone,
                                     {"--calendar-zone"},
                                     "ZONE",
                                     "the zone the feed's times are in, e.g. America/New_York"};

std::vector<OptionEntry> serveOptions(bool run) {
  std::vector<OptionEntry> options{
      helpOption,
      {Option::upstream, {"--upstream"}, "URL", "the feed, https://host[:port]/path"},
      {Option::upstreamFile,
       {"--upstream-file"},
       "FILE",
       "the feed's URL, the first line of FILE (a key in it stays out of the list of processes)",
       true},
      {Option::offline,
       {"--offline"},
       {},
       "no feed: serve the archive's newest week (a tester's machine)"},
      {Option::ca,
       {"--ca"},
       "FILE",
       "PEM file of the CA certificates to trust (default: the system's)"},
      {Option::fresh, {"--fresh"}, "DUR", "fetch every DUR (default 1h)"},
      {Option::stale, {"--stale"}, "DUR", "503 once the last good fetch is older (default 7d)"},
      {Option::retry,
       {"--retry"},
       "DUR",
       "the first retry after a failed fetch, doubled up to 4 times (default 1m)"},
      calendarZoneOption,
      {Option::terminalZone,
       {"--terminal-zone"},
       "ZONE",
       "the terminal's clock, e.g. America/New_York+07:00"},
      {Option::history,
       {"--history"},
       "N|all",
       "also serve the N archived weeks before the current one"},
      {Option::week,
       {"--week"},
       "DATE",
       "with --offline: serve the archived week that holds DATE (YYYY-MM-DD) as the current one",
       true},
      stateOption,
  };
  // These options take descriptor numbers and have no help text, so usageText and commandHelpText
  // leave them out, though they are read like any other.
  if (run) {
    options.push_back({Option::readyFd, {"--ready-fd"}, "N", {}});
    // Marked as added so that "--o" still names --offline alone for run.
    options.push_back({Option::optionsFd, {"--options-fd"}, "N", {}, true});
    options.push_back({Option::lockFd, {"--lock-fd"}, "N", {}, true});
  }
  return options;
}

struct CommandEntry {
  CommandName name;
  std::string_view word;
  std::string_view summary;  // the line of the program's help
  std::vector<OptionEntry> options;
  bool files = false;        // FILE...: one or more
  bool windowsOnly = false;  // read everywhere, offered where it works
};

// Built at the first call and kept until the program ends. Found and Taken hold pointers to the
// OptionEntry objects in here, and commandName gives out views of the words, so the table must
// never be rebuilt or changed.
const std::vector<CommandEntry>& commandEntries() {
  static const std::vector<CommandEntry> entries{
      {CommandName::start, "start", "start the relay in the background", serveOptions(false)},
      {CommandName::run, "run", "run the relay in the foreground", serveOptions(true)},
      {CommandName::import,
       "import",
       "add past weeks (XML or CSV) to the archive",
       {helpOption, calendarZoneOption, stateOption},
       true},
      {CommandName::refresh, "refresh", "fetch now", {helpOption, stateOption}},
      {CommandName::status,
       "status",
       "how the relay is",
       {helpOption, {Option::json, {"--json"}, {}, "the facts as JSON"}, stateOption}},
      {CommandName::stop, "stop", "stop the relay and its nginx", {helpOption, stateOption}},
      {CommandName::config,
       "config",
       "print the relay's nginx configuration",
       {helpOption, stateOption}},
      {CommandName::install, "install", "install the relay as a Windows service",
       serveOptions(false), false, true},
      {CommandName::uninstall,
       "uninstall",
       "remove the relay's Windows service",
       {helpOption,
        {Option::purge,
         {"--purge"},
         {},
         "also remove the state directory: the archive of weeks and the logs",
         true},
        stateOption},
       false,
       true},
  };
  return entries;
}

const CommandEntry& commandEntry(CommandName name) {
  for (const CommandEntry& entry : commandEntries()) {
    if (entry.name == name) return entry;
  }
  // Falls back to the first entry, start, so that the reference is valid even for a name the table
  // lacks.
  return commandEntries().front();
}

const std::vector<OptionEntry>& topOptions() {
  static const std::vector<OptionEntry> options{
      helpOption, {Option::version, {"--version"}, {}, "show program's version number and exit"}};
  return options;
}

// ---------------------------------------------------------------------------------------------
// How words show in refusals.

// A word of the command line in a refusal: on one line, and without the query of a URL, which
// may carry a key.
std::string shownWord(std::string_view word) {
  std::string shown(word);
  // The scheme is looked for anywhere in the word, so the query is cut from "--upstream=URL" as
  // well as from a bare URL. A '?' in a word without "://" stays.
  const std::size_t scheme = shown.find("://");
  if (scheme != std::string::npos) {
    const std::size_t query = shown.find('?', scheme);
    if (query != std::string::npos) shown = shown.substr(0, query) + "?…";
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (char c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    // Control bytes would break the one line: a newline shows as \x0a. Bytes from 0x80 up pass
    // unchanged, which keeps UTF-8 characters whole.
    if (byte < 0x20 || byte == 0x7f) {
      out += "\\x";
      out += hex[byte >> 4];
      out += hex[byte & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

std::string shownWords(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) {
    if (!out.empty()) out += ' ';
    out += shownWord(word);
  }
  return out;
}

// The code point of the UTF-8 sequence at `at` and its length; length 0 for a byte that begins
// none (a stray, overlong, surrogate or out-of-range sequence).
std::pair<char32_t, std::size_t> utf8At(std::string_view text, std::size_t at) {
  // The caller must give an `at` inside the text; this byte is read unchecked.
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  char32_t code = 0;
  // The range allowed for the second byte. The first byte may narrow it below; later bytes are
  // held to 0x80..0xbf.
  unsigned char low = 0x80, high = 0xbf;
  if (lead < 0x80) return {lead, 1};
  // 0xc0 and 0xc1 are left out because they could begin only overlong forms of ASCII characters.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    code = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    code = lead & 0x0f;
    // After 0xe0 a smaller second byte would be overlong, a code that fits in two bytes; after
    // 0xed a larger one would give a surrogate.
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    code = lead & 0x07;
    // The same for four bytes: after 0xf0 the code must reach 0x10000, and after 0xf4 it may not
    // pass 0x10ffff.
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return {0, 0};
  }
  // A sequence cut off by the end of the text counts as invalid, and the loop below stays inside
  // the text.
  if (at + length > text.size()) return {0, 0};
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xbf)) return {0, 0};
    // Each further byte adds six bits: for c3 a9 the first leaves 0x03, and 0x03 << 6 | 0x29 gives
    // 0xe9.
    code = (code << 6) | (next & 0x3f);
  }
  return {code, length};
}

// Whether a code point shows as itself in a quoted value: not a control, a format character, a
// separator other than the space, a private or a non-character.
bool showsAsItself(char32_t code) {
  if (code < 0x20 || (code >= 0x7f && code <= 0xa0) || code == 0xad) return false;
  if (code == 0x1680 || (code >= 0x2000 && code <= 0x200f) || (code >= 0x2028 && code <= 0x202f))
    return false;
  if ((code >= 0x205f && code <= 0x206f) || code == 0x3000 || code == 0xfeff) return false;
  if ((code >= 0xe000 && code <= 0xf8ff) || (code >= 0xfff9 && code <= 0xfffb)) return false;
  // The mask catches the last two code points of every plane, such as 0xfffe, 0xffff and 0x1ffff;
  // from 0xf0000 on the planes are for private use.
  if ((code & 0xfffe) == 0xfffe || code >= 0xf0000) return false;
  return true;
}

void appendEscape(std::string& out, char32_t code) {
  static constexpr char hex[] = "0123456789abcdef";
  int digits = 8;
  if (code < 0x100) {
    out += "\\x";
    digits = 2;
  } else if (code < 0x10000) {
    out += "\\u";
    digits = 4;
  } else {
    out += "\\U";
  }
  // Starts at the highest digit, so leading zeros are written too: with 4 digits the shifts are
  // 12, 8, 4 and 0.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hex[(code >> shift) & 0xf];
}

// ---------------------------------------------------------------------------------------------
// Reading the words.

struct Found {
  const OptionEntry* entry = nullptr;  // null: an option no command here has
  // The option's full name from the table, even when a prefix was typed: "--fr=2h" gives "--fresh"
  // here and "2h" as the value. For an unknown option it is the whole word.
  std::string optionString;
  // Unset means the word carried no value; "--state=" carries one, the empty string.
  std::optional<std::string> explicitValue;
};

std::string actionName(const OptionEntry& entry) {
  std::string name;
  for (std::string_view part : entry.names) {
    if (!name.empty()) name += '/';
    name += part;
  }
  return name;
}

const OptionEntry* exactOption(std::string_view word, const std::vector<OptionEntry>& options) {
  for (const OptionEntry& entry : options) {
    for (std::string_view name : entry.names) {
      // The pointer leads into `options`, which must outlive every Found made from it.
      if (name == word) return &entry;
    }
  }
  return nullptr;
}

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// -5 and -.5 are values, not options, as no option here looks like a number.
bool looksLikeNegativeNumber(std::string_view word) {
  if (word.size() < 2 || word[0] != '-') return false;
  const std::string_view rest = word.substr(1);
  if (std::all_of(rest.begin(), rest.end(), isAsciiDigit)) return true;
  const std::size_t dot = rest.find('.');
  // A point needs digits after it, so "-5." is no number. None are needed before it: for "-.5"
  // `whole` is empty, which all_of accepts.
  if (dot == std::string_view::npos || dot + 1 == rest.size()) return false;
  const std::string_view whole = rest.substr(0, dot), fraction = rest.substr(dot + 1);
  return std::all_of(whole.begin(), whole.end(), isAsciiDigit) &&
         std::all_of(fraction.begin(), fraction.end(), isAsciiDigit);
}

// What a word is: nothing for a value or a positional word, else the option it names, with
// the value it carries after a '='. A prefix that could name several options is refused.
std::optional<Found> classify(const std::string& word, const std::vector<OptionEntry>& options) {
  if (word.empty() || word[0] != '-') return std::nullopt;
  // The whole word is tried first, so a complete name is never ambiguous, even when it also begins
  // a longer one as --upstream does.
  if (const OptionEntry* entry = exactOption(word, options)) return Found{entry, word, {}};
  // A lone "-" is an ordinary value.
  if (word.size() == 1) return std::nullopt;
  // Cut at the first '=', so the value may hold more of them, as the query of a URL does.
  if (const std::size_t equals = word.find('='); equals != std::string::npos) {
    if (const OptionEntry* entry = exactOption(word.substr(0, equals), options)) {
      return Found{entry, word.substr(0, equals), word.substr(equals + 1)};
    }
  }
  std::vector<Found> matches;
  if (word[1] == '-') {
    const std::size_t equals = word.find('=');
    // Without a '=' the position is npos and substr takes the whole word.
    const std::string prefix = word.substr(0, equals);
    std::optional<std::string> value;
    if (equals != std::string::npos) value = word.substr(equals + 1);
    for (const OptionEntry& entry : options) {
      for (std::string_view name : entry.names) {
        if (name.starts_with(prefix)) matches.push_back({&entry, std::string(name), value});
      }
    }
  } else {
    for (const OptionEntry& entry : options) {
      for (std::string_view name : entry.names) {
        // A single-letter option with something attached: "-hx" matches -h and carries "x", which
        // takeOption then reads as further flags.
        if (name == std::string_view(word).substr(0, 2)) {
          matches.push_back({&entry, std::string(name), word.substr(2)});
        } else if (name.starts_with(word)) {
          matches.push_back({&entry, std::string(name), {}});
        }
      }
    }
  }
  if (matches.size() > 1) {
    // Several options fit, so those marked as added step back. If exactly one older option is
    // left, the prefix names it; "--sta" fits both --stale and --state, which are both older, and
    // is refused.
    std::vector<Found> older;
    std::copy_if(matches.begin(), matches.end(), std::back_inserter(older),
                 [](const Found& found) { return !found.entry->added; });
    if (older.size() == 1) return older.front();
    std::string names;
    for (const Found& found : matches) {
      if (!names.empty()) names += ", ";
      names += found.optionString;
    }
    throw Refusal("ambiguous option: " + shownWord(word) + " could match " + names);
  }
  if (matches.size() == 1) return matches.front();
  // Tried after the option names, so a number is a value only when no option matched it.
  if (looksLikeNegativeNumber(word)) return std::nullopt;
  // A word with a blank in it that matched no option is taken as a value, not as an unknown
  // option.
  if (word.find(' ') != std::string::npos) return std::nullopt;
  // An unknown option is not refused here; the null entry lets the callers collect it and name it
  // with the other unrecognized words.
  return Found{nullptr, word, {}};
}

// The words of one level (the program's or a command's): 'O' an option, 'A' a value or a
// positional word, '-' the "--" after which every word is positional.
struct Words {
  // A reference, not a copy: the vector given to the constructor must live as long as this object.
  const std::vector<std::string>& text;
  std::vector<std::optional<Found>> found;
  // One character per word, so a position in the pattern is also an index into text and found. For
  // "a.xml --state d -- --x" it reads "AOA-A".
  std::string pattern;

  Words(const std::vector<std::string>& words, const std::vector<OptionEntry>& options)
      : text(words), found(words.size()) {
    bool positionalOnly = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
      // Once "--" was seen, nothing is classified any more: "--state" after it is a positional
      // word, and so is a second "--".
      if (positionalOnly) {
        pattern += 'A';
      } else if (words[i] == "--") {
        pattern += '-';
        positionalOnly = true;
      } else {
        found[i] = classify(words[i], options);
        pattern += found[i] ? 'O' : 'A';
      }
    }
  }
};

// An option's words taken at `start`: the options they name with their values, and where the
// next word begins.
struct Taken {
  // Holds more than one entry only when several single-letter flags were joined in one word. A
  // flag's value is unset.
  std::vector<std::pair<const OptionEntry*, std::optional<std::string>>> actions;
  std::size_t next = 0;
};

// Reads the option at `start`, which must be a known one: found[start] is set and its entry is not
// null, as both callers check first. A value comes from the word itself when it carries one,
// otherwise from the next word.
Taken takeOption(const Words& words, std::size_t start, const std::vector<OptionEntry>& options) {
  const Found& found = *words.found[start];
  Taken taken;
  const OptionEntry* entry = found.entry;
  std::string optionString = found.optionString;
  std::optional<std::string> value = found.explicitValue;
  while (true) {
    const bool takesValue = !entry->metavar.empty();
    if (value) {
      // Applies to the single-dash form alone. For "-hh", classify gave -h with the value "h": -h
      // is recorded, the "h" becomes the next option "-h" with no value left, and the second turn
      // records that and ends.
      if (!takesValue && optionString[1] != '-' && !value->empty()) {
        // -hh: several single-letter flags in one word.
        taken.actions.push_back({entry, std::nullopt});
        const std::string nextOption = std::string("-") + (*value)[0];
        const OptionEntry* next = exactOption(nextOption, options);
        if (next == nullptr) {
          // What follows the flag's letter is no flag itself, so the refusal names the last good
          // flag and shows all that was left of the word.
          throw Refusal("argument " + actionName(*entry) + ": ignored explicit argument " +
                        quotedValue(*value));
        }
        entry = next;
        optionString = nextOption;
        value = value->size() > 1 ? std::optional<std::string>(value->substr(1)) : std::nullopt;
        continue;
      }
      // A long flag takes no value at all; even "--json=" with nothing after it is refused.
      if (!takesValue) {
        throw Refusal("argument " + actionName(*entry) + ": ignored explicit argument " +
                      quotedValue(*value));
      }
      // An attached value is taken as it is, an empty one too, without a look at what it begins
      // with. So a value that looks like an option can be given after a '='.
      taken.actions.push_back({entry, *value});
      taken.next = start + 1;
      return taken;
    }
    if (!takesValue) {
      taken.actions.push_back({entry, std::nullopt});
      taken.next = start + 1;
      return taken;
    }
    // The pattern decides whether the next word can be a value: another option or "--" cannot,
    // while "-5" is marked 'A' and can.
    if (start + 1 >= words.text.size() || words.pattern[start + 1] != 'A') {
      throw Refusal("argument " + actionName(*entry) + ": expected one argument");
    }
    taken.actions.push_back({entry, words.text[start + 1]});
    taken.next = start + 2;
    return taken;
  }
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A descriptor's number as the relay has always read it: blanks around it, a sign, digits with
// single '_' between them.
std::optional<int> readInteger(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // Both ends must be digits. This refuses an underscore at either end, and so text[at - 1] below
  // never reads before the start.
  if (text.empty() || !isAsciiDigit(text.front()) || !isAsciiDigit(text.back())) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '_') {
      // "1_000" reads as 1000, while "1__000" is refused.
      if (text[at - 1] == '_') return std::nullopt;
      continue;
    }
    if (!isAsciiDigit(text[at])) return std::nullopt;
    value = value * 10 + (text[at] - '0');
    // Stops long before the 64-bit value could overflow. One more than INT_MAX is let through here
    // because "-2147483648" needs it; the range check after the sign refuses it when positive.
    if (value > std::int64_t{INT_MAX} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < INT_MIN || value > INT_MAX) return std::nullopt;
  return static_cast<int>(value);
}

// Sets what an option says on the command line; true for -h/--help or --version, after which
// nothing more is read.
bool apply(CommandLine& line, const OptionEntry& entry, const std::optional<std::string>& value) {
  // Reads the value of the descriptor options. It may dereference `value` because takeOption sets
  // one for every option with a metavar.
  const auto number = [&]() {
    const std::optional<int> read = readInteger(*value);
    if (!read) {
      throw Refusal("argument " + actionName(entry) +
                    ": invalid int value: " + quotedValue(*value));
    }
    return *read;
  };
  switch (entry.option) {
    case Option::help:
      line.help = true;
      return true;
    case Option::version:
      line.version = true;
      return true;
    case Option::upstream:
      // An option given twice is no error: the later value replaces the earlier one, here and in
      // the cases below.
      line.upstream = value;
      break;
    case Option::upstreamFile:
      line.upstreamFile = value;
      break;
    case Option::offline:
      line.offline = true;
      break;
    case Option::ca:
      line.ca = value;
      break;
    case Option::fresh:
      line.fresh = value;
      break;
    case Option::stale:
      line.stale = value;
      break;
    case Option::retry:
      line.retry = value;
      break;
    case Option::calendarZone:
      line.calendarZone = value;
      break;
    case Option::terminalZone:
      line.terminalZone = value;
      break;
    case Option::history:
      line.history = value;
      break;
    case Option::week:
      line.week = value;
      break;
    case Option::state:
      line.state = value;
      break;
    case Option::json:
      line.json = true;
      break;
    case Option::purge:
      line.purge = true;
      break;
    case Option::readyFd:
      line.readyFd = number();
      break;
    case Option::optionsFd:
      line.optionsFd = number();
      break;
    case Option::lockFd:
      line.lockFd = number();
      break;
  }
  return false;
}

// Applies the options an option's words name; true when the reading ends there (help).
bool applyTaken(CommandLine& line, const Taken& taken) {
  for (const auto& [entry, value] : taken.actions) {
    // Applied in the order typed, so what stood before a help option is already stored in the line
    // when the reading ends.
    if (apply(line, *entry, value)) return true;
  }
  return false;
}

// A command's words: its options, in any order, and (import) its files, the first run of
// positional words. Words it does not take go to `extras`; true when a help ended the reading.
bool readCommandWords(CommandLine& line, const CommandEntry& command,
                      const std::vector<std::string>& arguments, std::vector<std::string>& extras) {
  // Works through the pattern from left to right, going from option to option; the positional
  // words between them are the files, once, or extras.
  const Words words(arguments, command.options);
  bool filesTaken = false;
  // Positional words from `start`: FILE... takes one run of them (a "--" among them dropped).
  const auto takePositionals = [&](std::size_t start) {
    // Returning `start` unchanged tells the caller that nothing was taken.
    if (!command.files || filesTaken) return start;
    std::size_t at = start;
    while (at < words.pattern.size() && words.pattern[at] == '-') ++at;
    // Nothing but "--" was left, which names no file.
    if (at >= words.pattern.size() || words.pattern[at] != 'A') return start;
    while (at < words.pattern.size() && words.pattern[at] != 'O') ++at;
    bool separatorDropped = false;
    for (std::size_t i = start; i < at; ++i) {
      // The first "--" in the run is the separator and is dropped; a later one is taken as a
      // file's name.
      if (arguments[i] == "--" && !separatorDropped) {
        separatorDropped = true;
        continue;
      }
      line.files.push_back(arguments[i]);
    }
    // One run is all there is. In "import a.xml --bad b.xml" the file is a.xml; --bad is unknown
    // and b.xml comes in a second run, so both are refused as unrecognized.
    filesTaken = true;
    return at;
  };

  const std::size_t lastOption = words.pattern.find_last_of('O');
  std::size_t start = 0;
  // While start is not past the last option, the search for 'O' below is sure to find one.
  while (lastOption != std::string::npos && start <= lastOption) {
    const std::size_t nextOption = words.pattern.find('O', start);
    if (start != nextOption) {
      const std::size_t end = takePositionals(start);
      // The run was taken and ends at the next option, where the following turn goes on.
      if (end > start) {
        start = end;
        continue;
      }
      // Words this command has no place for, as "foo" in "status foo --json". They are set aside
      // and the options after them are still read, so that a later --help works.
      extras.insert(extras.end(), arguments.begin() + static_cast<std::ptrdiff_t>(start),
                    arguments.begin() + static_cast<std::ptrdiff_t>(nextOption));
      start = nextOption;
    }
    if (words.found[start]->entry == nullptr) {
      // Just the option's own word is set aside. A value after it is read as a positional word in
      // the next turn.
      extras.push_back(arguments[start]);
      ++start;
      continue;
    }
    const Taken taken = takeOption(words, start, command.options);
    if (applyTaken(line, taken)) return true;
    start = taken.next;
  }
  // The words after the last option, or all of them when there was no option.
  const std::size_t stop = takePositionals(start);
  extras.insert(extras.end(), arguments.begin() + static_cast<std::ptrdiff_t>(stop),
                arguments.end());
  // Checked at the end, as the files may stand after the options. "import --help" has returned
  // before this and needs no file.
  if (command.files && !filesTaken) {
    throw Refusal("the following arguments are required: FILE");
  }
  return false;
}

std::string choicesText() {
  std::string choices;
  for (const CommandEntry& entry : commandEntries()) {
#ifndef _WIN32
    // Outside Windows such a command is still accepted when typed, but not listed among the
    // choices.
    if (entry.windowsOnly) continue;
#endif
    if (!choices.empty()) choices += ", ";
    choices += quotedValue(entry.word);
  }
  return choices;
}

// ---------------------------------------------------------------------------------------------
// The help of a command, laid out as the relay's help always was.

constexpr std::size_t helpWidth = 78;
// The help texts start no further right than this; a label that would reach into the gap before it
// gets a line of its own.
constexpr std::size_t widestHelpColumn = 24;

std::size_t columns(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    // Counts characters, not bytes: a UTF-8 continuation byte has the top bits 10 and is skipped.
    return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  }));
}

// The bytes of the first `count` characters of a text.
std::size_t bytesOfColumns(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  while (at < text.size() && count > 0) {
    // Steps over one lead byte; the loop after it takes the continuation bytes, so the result
    // never splits a character.
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80) ++at;
    --count;
  }
  return at;
}

bool isLetter(char c) {
  // The bytes of non-ASCII characters all count as letters; digits do not, so a hyphen next to a
  // digit is no place to break.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// A text cut into the pieces a line may break between: words, single blanks, and the parts of
// a word joined by a hyphen between letters ("calendar-" "relay").
std::vector<std::string> breakablePieces(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == ' ') {
      pieces.emplace_back(" ");
      ++at;
      continue;
    }
    // For the last word find gives npos, and min turns that into the end of the text.
    const std::size_t end = std::min(text.find(' ', at), text.size());
    const std::string_view word = text.substr(at, end - at);
    std::size_t pieceStart = 0;
    // Stops where fewer than two characters follow, as a break needs at least two after the
    // hyphen.
    for (std::size_t p = 0; p + 2 < word.size(); ++p) {
      if (word[p] != '-') continue;
      // Two letters must stand before the hyphen, or a letter, a hyphen and a letter.
      // "--calendar-zone" therefore breaks after "--calendar-" and not after its leading hyphens,
      // and "x-y-zz" breaks after "x-y-".
      const bool before =
          (p >= 2 && isLetter(word[p - 1]) && isLetter(word[p - 2])) ||
          (p >= 3 && isLetter(word[p - 1]) && word[p - 2] == '-' && isLetter(word[p - 3]));
      const bool after = isLetter(word[p + 1]) &&
                         (isLetter(word[p + 2]) ||
                          (word[p + 2] == '-' && p + 3 < word.size() && isLetter(word[p + 3])));
      if (before && after) {
        // The hyphen stays with the left part, at the end of its line.
        pieces.emplace_back(word.substr(pieceStart, p + 1 - pieceStart));
        pieceStart = p + 1;
      }
    }
    // The rest after the last break, or the whole word when there was none. It is never empty,
    // since a break leaves at least two characters.
    pieces.emplace_back(word.substr(pieceStart));
    at = end;
  }
  return pieces;
}

// A text in lines of at most `width` characters, broken at blanks or after hyphens, a word
// longer than a line cut where it must be.
std::vector<std::string> wrapped(std::string_view text, std::size_t width) {
  // Reversed below so that the next piece is at the back, where it can be popped or shortened in
  // place. With a width of 14, "see calendar-relay status" gives "see calendar-" and "relay
  // status". The width must be at least 1 for the loop to get on.
  std::vector<std::string> pieces = breakablePieces(text);
  std::reverse(pieces.begin(), pieces.end());
  std::vector<std::string> lines;
  while (!pieces.empty()) {
    // The blank at which the last line was broken does not begin the next one.
    if (!lines.empty() && pieces.back() == " ") pieces.pop_back();
    std::string line;
    std::size_t length = 0;
    while (!pieces.empty() && length + columns(pieces.back()) <= width) {
      length += columns(pieces.back());
      line += pieces.back();
      pieces.pop_back();
    }
    // Longer than a full line, so no later line could hold it either: what fits in the room left
    // goes here, and the rest stays as the next piece.
    if (!pieces.empty() && columns(pieces.back()) > width) {
      std::string& piece = pieces.back();
      // With no room left the cut is 0: nothing is taken here, the hyphen search is skipped, and
      // the next line starts with the piece.
      std::size_t cut = bytesOfColumns(piece, width - length);
      // Rather after a hyphen within the room, as long as something other than hyphens
      // comes before it.
      const std::size_t hyphen = cut > 0 ? piece.rfind('-', cut - 1) : std::string::npos;
      if (hyphen != std::string::npos && hyphen > 0 && piece.find_first_not_of('-') < hyphen) {
        cut = hyphen + 1;
      }
      line += piece.substr(0, cut);
      piece.erase(0, cut);
    }
    // A blank that still fitted before the break would trail at the line's end.
    if (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::string invocation(const OptionEntry& entry) {
  std::string text;
  for (std::string_view name : entry.names) {
    if (!text.empty()) text += ", ";
    text += name;
    // The metavar follows every name, not just the last.
    if (!entry.metavar.empty()) {
      text += ' ';
      text += entry.metavar;
    }
  }
  return text;
}

std::string usagePart(const OptionEntry& entry) {
  // The usage shows the first name alone: "[-h]" for -h/--help, "[--state DIR]" for --state.
  std::string part = "[" + std::string(entry.names.front());
  if (!entry.metavar.empty()) part += " " + std::string(entry.metavar);
  return part + "]";
}

// Parts in lines, each line begun with `indent`, the first after `prefix` when there is one.
std::vector<std::string> usageLines(const std::vector<std::string>& parts,
                                    const std::string& indent, const std::string* prefix) {
  std::vector<std::string> lines;
  std::string line;
  // One less than the columns in use, because each part is counted with a blank before it. After
  // "usage: " it is 6, and "calendar-relay start" with its 20 characters brings it to 27, the true
  // width. The indent must not be empty, or this would wrap.
  std::size_t length = (prefix ? prefix->size() : indent.size()) - 1;
  for (const std::string& part : parts) {
    // A part wider than the line is still put on it when the line is empty; otherwise an empty
    // line would be written first.
    if (length + 1 + part.size() > helpWidth && !line.empty()) {
      lines.push_back(indent + line);
      line.clear();
      length = indent.size() - 1;
    }
    if (!line.empty()) line += ' ';
    line += part;
    length += part.size() + 1;
  }
  if (!line.empty()) lines.push_back(indent + line);
  // The caller writes the prefix itself, so the first line gives up the indent that stands in its
  // place.
  if (prefix && !lines.empty()) lines.front().erase(0, indent.size());
  return lines;
}

std::string usageText(const CommandEntry& command) {
  const std::string prefix = "usage: ";
  const std::string program = "calendar-relay " + std::string(command.word);
  std::vector<std::string> optionParts;
  for (const OptionEntry& entry : command.options) {
    // An option without help text stays out of the usage as well.
    if (!entry.help.empty()) optionParts.push_back(usagePart(entry));
  }
  std::vector<std::string> positionalParts;
  if (command.files) positionalParts = {"FILE", "[FILE ...]"};
  std::string whole = program;
  for (const std::vector<std::string>* parts : {&optionParts, &positionalParts}) {
    for (const std::string& part : *parts) whole += " " + part;
  }
  // One line when everything fits in 78 columns; otherwise the options are wrapped and the files
  // begin on a line of their own.
  if (prefix.size() + whole.size() <= helpWidth) return prefix + whole + "\n";
  // Later lines begin under the first option: for start that is 7 + 20 + 1 = 28 columns in.
  const std::string indent(prefix.size() + program.size() + 1, ' ');
  // The program's name goes in as the first part, so that its length counts toward the first line.
  std::vector<std::string> parts{program};
  parts.insert(parts.end(), optionParts.begin(), optionParts.end());
  std::vector<std::string> lines = usageLines(parts, indent, &prefix);
  const std::vector<std::string> positionalLines = usageLines(positionalParts, indent, nullptr);
  lines.insert(lines.end(), positionalLines.begin(), positionalLines.end());
  std::string text = prefix;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i > 0 ? "\n" : "") + lines[i];
  return text + "\n";
}

std::string withState(std::string_view help, std::string_view defaultState) {
  std::string text(help);
  const std::size_t marker = text.find(stateHelpMarker);
  // Replaces the first marker; a help text without one comes back unchanged.
  if (marker != std::string::npos) text.replace(marker, stateHelpMarker.size(), defaultState);
  return text;
}

}  // namespace

std::string quotedValue(std::string_view text) {
  // Double quotes are used when the text has a single quote and no double one, so it's needs no
  // escape. With both kinds present, single quotes are used and the ones inside are escaped.
  const bool doubleQuoted =
      text.find('\'') != std::string_view::npos && text.find('"') == std::string_view::npos;
  const char quote = doubleQuoted ? '"' : '\'';
  std::string out(1, quote);
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    if (c == quote || c == '\\') {
      out += '\\';
      out += c;
      ++at;
      continue;
    }
    if (c == '\t' || c == '\n' || c == '\r') {
      out += c == '\t' ? "\\t" : c == '\n' ? "\\n" : "\\r";
      ++at;
      continue;
    }
    const auto [code, length] = utf8At(text, at);
    if (length == 0) {
      // A byte that is no UTF-8 shows as the relay's arguments always held it.
      appendEscape(out, 0xdc00 + static_cast<unsigned char>(c));
      ++at;
      continue;
    }
    if (showsAsItself(code)) {
      // The original bytes are copied, so the character need not be encoded again.
      out.append(text.substr(at, length));
    } else {
      appendEscape(out, code);
    }
    at += length;
  }
  return out + quote;
}

std::string_view commandName(CommandName command) { return commandEntry(command).word; }

bool takesServeOptions(CommandName command) {
  return command == CommandName::start || command == CommandName::run ||
         command == CommandName::install;
}

CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  // All the words are classified here with the program's own options, those after the command too.
  // readCommandWords classifies these again with the command's options, so an "unknown" option
  // behind the command means nothing at this level.
  const Words words(arguments, topOptions());
  std::vector<std::string> extras;
  std::vector<std::string> commandExtras;
  bool commandRead = false;
  for (std::size_t at = 0; at < arguments.size() && !commandRead;) {
    if (words.pattern[at] == 'O') {
      if (words.found[at]->entry == nullptr) {
        // Kept for the end, while the search for the command goes on.
        extras.push_back(arguments[at]);
        ++at;
        continue;
      }
      const Taken taken = takeOption(words, at, topOptions());
      // With --help or --version no command is needed, so this returns before the check for one;
      // hasCommand then stays as it was.
      if (applyTaken(line, taken)) return line;
      at = taken.next;
      continue;
    }
    // The command and everything after it, unless only "--" is left.
    if (words.pattern.find('A', at) == std::string::npos) {
      extras.insert(extras.end(), arguments.begin() + static_cast<std::ptrdiff_t>(at),
                    arguments.end());
      break;
    }
    const std::string& word = arguments[at];
    const auto& entries = commandEntries();
    const auto command =
        std::find_if(entries.begin(), entries.end(),
                     [&](const CommandEntry& entry) { return entry.word == word; });
    if (command == entries.end()) {
      throw Refusal("argument " + std::string(commandsMetavar) + ": invalid choice: " +
                    quotedValue(word) + " (choose from " + choicesText() + ")");
    }
    line.command = command->name;
    line.hasCommand = true;
    // A copy that lives to the end of this turn, as the Words built in readCommandWords refers to
    // it.
    const std::vector<std::string> rest(arguments.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                                        arguments.end());
    if (readCommandWords(line, *command, rest, commandExtras)) return line;
    // The words exactly as typed, kept for the commands that take the serving options. They are
    // not set when a help option ended the reading.
    if (takesServeOptions(line.command)) line.serveArguments = rest;
    commandRead = true;
  }
  // Comes before the check of the extras: an unknown option with no command is refused for the
  // missing command.
  if (!commandRead) {
    throw Refusal("the following arguments are required: " + std::string(commandsMetavar));
  }
  // Words from before the command come first, so the refusal lists them in the order typed.
  extras.insert(extras.end(), commandExtras.begin(), commandExtras.end());
  if (!extras.empty()) throw Refusal("unrecognized arguments: " + shownWords(extras));
  return line;
}

std::string commandHelpText(CommandName name, std::string_view defaultState) {
  const CommandEntry& command = commandEntry(name);
  std::size_t widest = 0;
  // The 2 is for the indent before each label, here and for the options.
  if (command.files) widest = std::string_view("FILE").size() + 2;
  for (const OptionEntry& entry : command.options) {
    if (!entry.help.empty()) widest = std::max(widest, invocation(entry).size() + 2);
  }
  // Two blanks separate the widest label from the texts. For status the widest is "--state DIR":
  // 11 + 2 + 2 puts the texts at column 15 and leaves them 78 - 15 = 63 columns.
  const std::size_t helpColumn = std::min(widest + 2, widestHelpColumn);
  // The column is at most 24, so there are at least 54 columns now; the floor matters only if the
  // two constants change, and keeps wrapped() from getting a width of 0 or a wrapped-around one.
  const std::size_t textWidth = std::max<std::size_t>(helpWidth - helpColumn, 11);

  std::string text = usageText(command) + "\n";
  if (command.files) text += "positional arguments:\n  FILE\n\n";
  text += "options:\n";
  for (const OptionEntry& entry : command.options) {
    if (entry.help.empty()) continue;
    const std::string label = invocation(entry);
    const std::vector<std::string> lines = wrapped(withState(entry.help, defaultState), textWidth);
    std::string row = "  " + label;
    // The 4 is the indent of two and the gap of two: "--calendar-zone ZONE" has 20 characters and
    // just fits before column 24.
    if (label.size() + 4 <= helpColumn) {
      row.resize(helpColumn, ' ');
    } else {
      row += "\n" + std::string(helpColumn, ' ');
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // The first line continues the row, which is already padded; the others need the padding
      // themselves.
      if (i > 0) row += std::string(helpColumn, ' ');
      row += lines[i] + "\n";
    }
    text += row;
  }
  return text;
}

std::string commandHelpText(CommandName command) {
  return commandHelpText(command,
                         "/var/lib/calendar-relay as root, else ~/.local/state/calendar-relay");
}

std::string helpText() {
  // Written out by hand, apart from the tables: a change to an option or a default in serveOptions
  // must be made here too.
  return R"(calendar-relay: the week's calendar on loopback port 80, where Quillon asks
for it.

It fetches your feed (HTTPS, certificate verified) on its own schedule, checks
every answer with the library's own rules before it serves it, keeps every
week for backtests, converts the times to the terminal's clock, and has nginx
serve the result with a status page.

  calendar-relay start   --upstream URL | --upstream-file FILE
                         [--ca FILE] [--fresh DUR] [--stale DUR]
                         [--retry DUR] [--state DIR] [--history N|all]
                         [--calendar-zone ZONE --terminal-zone ZONE]
  calendar-relay start   --offline [--week DATE] [--state DIR]
                         [--history N|all]
                         [--calendar-zone ZONE --terminal-zone ZONE]
  calendar-relay run     (the options of start; in the foreground, as the
                         systemd unit runs it)
  calendar-relay import  FILE... [--state DIR] [--calendar-zone ZONE]
  calendar-relay refresh [--state DIR]
  calendar-relay status  [--state DIR] [--json]
  calendar-relay stop    [--state DIR]
  calendar-relay config  [--state DIR]
  calendar-relay --version
  calendar-relay COMMAND --help    (the options of a command)

start starts the relay in the background, run runs it in the foreground;
import adds past weeks (XML or CSV) to the archive; refresh fetches now;
status tells how the relay is (--json: the facts as JSON); stop stops the
relay and its nginx; config prints the relay's nginx configuration.

Options of start and run:
  --upstream URL        the feed, https://host[:port]/path
  --upstream-file FILE  the feed's URL, the first line of FILE (a regular
                        file of at most 64 KiB): a key in the URL stays out
                        of the list of processes
  --offline             no feed: serve the archive's newest week (a tester's
                        machine)
  --week DATE           with --offline: serve the archived week that holds
                        DATE (YYYY-MM-DD) as the current one
  --ca FILE             PEM file of the CA certificates to trust (default:
                        the system's)
  --fresh DUR           fetch every DUR (default 1h)
  --stale DUR           503 once the last good fetch is older (default 7d)
  --retry DUR           the first retry after a failed fetch, doubled up to
                        4 times (default 1m)
  --calendar-zone ZONE  the zone the feed's times are in, e.g.
                        America/New_York
  --terminal-zone ZONE  the terminal's clock, e.g. America/New_York+07:00
                        (both zones or neither)
  --history N|all       also serve the N archived weeks before the current
                        one
  --state DIR           the relay's state directory (default
                        /var/lib/calendar-relay as root and as the packaged
                        relay's user, else ~/.local/state/calendar-relay)

A DUR is 90, 90s, 30m, 1h or 7d. A ZONE is an IANA zone name or UTC,
optionally followed by a fixed shift +HH:MM or -HH:MM. An option may be
written --name=VALUE, and by any beginning of its name that names it alone.

Exit status: 0 done; 1 the relay or nginx failed, or (refresh) the fetch
failed; 2 bad arguments or a refusal, with nothing started or changed;
3 (status, refresh) not running.
)";
}

std::vector<std::string> splitOptionsText(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  // Tells an empty word from no word: '' sets it without adding a character, and so gives an empty
  // word, while blanks alone give none.
  bool inWord = false;
  // The quote character that is open, or 0 outside quotes.
  char quote = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '\\') {
      // The next character as it stands, in quotes too; a backslash at the end is dropped.
      if (at + 1 < text.size()) word += text[++at];
      inWord = true;
    } else if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        word += c;
      }
    } else if (c == '\'' || c == '"') {
      // A quote opens inside a word as well and does not end it: a'b c'd is the one word "ab cd".
      quote = c;
      inWord = true;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (inWord) words.push_back(std::move(word));
      // A moved-from string has no promised content, so it is cleared before the next word.
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  // A quote left open ends with the text.
  if (inWord) words.push_back(std::move(word));
  return words;
}

std::optional<std::string> environmentFileValue(std::string_view fileText, std::string_view name) {
  // Read as systemd reads an EnvironmentFile=, so that the relay sees what its unit sees.
  enum class State {
    preKey,
    key,
    comment,
    preValue,
    value,
    valueEscape,
    single,
    doubled,
    doubledEscape
  };
  const auto isNewline = [](char c) { return c == '\n' || c == '\r'; };
  const auto isWhite = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  // A later assignment of the name replaces an earlier one. It stays unset when the name never
  // occurs, while "NAME=" gives an empty string.
  std::optional<std::string> found;
  State state = State::preKey;
  std::string key, value;
  std::size_t keyKept = 0;    // the key without its trailing blanks
  std::size_t valueKept = 0;  // the value without the trailing blanks of an unquoted part
  const auto finish = [&]() {
    // Drops the unquoted blanks at the end: for "x y" and two blanks value has 5 characters,
    // valueKept is 3, and "x y" is left.
    value.resize(valueKept);
    // The key is compared without the blanks before its '=', so "NAME =x" sets NAME.
    if (key.substr(0, keyKept) == name) found = value;
    key.clear();
    value.clear();
    keyKept = valueKept = 0;
    state = State::preKey;
  };
  for (const char c : fileText) {
    switch (state) {
      case State::preKey:
        // A comment can begin only here, where a name could; a '#' inside a value is part of it.
        if (c == '#' || c == ';') {
          state = State::comment;
        } else if (!isWhite(c)) {
          state = State::key;
          key += c;
          keyKept = key.size();
        }
        break;
      case State::key:
        if (isNewline(c)) {  // a name without '=' sets nothing
          key.clear();
          keyKept = 0;
          state = State::preKey;
        } else if (c == '=') {
          state = State::preValue;
        } else {
          key += c;
          if (!isWhite(c)) keyKept = key.size();
        }
        break;
      case State::comment:
        if (isNewline(c)) state = State::preKey;
        break;
      case State::preValue:
        // Also reached after a closing quote, so the value may already hold text. Blanks here are
        // skipped, and a further part is appended: "a" b gives ab.
        if (isNewline(c)) {
          finish();
        } else if (c == '\'') {
          state = State::single;
        } else if (c == '"') {
          state = State::doubled;
        } else if (c == '\\') {
          state = State::valueEscape;
        } else if (!isWhite(c)) {
          state = State::value;
          value += c;
          valueKept = value.size();
        }
        break;
      case State::value:
        if (isNewline(c)) {
          finish();
        } else if (c == '\\') {
          state = State::valueEscape;
        } else {
          value += c;
          // A blank is added but not yet counted; it counts once something other than a blank
          // follows it.
          if (!isWhite(c)) valueKept = value.size();
        }
        break;
      case State::valueEscape:
        state = State::value;
        if (!isNewline(c)) value += c;  // a backslash before the line's end joins the next
        // Counts an escaped blank, so one at the end of the value is kept.
        valueKept = value.size();
        break;
      case State::single:
        if (c == '\'') {
          state = State::preValue;
        } else {
          // Nothing is special between single quotes but the closing one: backslashes and line
          // ends become part of the value.
          value += c;
        }
        // Blanks between quotes count, unlike unquoted ones at the end.
        valueKept = value.size();
        break;
      case State::doubled:
        if (c == '"') {
          state = State::preValue;
        } else if (c == '\\') {
          state = State::doubledEscape;
        } else {
          value += c;
        }
        valueKept = value.size();
        break;
      case State::doubledEscape:
        state = State::doubled;
        // Just these four lose their backslash. Before another character the backslash is kept, so
        // \t stays as two characters, and before a line feed both are dropped, which joins the
        // lines.
        if (c == '"' || c == '\\' || c == '`' || c == '$') {
          value += c;
        } else if (c != '\n') {
          value += '\\';
          value += c;
        }
        valueKept = value.size();
        break;
    }
  }
  // The text ended without a line end: an assignment already past its '=' still counts, even with
  // a quote open. A bare name or a comment sets nothing.
  if (state == State::preValue || state == State::value || state == State::valueEscape ||
      state == State::single || state == State::doubled || state == State::doubledEscape) {
    finish();
  }
  return found;
}

}  // namespace quillon::relay
