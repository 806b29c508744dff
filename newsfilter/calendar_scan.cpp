// parseCalendar in a single pass: every '<' of the document is found once, and each tag is
// handed to the events that wait for it.
//
// An event's field is the text between the first opening and the first closing tag of that
// field at or after the event's "<event>". Scanning in document order, the first such tag of a
// kind is simply the next one seen after the event began: so each event waits for each kind
// of tag, and a tag, when it comes, is the answer for every event still waiting for its kind.
// The events waiting for a kind are always the latest ones, so one index per kind says which.
// Events with no tag between them get the same answers for ever, so they wait as one group.
// An event whose tags are all known is built at once; one missing a field (which a later
// event's tag then answers) waits in a short backlog of such groups.
//
// Most events are written the usual way: their fields in order, each opening tag followed by
// its text and its closing tag. So each '<' is first compared with the tag that usually
// comes next, and only told apart from all the others when it is not that one.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "newsfilter/block_search.h"
#include "newsfilter/calendar_event.h"
#include "newsfilter/calendar_fields.h"
#include "newsfilter/cdata.h"
#include "newsfilter/event_list.h"
#include "newsfilter/event_numbers.h"
#include "newsfilter/forward_scan.h"
#include "newsfilter/growable_array.h"
#include "newsfilter/tag_scan.h"

namespace quillon {

namespace {

using tags::fieldCount;
using tags::kindCount;

// Where each kind of tag was first seen since an event began; notFound while not yet.
struct EventTags {
  std::array<std::size_t, kindCount> at;
};

// Where a usual read stopped: the first '<' that was not the tag expected, and how many kinds
// of tag it had read by then, in the usual order.
struct UsualStop {
  std::size_t at = 0;
  std::size_t kindsRead = 0;
};

// Events begun one after the other with no tag between them, and so with the same tags. Their
// records are the list's next ones from `firstRecord` on, made when each event began; the first
// `knownFields` fields of the first record are already set, read the usual way (a group of more
// than one event has none: an event joins the group before only when the event before read no
// tag).
struct EventGroup {
  EventTags tags;
  std::uint32_t events;
  std::uint32_t knownFields;
  std::size_t firstRecord;
};

// Room for records is made ahead for one event per this many bytes, about the density of a
// calendar with short texts; a denser document makes more room as it goes, up to the cap.
constexpr std::size_t bytesPerEventAhead = 100;

// A time text longer than this may run on past later events, so its colon is found by a scan
// shared with them; shorter ones are read where they stand.
constexpr std::size_t shortTimeText = 64;

// A byte at a time: the white space before an hour is short in real texts, and the forward scan
// remembers the answer for every text that begins in a long run of it.
std::size_t firstNonWhiteSpace(std::string_view document, std::size_t from) {
  for (std::size_t at = from; at < document.size(); ++at) {
    if (!isWhiteSpace(document[at])) return at;
  }
  return notFound;
}

// Builds the records from the tags of their events, in document order.
class RecordBuilder {
 public:
  explicit RecordBuilder(std::string_view document)
      : document_(document),
        unwrappers_(unwrappersFor(document, std::make_index_sequence<fieldCount>())),
        plainTimes_(document),
        sectionTimes_(document) {}

  // The record of an event from its tags, in place: the fields from `knownFields` on (those
  // before are set already), then the numbers.
  void buildRest(const EventTags& tags, std::size_t knownFields, CalendarEvent& event) {
    setTexts(event, tags, knownFields, std::make_index_sequence<fieldCount>());
    setNumbers(event);
  }

  // The record of a waiting event, in place, once an event with every tag has come: the tags
  // it lacks are that event's, `tags`. A field it lacks both tags of has that event's text,
  // already unwrapped in `complete`, since no tag of the field came between the two; any other
  // field not yet set is cut from the tags it has and the event's.
  void buildWaiting(const EventTags& own, std::size_t knownFields, const EventTags& tags,
                    const CalendarEvent& complete, CalendarEvent& event) {
    setWaitingTexts(event, own, knownFields, tags, complete,
                    std::make_index_sequence<fieldCount>());
    setNumbers(event);
  }

  // The numbers of a record whose date and time texts are set.
  void setNumbers(CalendarEvent& event) {
    const EventDate date = parseEventDate(event.*calendarTexts[dateField].member);
    const EventTime time = timeOf(event.*calendarTexts[timeField].member);
    event.year = date.year;
    event.month = date.month;
    event.day = date.day;
    event.hour = time.hour;
    event.minute = time.minute;
  }

 private:
  template <std::size_t... field>
  static std::array<CdataUnwrapper, fieldCount> unwrappersFor(std::string_view document,
                                                              std::index_sequence<field...>) {
    return {((void)field, CdataUnwrapper(document))...};
  }

  // Each field's unwrapper sees the texts of its field in document order, as it needs to; the
  // fields an event read the usual way it simply does not see.
  template <std::size_t... field>
  void setTexts(CalendarEvent& event, const EventTags& tags, std::size_t knownFields,
                std::index_sequence<field...>) {
    ((field < knownFields
          ? void()
          : void(event.*calendarTexts[field].member = unwrappers_[field].unwrap(
                     textBetween(tags.at[tags::openKind(field)], tags.at[tags::closeKind(field)],
                                 tags::tagTexts[tags::openKind(field)].size)))),
     ...);
  }

  template <std::size_t... field>
  void setWaitingTexts(CalendarEvent& event, const EventTags& own, std::size_t knownFields,
                       const EventTags& tags, const CalendarEvent& complete,
                       std::index_sequence<field...>) {
    (setWaitingText<field>(event, own, knownFields, tags, complete), ...);
  }

  template <std::size_t field>
  void setWaitingText(CalendarEvent& event, const EventTags& own, std::size_t knownFields,
                      const EventTags& tags, const CalendarEvent& complete) {
    constexpr auto member = calendarTexts[field].member;
    constexpr std::size_t openKind = tags::openKind(field), closeKind = tags::closeKind(field);
    if (field < knownFields) return;
    const std::size_t open = own.at[openKind], close = own.at[closeKind];
    if (open == notFound && close == notFound) {
      event.*member = complete.*member;
      return;
    }
    event.*member = unwrappers_[field].unwrap(
        textBetween(open == notFound ? tags.at[openKind] : open,
                    close == notFound ? tags.at[closeKind] : close, tags::tagTexts[openKind].size));
  }

  // The text after an opening tag at `open` up to a closing tag at `close`, both the first
  // since the event began; a closing tag before the opening one lets the text run to the end.
  std::string_view textBetween(std::size_t open, std::size_t close, std::size_t openSize) const {
    if (open == notFound || close == notFound) return {};
    // Both tags lie inside the document, so the text does too.
    const std::size_t begin = open + openSize;
    const std::size_t end = close >= begin ? close : document_.size();
    return {document_.data() + begin, end - begin};
  }

  EventTime timeOf(std::string_view text) {
    if (text.size() <= shortTimeText) return parseEventTime(text);
    const auto begin = static_cast<std::size_t>(text.data() - document_.data());
    // The time texts of a document begin in order among the sections' contents and among the
    // others, but not across the two: for two events that end their time at different closing
    // tags, the text after one "<time>" may be a section for the first and not for the second,
    // and then the second's begins before the first's. So each kind has scans of its own. A
    // content follows its "<![CDATA[", any other time text its tag's '>'.
    TimeScans& scans = document_[begin - 1] == '[' ? sectionTimes_ : plainTimes_;
    const std::size_t colon = scans.colons.from(begin);
    if (colon == notFound || colon >= begin + text.size()) return {};
    const std::size_t digits = scans.nonSpaces.from(begin);
    const std::int32_t hour =
        digits >= colon ? 0 : decimalValue(document_.substr(digits, colon - digits));
    return clockTime(text, colon - begin, hour);
  }

  std::string_view document_;
  std::array<CdataUnwrapper, fieldCount> unwrappers_;
  // Where a long time text's colon and its first byte other than white space are.
  struct TimeScans {
    explicit TimeScans(std::string_view document) : colons(document), nonSpaces(document) {}
    ForwardScan<blocks::firstFrom<':'>> colons;
    ForwardScan<firstNonWhiteSpace> nonSpaces;
  };
  TimeScans plainTimes_;
  TimeScans sectionTimes_;
};

class CalendarScan {
 public:
  CalendarScan(std::string_view document, EventList& list)
      : document_(document), list_(list), builder_(document) {}

  // False when memory ran short.
  bool run() {
    makeRoom(std::min(document_.size() / bytesPerEventAhead + 1, maxCalendarEvents));
    tags::Brackets brackets(document_);
    // The tag that usually comes next: checked first, so that a calendar written the usual way
    // is read tag after expected tag without telling each tag apart.
    std::size_t expected = tags::eventKind;
    std::size_t at = brackets.next();
    while (at < document_.size() && ok_) {
      const std::size_t kind = tags::tagAt(document_, at, tags::tagTexts[expected])
                                   ? expected
                                   : tags::kindAt(document_, at);
      expected = kind == tags::noKind ? expected : tags::usuallyNext[kind];
      if (kind == tags::eventKind && events_ < maxCalendarEvents) {
        // Events follow one another: each "<event>" after one goes straight to the next read.
        do {
          buildCompleted();
          at = readUsualEvent(brackets);
        } while (events_ < maxCalendarEvents && ok_ && tags::tagAt<eventTag>(document_, at));
        expected = tags::eventKind;
        continue;
      } else if (kind < kindCount) {
        seen(kind, at);
        // Once the cap is reached, the last events can only wait for tags: done when none waits.
        if (events_ == maxCalendarEvents && buildCompleted() && head_ == backlog_.size()) break;
      }
      // Any other '<' is of no tag of ours, such as a CDATA section's.
      at = brackets.next();
    }
    // What is still unseen stays unseen: those fields are empty.
    while (ok_ && head_ < backlog_.size()) buildFirst();
    return ok_;
  }

  // The event just begun, read as events usually are: its fields in table order, each opening
  // tag, text (a CDATA section's "<!" allowed) and closing tag, each text set in its record as
  // it is read. The tags it read are then handed on as the general scan would have: to the
  // events still waiting for them, and its own. Returns the next '<' for the general scan: the
  // first that was not the expected tag.
  [[gnu::always_inline]] std::size_t readUsualEvent(tags::Brackets& brackets) {
    // Its record is made now, so that the fields read the usual way go straight into it: the
    // records are made in the order the events begin, which is document order.
    CalendarEvent* const record = roomFor();
    if (record == nullptr) return document_.size();
    EventTags tags;  // only the kinds read are set, and only those are read
    UsualStop stop;
    const bool usual =
        readUsualTags(brackets, tags, *record, stop, std::make_index_sequence<fieldCount>());
    ++events_;
    if (usual) {
      // An event with all its tags is built at once, on its own, without taking a group.
      // The events still waiting get their answers from its tags, all of them, so they can
      // all be built as well.
      if (head_ < backlog_.size()) completeWaiting(tags, *record);
      builder_.setNumbers(*record);
      lastGroupOpen_ = false;
      // The event's closing tag, which usually follows, plays no part: the '<' after it does.
      const std::size_t next = brackets.next();
      return tags::tagAt<tags::eventCloseTag>(document_, next) ? brackets.next() : next;
    }
    // As the general scan would have: begun, then each tag seen in turn. The event's group is
    // the last one and waits for every kind, so it takes its tags at once; a group before it
    // that still waits for one of these kinds takes the tag as well.
    if (!beginGroup(list_.size() - 1, stop.kindsRead / 2)) return document_.size();
    const WaitingGroups waiting = waitingGroups();
    EventTags& own = waiting.first[waiting.end - 1 - waiting.built].tags;
    for (std::size_t read = 0; read < stop.kindsRead; ++read) {
      const std::size_t kind = tags::usualOrder[read];
      if (waiting_[kind] + 1 < waiting.end) {
        seenBy(waiting, kind, tags.at[kind]);
      } else {
        own.at[kind] = tags.at[kind];
        waiting_[kind] = waiting.end;
      }
    }
    lastGroupOpen_ = lastGroupOpen_ && stop.kindsRead == 0;
    return stop.at;
  }

  template <std::size_t... field>
  [[gnu::always_inline]] bool readUsualTags(tags::Brackets& brackets, EventTags& tags,
                                            CalendarEvent& record, UsualStop& stop,
                                            std::index_sequence<field...>) {
    return (readUsualField<field>(brackets, tags, record, stop) && ...);
  }

  // The field's opening tag, its text, and its closing tag; the text, unwrapped, set in the
  // record. A text holds no '<' here but that of a CDATA section's "<!", and lies between tags
  // read one after the other, so no other text shares its bytes.
  template <std::size_t field>
  [[gnu::always_inline]] bool readUsualField(tags::Brackets& brackets, EventTags& tags,
                                             CalendarEvent& record, UsualStop& stop) {
    constexpr auto member = calendarTexts[field].member;
    const std::size_t open = brackets.next();
    if (!tags::tagAt<openTag<field>>(document_, open)) {
      stop = {open, 2 * field};
      return false;
    }
    tags.at[tags::openKind(field)] = open;
    const std::size_t begin = open + openTag<field>.size;
    std::size_t close = brackets.next();
    if (tags::tagAt<closeTag<field>>(document_, close)) {
      record.*member = {document_.data() + begin, close - begin};
    } else {
      // Not the closing tag: it may still follow the "<!" of a CDATA section, which is no tag.
      const std::size_t section = close;
      if (document_[section + 1] != '!') {  // at the end, a byte of the padding
        stop = {close, 2 * field + 1};
        return false;
      }
      close = brackets.next();
      if (!tags::tagAt<closeTag<field>>(document_, close)) {
        stop = {close, 2 * field + 1};
        return false;
      }
      record.*member = unwrapSectionText(document_, begin, section, close);
    }
    tags.at[tags::closeKind(field)] = close;
    return true;
  }

  // The group of the event just begun, whose record is `record` and whose first `knownFields`
  // fields were read the usual way: the last group when no tag came since that one began (an
  // event that read no tag), else a new one waiting for every kind of tag.
  bool beginGroup(std::size_t record, std::size_t knownFields) {
    if (lastGroupOpen_) {
      ++backlog_.data()[backlog_.size() - 1].events;
      return true;
    }
    EventGroup group;
    group.tags.at.fill(notFound);
    group.events = 1;
    group.knownFields = static_cast<std::uint32_t>(knownFields);
    group.firstRecord = record;
    ok_ = ok_ && backlog_.push(group);
    lastGroupOpen_ = true;
    return ok_;
  }

  // Groups begun so far, counted from the start of the document.
  std::size_t groups() const { return builtGroups_ + (backlog_.size() - head_); }

  // A tag of `kind` at `at`: the answer for every group still waiting for that kind.
  void seen(std::size_t kind, std::size_t at) {
    seenBy(waitingGroups(), kind, at);
    lastGroupOpen_ = false;  // an event begun from now on has not the same tags as the last
  }

  // The groups not yet built, read once for the tags handed to them: the stores into the groups
  // could otherwise be taken to change the counts.
  struct WaitingGroups {
    EventGroup* first;  // the group numbered `built`
    std::size_t built;
    std::size_t end;  // the number of groups begun
  };
  WaitingGroups waitingGroups() { return {backlog_.data() + head_, builtGroups_, groups()}; }

  void seenBy(const WaitingGroups& waiting, std::size_t kind, std::size_t at) {
    for (std::size_t group = waiting_[kind]; group < waiting.end; ++group) {
      waiting.first[group - waiting.built].tags.at[kind] = at;
    }
    waiting_[kind] = waiting.end;
  }

  // Every group still waiting takes the tags it lacks from an event that has them all, whose
  // tags are `tags` and whose record `complete` has its texts, so all of them are built, in
  // order, and none waits any more.
  [[gnu::noinline]] void completeWaiting(const EventTags& tags, const CalendarEvent& complete) {
    for (std::size_t group = head_; group < backlog_.size(); ++group) {
      const EventGroup& waiting = backlog_[group];
      CalendarEvent* const records = list_.unsetRecords(waiting.firstRecord);
      builder_.buildWaiting(waiting.tags, waiting.knownFields, tags, complete, records[0]);
      for (std::size_t event = 1; event < waiting.events; ++event) records[event] = records[0];
    }
    builtGroups_ += backlog_.size() - head_;
    backlog_.truncate(0);
    head_ = 0;
    lastGroupOpen_ = false;
    waiting_.fill(builtGroups_);
  }

  // Builds, in order, the groups that wait for no tag any more; whether it built all it could.
  bool buildCompleted() {
    if (head_ == backlog_.size()) return ok_;  // none waits
    std::size_t firstWaiting = groups();
    for (const std::size_t group : waiting_) firstWaiting = std::min(firstWaiting, group);
    while (ok_ && builtGroups_ < firstWaiting) buildFirst();
    return ok_;
  }

  // The records of the first waiting group's events, the same for each.
  void buildFirst() {
    const EventGroup& group = backlog_[head_];
    CalendarEvent* const records = list_.unsetRecords(group.firstRecord);
    builder_.buildRest(group.tags, group.knownFields, records[0]);
    for (std::size_t event = 1; event < group.events; ++event) records[event] = records[0];
    ++builtGroups_;
    if (++head_ == backlog_.size()) {
      backlog_.truncate(0);
      head_ = 0;
      lastGroupOpen_ = false;
    } else if (head_ >= 64 && 2 * head_ >= backlog_.size()) {
      // The built groups make up half the backlog: moving the rest costs no more than they did.
      backlog_.eraseFirst(head_);
      head_ = 0;
    }
  }

  // The next record of the list, to be built in place; null when memory ran short.
  CalendarEvent* roomFor() {
    if (roomLeft_ == 0) makeRoom(std::min(list_.size() / 2 + 1, maxCalendarEvents - list_.size()));
    CalendarEvent* slot = ok_ ? list_.appendUnset() : nullptr;
    ok_ = slot != nullptr;
    --roomLeft_;
    return slot;
  }

  // Room for `count` more records, so that appending never grows the list by doubling.
  void makeRoom(std::size_t count) {
    ok_ = ok_ && list_.reserveMore(count);
    roomLeft_ = ok_ ? count : 0;
  }

  std::string_view document_;
  EventList& list_;
  RecordBuilder builder_;
  bool ok_ = true;
  std::size_t events_ = 0;       // events begun
  std::size_t builtGroups_ = 0;  // groups built, the first ones
  std::size_t roomLeft_ = 0;     // records the list takes before it must grow
  // The groups begun and not yet built, from head_ on, and whether no tag came since the last
  // one began.
  GrowableArray<EventGroup> backlog_;
  std::size_t head_ = 0;
  bool lastGroupOpen_ = false;
  // For each kind of tag, the first group still waiting for it.
  std::array<std::size_t, kindCount> waiting_{};
};

}  // namespace

bool parseCalendar(CalendarText text, EventList& list) noexcept {
  const std::size_t before = list.size();
  const std::optional<std::string_view> kept = list.keepDocument(std::move(text));
  if (!kept) return false;
  CalendarScan scan(*kept, list);
  if (scan.run()) return true;
  list.truncate(before);
  list.forgetLastDocument();
  return false;
}

}  // namespace quillon
