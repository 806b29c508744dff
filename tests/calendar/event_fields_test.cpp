// Every event read from inside its own element: a field an event lacks is written empty, and
// an event whose field runs over its element's end is refused, so that joining weeks or
// cutting them apart never changes what an event reads.
#include "calendar/event_fields.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/limits.h"
#include "calendar/week_documents.h"
#include "newsfilter/calendar_fields.h"
#include "tests/calendar/calendar_documents.h"

namespace quillon::calendar {
namespace {

using testing::eventXml;
using testing::weekXml;

// What an event reads from a document of its element alone.
std::vector<std::string> fieldsAlone(std::string_view element) {
  // The element gets a root of its own and no neighbours, so whatever is read must come from
  // inside it.
  const CheckedCalendar alone = checkCalendar("<w>" + std::string(element) + "</w>");
  std::vector<std::string> fields;
  for (const CalendarTextField& field : calendarTexts) {
    // If the document does not hold exactly one event, each field becomes "?". The comparison then
    // fails with a readable difference, and checked[0] is not touched when there is no event.
    fields.emplace_back(alone.events.size() == 1 ? alone.checked[0].record->*field.member : "?");
  }
  return fields;
}

// Lists the fields in the table's order, as fieldsAlone does, so the two results can be compared
// position by position.
std::vector<std::string> fieldsRead(const CheckedEvent& event) {
  std::vector<std::string> fields;
  for (const CalendarTextField& field : calendarTexts) {
    fields.emplace_back(event.record->*field.member);
  }
  return fields;
}

// Every event of a document reads what its element alone would.
void expectEveryFieldOwn(const CheckedCalendar& calendar) {
  // A fatal assertion in a helper ends only the helper, not the test that called it.
  ASSERT_TRUE(calendar.keep) << calendar.reason();
  for (std::size_t index = 0; index < calendar.checked.size(); ++index) {
    EXPECT_EQ(fieldsRead(calendar.checked[index]), fieldsAlone(elementOf(calendar, index)))
        << "event " << index + 1 << " of\n"
        << calendar.text;
  }
}

// Removes the first occurrence only. A part that is absent throws, so a mistyped case stops the
// test instead of running on with unchanged text.
std::string without(std::string text, std::string_view part) {
  const std::size_t at = text.find(part);
  if (at == std::string::npos) throw std::invalid_argument("no " + std::string(part));
  return text.erase(at, part.size());
}

// The two neighbours and the event between them differ in title, date and time, so a value that
// leaks in from a neighbour is noticed.
const std::string before = eventXml("before", "03-15-2027", "9:00am");
const std::string after = eventXml("after", "03-17-2027", "10:00am");
const std::string full = eventXml("t", "03-16-2027");

// One element and what must become of it: kept as it stands, completed with its lacking fields, or
// refused. The field's name is read only for a refusal and is null otherwise.
struct FieldCase {
  const char* what;
  std::string element;
  enum { own, rewritten, refused } outcome;
  const char* field = nullptr;  // the refused field
};

// A field with neither tag, or with a self-closed one, is lacking and gets written empty. A field
// with only one of its tags, or with them in the wrong order, is refused. A tag inside another
// field's CDATA section does no harm. The cases that insert text take the position from the full
// event, which is still right after the removal because nothing before it has moved.
TEST(EventFieldsTest, ALackingFieldIsWrittenEmptyAndOneOverTheEndIsRefused) {
  const FieldCase cases[] = {
      {"every field", full, FieldCase::own},
      {"fields in another order",
       "<event><previous>1</previous><date>03-16-2027</date><title>t</title><time>1:00pm</time>"
       "<country>EUR</country><forecast>2</forecast><impact>Low</impact></event>",
       FieldCase::own},
      {"a tag inside another field's section",
       without(full, "1.0%").insert(full.find("1.0%"), "<![CDATA[<previous>]]>"), FieldCase::own},
      {"no forecast", without(full, "<forecast>1.0%</forecast>"), FieldCase::rewritten},
      {"no date", without(full, "<date>03-16-2027</date>"), FieldCase::rewritten},
      {"no date and no time",
       without(without(full, "<date>03-16-2027</date>"), "<time>8:30am</time>"),
       FieldCase::rewritten},
      {"a self-closed forecast",
       without(full, "<forecast>1.0%</forecast>").insert(full.find("<forecast>"), "<forecast />"),
       FieldCase::rewritten},
      {"only an empty event", "<event></event>", FieldCase::rewritten},
      {"no closing previous", without(full, "</previous>"), FieldCase::refused, "previous"},
      {"no opening title", without(full, "<title>"), FieldCase::refused, "title"},
      {"the closing tag first",
       "<event><title>t</title><country>USD</country><date>03-16-2027</date><time>8:30am</time>"
       "<impact>High</impact></forecast>1<forecast><previous></previous></event>",
       FieldCase::refused, "forecast"},
  };
  for (const FieldCase& c : cases) {
    // Between two events, an unclosed field could run on into the next one. In last place there is
    // none to run into. The outcome must be the same in both places.
    for (const bool last : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (last ? ", last" : ", between two"));
      const std::string text =
          last ? weekXml({before, after, c.element}) : weekXml({before, c.element, after});
      const CheckedCalendar calendar = testing::kept(text);
      const SelfContainedFields fields = selfContainedFields(calendar);
      // Works on a second reading of the text, because the calendar above is still needed for the
      // position of the event. selfContainedFields only reports what should happen, while
      // withOwnFields returns the calendar that results.
      const CheckedCalendar own = withOwnFields(checkCalendar(text));
      switch (c.outcome) {
        case FieldCase::own:
          EXPECT_FALSE(fields.rewritten);
          EXPECT_FALSE(fields.failure);
          // Byte for byte the text that was given.
          EXPECT_EQ(own.text, text);
          expectEveryFieldOwn(own);
          break;
        case FieldCase::rewritten:
          ASSERT_TRUE(fields.rewritten);
          EXPECT_FALSE(fields.failure);
          // The text put to use must be the very one that was reported.
          EXPECT_EQ(own.text, *fields.rewritten);
          expectEveryFieldOwn(own);
          // Nothing but the lacking fields is added.
          EXPECT_FALSE(selfContainedFields(own).rewritten);
          EXPECT_EQ(own.checked.size(), 3u);
          break;
        case FieldCase::refused:
          EXPECT_FALSE(fields.rewritten);
          ASSERT_TRUE(fields.failure);
          EXPECT_EQ(fields.failure->kind, CalendarFailureKind::fieldOutsideElement);
          // Events are counted from 1 in the failure but from 0 in the shape, hence 3 here and
          // index 2 for the byte below.
          EXPECT_EQ(fields.failure->event(), last ? 3u : 2u);
          EXPECT_EQ(fields.failure->details.text, c.field);
          EXPECT_EQ(fields.failure->byte(), calendar.shape->events[last ? 2 : 1].begin);
          EXPECT_FALSE(own.keep);
          ASSERT_TRUE(own.failure);
          EXPECT_EQ(own.failure->kind, CalendarFailureKind::fieldOutsideElement);
          break;
      }
    }
  }
}

// Each field's tags taken away or moved, one at a time, in an event between two others: the
// document kept is one whose every event reads what its element alone would, and a refusal
// names a field whose tags do not stand in order inside the element.
TEST(EventFieldsTest, NoEventKeptReadsAFieldFromOutsideItsElement) {
  for (const CalendarTextField& field : calendarTexts) {
    const std::string open = std::string(tagFor(field.name, false).view());
    const std::string close = std::string(tagFor(field.name, true).view());
    // The span from the opening tag through the end of the closing tag, so that whole is the
    // complete field.
    const std::size_t from = full.find(open), to = full.find(close) + close.size();
    const std::string whole = full.substr(from, to - from);
    // The moves rely on the lengths of the event's tags. "</event>" has 8 bytes, so the insertion
    // at the shortened length minus 8 lands just before it, and "<event>" has 7, so 7 is the place
    // right after it. Removing both tags leaves the field's text bare in the element, which makes
    // the field lacking rather than broken.
    const std::vector<std::string> variants = {
        without(full, open),
        without(full, close),
        without(full, whole),
        without(full, whole).insert(full.size() - whole.size() - 8, whole),  // moved to the end
        without(full, whole).insert(7, whole),                               // moved first
        without(without(full, open), close),
        std::string(full).insert(from, close),  // a closing tag before the opening one
    };
    for (const std::string& element : variants) {
      SCOPED_TRACE(element);
      const std::string text = weekXml({before, element, after});
      // The library itself keeps each of these documents, so a refusal below comes from the check
      // of the fields and not from a malformed file.
      ASSERT_TRUE(checkCalendar(text).keep);
      const CheckedCalendar own = withOwnFields(checkCalendar(text));
      // Either outcome is allowed, as long as it is justified: a kept document must have
      // self-contained events, and a refusal must name a field that is really broken.
      if (own.keep) {
        expectEveryFieldOwn(own);
        continue;
      }
      ASSERT_TRUE(own.failure);
      ASSERT_EQ(own.failure->kind, CalendarFailureKind::fieldOutsideElement);
      // The name comes from the failure and not from the loop, so the check is made on the field
      // that was actually blamed.
      const std::string named = own.failure->details.text;
      const std::string namedOpen = std::string(tagFor(named, false).view());
      const std::string namedClose = std::string(tagFor(named, true).view());
      const std::size_t o = element.find(namedOpen), c = element.find(namedClose);
      // The field would be in order if both tags were found and the closing one came later. The
      // tests for npos are needed because npos is the largest value: a missing closing tag would
      // otherwise count as lying after the opening one.
      EXPECT_FALSE(o != std::string::npos && c != std::string::npos && c > o) << named;
    }
  }
}

// Two events lack different fields, so each must get its own. The comment between them and the
// line feeds around them must come through unchanged, as the text is extended only at those two
// places.
TEST(EventFieldsTest, LackingFieldsAreWrittenBeforeEachEventsClosingTag) {
  const std::string noForecast = without(full, "<forecast>1.0%</forecast>");
  const std::string noDate = without(before, "<date>03-15-2027</date>");
  const std::string text = "<w>\n" + noDate + "<!-- x -->" + noForecast + "\n</w>";
  const CheckedCalendar own = withOwnFields(testing::kept(text));
  ASSERT_TRUE(own.keep) << own.reason();
  EXPECT_EQ(own.text, "<w>\n" + without(noDate, "</event>") + "<date></date></event><!-- x -->" +
                          without(noForecast, "</event>") + "<forecast></forecast></event>\n</w>");
}

TEST(EventFieldsTest, ADocumentNotKeptOrMadeTooLargeIsNotKept) {
  // The root is never closed. The document's first failure must be passed on as it is, with no
  // attempt to complete the fields.
  const CheckedCalendar cut = withOwnFields(checkCalendar("<w>" + full));
  EXPECT_FALSE(cut.keep);
  EXPECT_EQ(cut.failure->kind, CalendarFailureKind::rootNotClosed);

  // Within the limit as written, over it once the lacking forecast is written.
  const std::string lacking = without(full, "<forecast>1.0%</forecast>");
  // The same document with an empty comment. Its length tells how many dots the comment needs for
  // the text to come out at exactly maxCalendarBytes.
  const std::string frame = "<w><!--" + std::string("-->") + lacking + "</w>";
  const std::string text =
      "<w><!--" + std::string(maxCalendarBytes - frame.size(), '.') + "-->" + lacking + "</w>";
  ASSERT_EQ(text.size(), maxCalendarBytes);
  // Adding "<forecast></forecast>" takes 21 bytes, so a document that was exactly at the limit
  // goes over it.
  const CheckedCalendar own = withOwnFields(testing::kept(text));
  EXPECT_FALSE(own.keep);
  EXPECT_EQ(own.failure->kind, CalendarFailureKind::documentTooLarge);
}

}  // namespace
}  // namespace quillon::calendar
