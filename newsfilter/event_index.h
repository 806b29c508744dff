#pragma once
// The records of a list ordered by when they lie, so that a query reads only the records whose
// minute can lie in its window: a binary search, then the run of records inside the window.
//
// Records on valid dates are ordered by their minute on the line of days; the others (short
// or impossible dates) by date, then minute of the day, since they meet only moments of their own
// date (news_query.h has both rules). Built once per refresh; nothing here throws.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "newsfilter/calendar_event.h"
#include "newsfilter/growable_array.h"
#include "newsfilter/time_point.h"

namespace quillon {

class EventIndex {
 public:
  EventIndex() = default;
  EventIndex(const EventIndex&) = delete;
  EventIndex& operator=(const EventIndex&) = delete;
  // The moved-from index holds nothing.
  EventIndex(EventIndex&& other) noexcept { *this = std::move(other); }
  EventIndex& operator=(EventIndex&& other) noexcept {
    if (this != &other) {
      datedMinutes_ = std::move(other.datedMinutes_);
      datedRecords_ = std::move(other.datedRecords_);
      datedImpacts_ = std::move(other.datedImpacts_);
      undated_ = std::move(other.undated_);
      count_ = std::exchange(other.count_, 0);
      built_ = std::exchange(other.built_, false);
    }
    return *this;
  }

  // Orders the `count` records from `records`; false when memory is short, the index then
  // holding nothing.
  bool build(const CalendarEvent* records, std::size_t count) noexcept;
  void clear() noexcept;

  // Built for exactly `count` records: the list as it stands, when that is its size.
  bool covers(std::size_t count) const noexcept { return built_ && count_ == count; }

  // Calls `visit(record, impact)`, with the record's place in the list and the class of its
  // impact, for each record that passes the date test for `moment` and whose minute lies in
  // `range`, until a call returns true. Whether one did.
  template <class Visit>
  bool anyInRange(const TimePoint& moment, const MinuteRange& range, Visit visit) const noexcept;

 private:
  struct UndatedEntry {
    std::int32_t year, month, day;
    std::uint32_t record;
    std::int64_t minute;  // of its day
    ImpactClass impact;
  };

  template <class Visit>
  bool anyDated(const MinuteRange& range, Visit& visit) const noexcept;
  template <class Visit>
  bool anyUndated(const TimePoint& moment, const MinuteRange& range, Visit& visit) const noexcept;

  // Records on valid dates: their minutes in ascending order, and beside each its record and
  // the class of its impact.
  GrowableArray<std::int64_t> datedMinutes_;
  GrowableArray<std::uint32_t> datedRecords_;
  GrowableArray<ImpactClass> datedImpacts_;
  GrowableArray<UndatedEntry> undated_;  // by date, then minute
  std::size_t count_ = 0;
  bool built_ = false;
};

template <class Visit>
bool EventIndex::anyInRange(const TimePoint& moment, const MinuteRange& range,
                            Visit visit) const noexcept {
  if (range.empty()) return false;
  return moment.validDate ? anyDated(range, visit) : anyUndated(moment, range, visit);
}

template <class Visit>
bool EventIndex::anyDated(const MinuteRange& range, Visit& visit) const noexcept {
  const std::int64_t* const minutes = datedMinutes_.begin();
  const std::int64_t* const end = datedMinutes_.end();
  for (const std::int64_t* at = std::lower_bound(minutes, end, range.first);
       at != end && *at <= range.last; ++at) {
    const auto entry = static_cast<std::size_t>(at - minutes);
    if (visit(datedRecords_[entry], datedImpacts_[entry])) return true;
  }
  return false;
}

template <class Visit>
bool EventIndex::anyUndated(const TimePoint& moment, const MinuteRange& range,
                            Visit& visit) const noexcept {
  const auto before = [](const UndatedEntry& entry, const TimePoint& key) {
    if (entry.year != key.year) return entry.year < key.year;
    if (entry.month != key.month) return entry.month < key.month;
    if (entry.day != key.day) return entry.day < key.day;
    return entry.minute < key.minute;
  };
  TimePoint first = moment;
  first.minute = range.first;
  for (const UndatedEntry* at = std::lower_bound(undated_.begin(), undated_.end(), first, before);
       at != undated_.end() && at->year == moment.year && at->month == moment.month &&
       at->day == moment.day && at->minute <= range.last;
       ++at) {
    if (visit(at->record, at->impact)) return true;
  }
  return false;
}

}  // namespace quillon
