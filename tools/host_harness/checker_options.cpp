/*
 * Turns the checker's arguments into a CheckOptions, or into a problem text at the first argument
 * it cannot use. parseCheckOptions walks the list once, left to right, and lets isMomentText and
 * parseMinutes judge the values that need more than a comparison. Nothing is printed or loaded
 * here. A caller has to look at problem first, because options may be only partly filled when it
 * is set.
 */
#include "tools/host_harness/checker_options.h"

#include <cctype>
#include <charconv>

namespace checker {

// The defaults named in this text are written out a second time in CheckOptions, so a change to
// one needs the other. A const at namespace scope is local to its file unless declared extern
// first, which the header does.
const char* const usageText =
    "usage: quillon-check [FOLDER] [--moment \"YYYY.MM.DD HH:MM\"] [--currencies TEXT]\n"
    "                     [--importance Low|Medium|High] [--before MINUTES] [--after MINUTES]\n"
    "\n"
    "Loads Corvanth.dll and Quillon.dll from FOLDER (default: the checker's own folder) as a\n"
    "terminal does, calls each export once, runs Initialize and one IsNearEvent, and says what\n"
    "it saw; then reads the calendar's address itself, as the library does, and says what\n"
    "answered there. Defaults: the moment is now in this machine's clock, currencies\n"
    "AUD,CAD,CHF,CNY,EUR,GBP,JPY,NZD,USD, importance High, 30 minutes before and after.\n"
    "\n"
    "Exit status: 0 both DLLs work and the calendar was read; 1 a DLL is missing, does not\n"
    "load or answers wrongly; 2 bad arguments; 3 the DLLs work but the calendar could not be\n"
    "read (Initialize showed a message).\n";

namespace {

// The bounds test comes before any indexing. On failure value may hold the digits read so far, so
// it counts only when the result is true.
bool digitsAt(const std::string& text, std::size_t first, std::size_t count, int& value) {
  if (first + count > text.size()) return false;
  value = 0;
  for (std::size_t i = first; i < first + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

bool parseMinutes(const std::string& text, int& minutes) {
  const char* end = text.data() + text.size();
  // from_chars skips no blanks and accepts no plus sign; stop == end refuses a tail, as in "30m".
  // The upper limit is 366 * 24 * 60 = 527040.
  const auto [stop, error] = std::from_chars(text.data(), end, minutes);
  // A window longer than a year is no one's filter; it would only hide a typing mistake.
  return error == std::errc() && stop == end && minutes >= 0 && minutes <= 527040;
}

}  // namespace

bool isMomentText(const std::string& text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  // The size test must stay first: it makes the fixed positions up to 15 valid. Hour and minute
  // need no lower bound, since digits alone cannot give a negative number.
  return text.size() == 16 && digitsAt(text, 0, 4, year) && text[4] == '.' &&
         digitsAt(text, 5, 2, month) && text[7] == '.' && digitsAt(text, 8, 2, day) &&
         text[10] == ' ' && digitsAt(text, 11, 2, hour) && text[13] == ':' &&
         digitsAt(text, 14, 2, minute) && month >= 1 && month <= 12 && day >= 1 && day <= 31 &&
         hour <= 23 && minute <= 59;
}

ParsedOptions parseCheckOptions(const std::vector<std::string>& arguments) {
  ParsedOptions parsed;
  CheckOptions& options = parsed.options;
  // A flag of its own, because an empty argument also counts as the folder and leaves
  // options.folder empty.
  bool folderGiven = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--help" || argument == "-h" || argument == "/?") {
      // The scan goes on, so a bad argument after --help still sets problem.
      options.help = true;
      continue;
    }
    const bool takesValue = argument == "--moment" || argument == "--currencies" ||
                            argument == "--importance" || argument == "--before" ||
                            argument == "--after";
    if (takesValue) {
      if (i + 1 == arguments.size()) {
        parsed.problem = argument + " needs a value";
        return parsed;
      }
      // Whatever follows is the value, even if it starts with dashes; the increment keeps the loop
      // from reading it again as an option.
      const std::string& value = arguments[++i];
      if (argument == "--moment") {
        if (!isMomentText(value)) {
          parsed.problem =
              "--moment \"" + value + "\" is not a moment such as \"2027.03.10 13:30\"";
          return parsed;
        }
        options.moment = value;
      } else if (argument == "--currencies") {
        options.currencies = value;
      } else if (argument == "--importance") {
        if (value != "Low" && value != "Medium" && value != "High") {
          parsed.problem = "--importance \"" + value + "\" is not Low, Medium or High";
          return parsed;
        }
        options.importance = value;
      } else {
        // Only --before and --after get this far. A new name in takesValue needs its own branch
        // above, or its value would land in minutesAfter.
        int& minutes = argument == "--before" ? options.minutesBefore : options.minutesAfter;
        if (!parseMinutes(value, minutes)) {
          parsed.problem = argument + " \"" + value + "\" is not a number of minutes (0 to 527040)";
          return parsed;
        }
      }
    } else if (argument.rfind("--", 0) == 0) {
      parsed.problem = "unknown option " + argument;
      return parsed;
    } else if (folderGiven) {
      parsed.problem = "one folder only: \"" + options.folder + "\" and \"" + argument + "\"";
      return parsed;
    } else {
      options.folder = argument;
      // "C:\dir\" reaches a program as C:\dir" (the backslash escapes the closing quote).
      if (!options.folder.empty() && options.folder.back() == '"') options.folder.pop_back();
      folderGiven = true;
    }
  }
  return parsed;
}

}  // namespace checker
