#pragma once
// The command line of quillon-check, checked whole before anything is loaded.
#include <string>
#include <vector>

namespace checker {

struct CheckOptions {
  std::string folder;  // empty: the checker's own folder
  std::string moment;  // empty: now, in this machine's local time
  std::string currencies = "AUD,CAD,CHF,CNY,EUR,GBP,JPY,NZD,USD";
  std::string importance = "High";
  int minutesBefore = 30;
  int minutesAfter = 30;
  bool help = false;
};

struct ParsedOptions {
  CheckOptions options;
  std::string problem;  // empty when the command line is usable
};

ParsedOptions parseCheckOptions(const std::vector<std::string>& arguments);

// Whether a text is a moment as IsNearEvent reads it: "YYYY.MM.DD HH:MM", digits where it reads
// numbers, a month 1-12, a day 1-31, an hour 0-23 and a minute 0-59.
bool isMomentText(const std::string& text);

extern const char* const usageText;

}  // namespace checker
