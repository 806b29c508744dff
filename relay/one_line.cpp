#include "relay/one_line.h"

#include <algorithm>
#include <cstdio>

#include "calendar/civil_time.h"

namespace quillon::relay {

namespace {

// Blanks, and every control character: a line never breaks, nor steers a terminal.
bool isBlank(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte == 0x7f;
}

// The largest cut at or below `limit` that does not fall inside a UTF-8 character.
std::size_t characterCut(std::string_view text, std::size_t limit) {
  std::size_t cut = std::min(limit, text.size());
  while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
    --cut;
  return cut;
}

}  // namespace

std::string oneLine(std::string_view text, std::size_t limit) {
  std::string shown;
  bool blank = false;
  for (const char c : text) {
    if (isBlank(c)) {
      blank = !shown.empty();
      continue;
    }
    if (blank) shown += ' ';
    blank = false;
    shown += c;
    if (shown.size() > limit) break;  // enough to know it is cut
  }
  if (shown.size() <= limit) return shown;
  shown.resize(characterCut(shown, limit));
  return shown + "...";
}

std::string utcSecondText(std::int64_t epochSeconds) {
  const std::int64_t days = calendar::floorDiv(epochSeconds, calendar::secondsPerDay);
  const std::int64_t second = calendar::floorMod(epochSeconds, calendar::secondsPerDay);
  char clock[48];
  std::snprintf(clock, sizeof clock, "T%02d:%02d:%02dZ", static_cast<int>(second / 3600),
                static_cast<int>(second / 60 % 60), static_cast<int>(second % 60));
  return calendar::isoDate(calendar::civilFromDays(days)) + clock;
}

}  // namespace quillon::relay
