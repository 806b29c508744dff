/*
 * Reads a compiled zone file into transition times, local types and an optional rule, and answers
 * questions in both directions between UTC instants and local clock times. load checks the name,
 * reads the file and hands its bytes to fromTzif, which returns a zone only when every table index
 * it stored is in range. at() is the base of the rest: changesBetween compares its results around
 * each candidate, and the wall-time lookups test their guesses against it. The listed transitions
 * cover the past and the rule takes over from the last of them.
 */
#include "tools/quillon_probe/time_zone.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/quillon_probe/civil_time.h"
#include "tools/quillon_probe/text_table.h"

namespace quillon::probe {

namespace {

// Zone files are a few KiB; anything this large is no zone file.
constexpr std::size_t maxZoneFileBytes = 1 << 20;
// No zone's offset is a day or more, so instants within this of a wall time cover its readings.
constexpr std::int64_t wallSearchSeconds = 2 * secondsPerDay;

std::string zoneDirectory() {
  const char* configured = std::getenv("TZDIR");
  return configured != nullptr && configured[0] != '\0' ? configured : "/usr/share/zoneinfo";
}

// An IANA name: letters, digits and "/_-+." only, no empty, "." or ".." part, so that it names
// a file under the zone directory and nothing outside it.
bool isZoneName(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  std::size_t partStart = 0;
  for (std::size_t at = 0; at <= name.size(); ++at) {
    // Running one step past the last character lets the end of the name close a part just as '/'
    // does, so a trailing slash leaves an empty part and is refused.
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

std::optional<std::string> readSmallFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  std::string bytes;
  char buffer[8192];
  std::size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    bytes.append(buffer, count);
    // Stops soon after the limit is passed, so an endless source such as a device cannot fill
    // memory; the test below then turns the oversized content into a failure.
    if (bytes.size() > maxZoneFileBytes) break;
  }
  const bool failed = std::ferror(file) != 0 || bytes.size() > maxZoneFileBytes;
  std::fclose(file);
  if (failed) return std::nullopt;
  return bytes;
}

// Big-endian fields of a TZif file, read with bounds checks.
class TzifCursor {
 public:
  explicit TzifCursor(std::string_view bytes) : bytes_(bytes) {}
  // The subtraction holds only while at_ is not past the end. skip, byte and signedValue do no
  // check of their own, so has must have covered their bytes first.
  bool has(std::size_t count) const { return bytes_.size() - at_ >= count; }
  std::size_t position() const { return at_; }
  void skip(std::size_t count) { at_ += count; }
  std::uint8_t byte() { return static_cast<std::uint8_t>(bytes_[at_++]); }
  std::int64_t signedValue(std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = value << 8 | byte();
    // Narrowing to 32 bits before widening carries the sign over: FF FF B9 B0 becomes -18000, an
    // offset of minus five hours, instead of 4294949296.
    if (width == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    return static_cast<std::int64_t>(value);
  }
  std::string_view rest() const { return bytes_.substr(at_); }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

struct TzifCounts {
  std::size_t isUt = 0, isStd = 0, leap = 0, time = 0, type = 0, chars = 0;
  // Size of the block after a header. A transition takes its time plus one type index byte, a type
  // six bytes (offset 4, daylight flag 1, abbreviation position 1), and a leap record a time plus
  // four bytes.
  std::size_t dataBytes(std::size_t timeWidth) const {
    return time * timeWidth + time + type * 6 + chars + leap * (timeWidth + 4) + isStd + isUt;
  }
};

// The 44 bytes are the magic (4), the version (1), a reserved stretch (15) and six counts of 4
// bytes each, taken in the order the file stores them.
std::optional<TzifCounts> readHeader(TzifCursor& cursor, char& version) {
  if (!cursor.has(44) || cursor.rest().substr(0, 4) != "TZif") return std::nullopt;
  cursor.skip(4);
  version = static_cast<char>(cursor.byte());
  cursor.skip(15);
  TzifCounts counts;
  for (std::size_t* field :
       {&counts.isUt, &counts.isStd, &counts.leap, &counts.time, &counts.type, &counts.chars}) {
    const std::int64_t value = cursor.signedValue(4);
    // The cap keeps the sum in dataBytes far from overflow, so the has() test on it can be relied
    // upon.
    if (value < 0 || value > 1'000'000) return std::nullopt;
    *field = static_cast<std::size_t>(value);
  }
  // at() falls back on types_[0], so one type must exist; a type index is one byte, so more than
  // 256 could not be addressed.
  if (counts.type == 0 || counts.type > 256) return std::nullopt;
  return counts;
}

}  // namespace

std::optional<TimeZone> TimeZone::fromTzif(std::string name, std::string_view bytes) {
  TzifCursor cursor(bytes);
  char version = 0;
  auto counts = readHeader(cursor, version);
  if (!counts) return std::nullopt;
  std::size_t timeWidth = 4;
  if (version >= '2') {
    // The first block is for old 32-bit readers; the second has the 64-bit times and the rule.
    if (!cursor.has(counts->dataBytes(4))) return std::nullopt;
    cursor.skip(counts->dataBytes(4));
    counts = readHeader(cursor, version);
    if (!counts) return std::nullopt;
    timeWidth = 8;
  }
  // This one test covers the reads of times, indices, types and abbreviations that follow.
  if (!cursor.has(counts->dataBytes(timeWidth))) return std::nullopt;
  // Leap-second zones ("right/...") count seconds the rest of the probe does not.
  if (counts->leap != 0) return std::nullopt;
  TimeZone zone;
  zone.name_ = std::move(name);
  for (std::size_t i = 0; i < counts->time; ++i)
    zone.times_.push_back(cursor.signedValue(timeWidth));
  for (std::size_t i = 0; i < counts->time; ++i) {
    zone.typeIndex_.push_back(cursor.byte());
    // at() indexes types_ with these values unchecked, so an index out of range has to be refused
    // here.
    if (zone.typeIndex_.back() >= counts->type) return std::nullopt;
  }
  std::vector<std::uint8_t> abbreviationAt;
  for (std::size_t i = 0; i < counts->type; ++i) {
    LocalType type;
    type.utcOffset = static_cast<std::int32_t>(cursor.signedValue(4));
    type.daylight = cursor.byte() != 0;
    // The abbreviation characters come after all the type records, so only the position is kept
    // until they can be read.
    abbreviationAt.push_back(cursor.byte());
    zone.types_.push_back(type);
  }
  const std::string_view abbreviations = cursor.rest().substr(0, counts->chars);
  for (std::size_t i = 0; i < counts->type; ++i) {
    if (abbreviationAt[i] >= abbreviations.size()) return std::nullopt;
    const std::string_view from = abbreviations.substr(abbreviationAt[i]);
    zone.types_[i].abbreviation = std::string(from.substr(0, from.find('\0')));
  }
  // The binary searches in at() and changesBetween need ascending times.
  if (!std::is_sorted(zone.times_.begin(), zone.times_.end())) return std::nullopt;
  // The times, indices and types are already consumed; this passes the abbreviations and the flag
  // bytes, leaving the cursor at the footer.
  cursor.skip(counts->dataBytes(timeWidth) - counts->time * (timeWidth + 1) - counts->type * 6);
  if (timeWidth == 8) {
    const std::string_view footer = cursor.rest();
    if (footer.size() >= 2 && footer[0] == '\n') {
      // The rule stands between two line feeds. Without the second, find gives npos and substr
      // simply takes everything to the end.
      const std::string_view text = footer.substr(1, footer.find('\n', 1) - 1);
      if (!text.empty()) {
        zone.rule_ = PosixZoneRule::parse(text);
        if (!zone.rule_) return std::nullopt;
      }
    }
  }
  return zone;
}

std::optional<TimeZone> TimeZone::load(std::string_view name, std::string& error) {
  if (name == "UTC") {
    TimeZone utc;
    utc.name_ = "UTC";
    // With no transitions and no rule, at() returns this single type for every instant.
    utc.types_.push_back({0, false, "UTC"});
    return utc;
  }
  const std::string shown = "'" + escapeBytes(name) + "'";
  // The name is checked before it becomes part of a path.
  if (!isZoneName(name)) {
    error = "unknown time zone " + shown + ": not an IANA zone name such as Europe/Athens";
    return std::nullopt;
  }
  const std::string directory = zoneDirectory();
  const std::optional<std::string> bytes = readSmallFile(directory + "/" + std::string(name));
  if (!bytes) {
    error = "unknown time zone " + shown + ": no such zone in " + escapeBytes(directory);
    return std::nullopt;
  }
  std::optional<TimeZone> zone = fromTzif(std::string(name), *bytes);
  if (!zone)
    error = "unknown time zone " + shown + ": " + escapeBytes(directory) + "/" + escapeBytes(name) +
            " is not a zone file this probe reads";
  return zone;
}

LocalType TimeZone::at(std::int64_t instant) const {
  if (times_.empty() && rule_) return rule_->at(instant);
  // upper_bound makes a transition count from its own second: with times 100 and 200, instant 100
  // finds 200 and steps back to the type that starts at 100, while 99 gets types_[0].
  const auto after = std::upper_bound(times_.begin(), times_.end(), instant);
  if (after == times_.begin()) return types_[0];
  if (after == times_.end() && rule_) return rule_->at(instant);
  return types_[typeIndex_[static_cast<std::size_t>(after - times_.begin() - 1)]];
}

std::vector<ZoneChange> TimeZone::changesBetween(std::int64_t from, std::int64_t to) const {
  std::vector<std::int64_t> candidates;
  for (auto time = std::lower_bound(times_.begin(), times_.end(), from);
       time != times_.end() && *time < to; ++time) {
    candidates.push_back(*time);
  }
  if (rule_ && rule_->hasDaylightTime()) {
    // The last listed transition is already a candidate, so the rule starts one second later and
    // cannot add it twice.
    const std::int64_t ruleFrom = times_.empty() ? from : std::max(from, times_.back() + 1);
    // A year is added on both sides because a transition near New Year can fall in another UTC
    // year than the one its rule is computed for.
    const std::int32_t firstYear = civilFromDays(floorDiv(ruleFrom, secondsPerDay)).year - 1;
    const std::int32_t lastYear = civilFromDays(floorDiv(to, secondsPerDay)).year + 1;
    for (std::int32_t year = firstYear; year <= lastYear && ruleFrom < to; ++year) {
      for (const ZoneTransition& change : rule_->transitionsOfYear(year)) {
        if (change.at >= ruleFrom && change.at < to) candidates.push_back(change.at);
      }
    }
  }
  std::sort(candidates.begin(), candidates.end());
  std::vector<ZoneChange> changes;
  for (const std::int64_t time : candidates) {
    const LocalType before = at(time - 1);
    const LocalType after = at(time);
    // Some listed transitions only rename the local type; only a new offset moves the clock.
    if (before.utcOffset != after.utcOffset) changes.push_back({time, before, after});
  }
  return changes;
}

std::vector<std::int64_t> TimeZone::instantsOfWallTime(std::int64_t wall) const {
  // The offsets that could apply near this time: the one at the start of the search range, the one
  // at wall read as UTC, and the one after each change in between. Each is only a guess until the
  // loop below confirms it.
  std::vector<std::int32_t> offsets = {at(wall - wallSearchSeconds).utcOffset, at(wall).utcOffset};
  for (const ZoneChange& change :
       changesBetween(wall - wallSearchSeconds, wall + wallSearchSeconds)) {
    offsets.push_back(change.after.utcOffset);
  }
  std::vector<std::int64_t> instants;
  for (const std::int32_t offset : offsets) {
    const std::int64_t instant = wall - offset;
    // If a clock falls back from +3 h to +2 h at 01:00 UTC, wall time 03:30 yields 00:30 and 01:30
    // UTC, and both offsets are in force at their instants. In a gap no guess passes.
    if (at(instant).utcOffset == offset) instants.push_back(instant);
  }
  std::sort(instants.begin(), instants.end());
  // The same offset can be guessed several times, which would list one instant repeatedly.
  instants.erase(std::unique(instants.begin(), instants.end()), instants.end());
  return instants;
}

std::int64_t TimeZone::firstInstantAtOrAfterWallTime(std::int64_t wall) const {
  const std::vector<std::int64_t> instants = instantsOfWallTime(wall);
  if (!instants.empty()) return instants.front();
  if (const std::optional<ZoneChange> change = changeSkipping(wall)) return change->at;
  return wall - at(wall).utcOffset;  // not reached for a zone whose offsets are under a day
}

std::optional<ZoneChange> TimeZone::changeSkipping(std::int64_t wall) const {
  for (const ZoneChange& change :
       changesBetween(wall - wallSearchSeconds, wall + wallSearchSeconds)) {
    // The skipped times run from the old clock's reading at the change up to, but not including,
    // the new one's. A jump from +2 h to +3 h at 01:00 UTC skips 03:00 to 03:59:59; when the clock
    // goes back the range is empty and nothing matches.
    if (change.at + change.before.utcOffset <= wall && wall < change.at + change.after.utcOffset) {
      return change;
    }
  }
  return std::nullopt;
}

}  // namespace quillon::probe
