#include "calendar/zone_setting.h"

#include <cctype>

#include "calendar/shown_bytes.h"

namespace quillon::calendar {

namespace {

// "+HH:MM" or "-HH:MM" at the end of a text: its length.
constexpr std::size_t shiftLength = 6;

bool isDigit(char byte) { return byte >= '0' && byte <= '9'; }

bool endsInShiftForm(std::string_view text) {
  if (text.size() < shiftLength) return false;
  const std::string_view shift = text.substr(text.size() - shiftLength);
  return (shift[0] == '+' || shift[0] == '-') && isDigit(shift[1]) && isDigit(shift[2]) &&
         shift[3] == ':' && isDigit(shift[4]) && isDigit(shift[5]);
}

// An IANA name: letters, digits and "/_-+." only, no empty, "." or ".." part, so that it can
// name nothing but a zone of the database.
bool isZoneName(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  std::size_t partStart = 0;
  for (std::size_t at = 0; at <= name.size(); ++at) {
    if (at == name.size() || name[at] == '/') {
      const std::string_view part = name.substr(partStart, at - partStart);
      if (part.empty() || part == "." || part == "..") return false;
      partStart = at + 1;
      continue;
    }
    const auto c = static_cast<unsigned char>(name[at]);
    if (!(std::isalnum(c) || c == '_' || c == '-' || c == '+' || c == '.')) return false;
  }
  return true;
}

// A sign and a digit after the name's last '/', or a colon: a shift written another way.
bool looksLikeShift(std::string_view text) {
  if (text.find(':') != std::string_view::npos) return true;
  const std::size_t slash = text.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? text : text.substr(slash + 1);
  for (std::size_t at = 0; at + 1 < last.size(); ++at) {
    if ((last[at] == '+' || last[at] == '-') && isDigit(last[at + 1])) return true;
  }
  return false;
}

}  // namespace

std::string unknownZoneText(std::string_view text, std::string_view why) {
  std::string message = "unknown time zone '" + escapeBytes(text) + "': " + std::string(why);
  if (looksLikeShift(text)) message += " (a shift is written +HH:MM or -HH:MM)";
  return message;
}

std::optional<ZoneSetting> parseZoneSetting(std::string_view text, std::string& error) {
  ZoneSetting setting{text, 0};
  if (endsInShiftForm(text)) {
    const std::string_view shift = text.substr(text.size() - shiftLength);
    const int hours = (shift[1] - '0') * 10 + (shift[2] - '0');
    const int minutes = (shift[4] - '0') * 10 + (shift[5] - '0');
    if (hours > 23 || minutes > 59) {
      error = "bad shift '" + std::string(shift) + "' in time zone '" + escapeBytes(text) +
              "': hours 00 to 23, minutes 00 to 59";
      return std::nullopt;
    }
    setting.name = text.substr(0, text.size() - shiftLength);
    setting.shift = (shift[0] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
  }
  if (!isZoneName(setting.name)) {
    error = unknownZoneText(text, "not an IANA zone name such as Europe/Athens");
    return std::nullopt;
  }
  return setting;
}

}  // namespace quillon::calendar
