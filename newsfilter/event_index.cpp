/*
 * Sorts the positions of a list's records by time, so that a query can binary-search them. A build
 * empties the index, counts the valid dates, reserves storage, then fills and sorts. built_ is set
 * last, so covers() stays false after a build that failed.
 */
#include "newsfilter/event_index.h"

#include <limits>

#include "newsfilter/news_query.h"

namespace quillon {

namespace {

struct DatedEntry {
  std::int64_t minute;
  std::uint32_t record;
  ImpactClass impact;
};

}  // namespace

void EventIndex::clear() noexcept {
  datedMinutes_.clear();
  datedRecords_.clear();
  datedImpacts_.clear();
  undated_.clear();
  count_ = 0;
  built_ = false;
}

bool EventIndex::build(const CalendarEvent* records, std::size_t count) noexcept {
  clear();
  // Positions are kept in 32 bits, so a list with more records than that can number is refused.
  if (count > std::numeric_limits<std::uint32_t>::max()) return false;
  std::size_t dated = 0;
  for (std::size_t at = 0; at < count; ++at) {
    if (isValidDate(records[at].year, records[at].month, records[at].day)) ++dated;
  }
  // The pairs are sorted together, then kept as two arrays: the search reads only minutes.
  GrowableArray<DatedEntry> byMinute;
  // All room is taken before the first push, because the results of the pushes below are not
  // looked at.
  if (!byMinute.reserve(dated) || !undated_.reserve(count - dated) ||
      !datedMinutes_.reserve(dated) || !datedRecords_.reserve(dated) ||
      !datedImpacts_.reserve(dated)) {
    clear();
    return false;
  }
  for (std::size_t at = 0; at < count; ++at) {
    const TimePoint point = timePointOf(records[at]);
    const auto record = static_cast<std::uint32_t>(at);
    const ImpactClass impact = impactClassOf(records[at].impact);
    if (point.validDate) {
      byMinute.push({point.minute, record, impact});
    } else {
      undated_.push({point.year, point.month, point.day, record, point.minute, impact});
    }
  }
  // Equal minutes fall back to the list position, since std::sort alone does not keep the order of
  // ties.
  std::sort(byMinute.data(), byMinute.data() + byMinute.size(),
            [](const DatedEntry& a, const DatedEntry& b) {
              return a.minute != b.minute ? a.minute < b.minute : a.record < b.record;
            });
  // anyUndated searches by year, month, day and minute, so this order must agree with its
  // comparison.
  std::sort(undated_.data(), undated_.data() + undated_.size(),
            [](const UndatedEntry& a, const UndatedEntry& b) {
              if (a.year != b.year) return a.year < b.year;
              if (a.month != b.month) return a.month < b.month;
              if (a.day != b.day) return a.day < b.day;
              return a.minute != b.minute ? a.minute < b.minute : a.record < b.record;
            });
  // The three arrays are filled in step: one position in each belongs to the same record.
  for (const DatedEntry& entry : byMinute) {
    datedMinutes_.push(entry.minute);
    datedRecords_.push(entry.record);
    datedImpacts_.push(entry.impact);
  }
  count_ = count;
  built_ = true;
  return true;
}

}  // namespace quillon
