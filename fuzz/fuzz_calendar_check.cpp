// The input bytes are a calendar document as the relay receives one, judged and converted by the
// probe's check and publish logic. A verdict is one line, and a reason comes exactly with a
// refusal. A kept document lists one whole element per record, and each date and time place
// holds the text the library read; the document cut anywhere inside its last event, or right
// after it, is refused. Its events without zones are its own bytes; moved from New York's clock
// to a server's seven hours ahead, the result is kept again with as many records, and every
// clock time lies seven hours later (eight from an hour New York skips), as a clock time again.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "calendar/checked_document.h"
#include "calendar/civil_time.h"
#include "calendar/conversion.h"
#include "calendar/time_zone.h"
#include "fuzz/fuzz_checks.h"

namespace {

using quillon::fuzz::check;
namespace calendar = quillon::calendar;

calendar::TimeZone loaded(const char* name) {
  std::string error;
  std::optional<calendar::TimeZone> zone = calendar::TimeZone::load(name, error);
  check(zone.has_value(), "the zone database holds America/New_York");
  return std::move(*zone);
}

const calendar::TimeZone& zone(const char* name) {
  static const calendar::TimeZone newYork = loaded("America/New_York");
  static const calendar::TimeZone server = loaded("America/New_York+07:00");
  return std::string_view(name) == "server" ? server : newYork;
}

std::string_view placed(std::string_view text, const calendar::TextPlace& place) {
  return text.substr(place.begin, place.end - place.begin);
}

std::int64_t wallMinutes(const quillon::CalendarEvent& record) {
  return calendar::daysFromCivil({record.year, record.month, record.day}) *
             calendar::minutesPerDay +
         record.hour * 60 + record.minute;
}

void checkKept(const calendar::CheckedCalendar& calendar) {
  const std::string_view text = calendar.text;
  check(calendar.shape.has_value(), "a kept document has a shape");
  check(calendar.shape->events.size() == calendar.checked.size(), "one element per record");
  std::size_t previousEnd = 0;
  for (const calendar::CheckedEvent& event : calendar.checked) {
    check(event.element.has_value(), "a kept record has its element");
    const calendar::EventElement& element = *event.element;
    check(element.begin >= previousEnd && element.end > element.begin, "elements in order");
    check(text.substr(element.begin, 7) == "<event>", "an element opens with <event>");
    check(text.substr(element.end - 8, 8) == "</event>", "an element closes with </event>");
    previousEnd = element.end;
    if (event.date) check(placed(text, *event.date) == event.record->date, "the date's place");
    if (event.time) check(placed(text, *event.time) == event.record->time, "the time's place");
    check(!event.clockTime || event.dated, "a clock time has a real date");
  }
  const calendar::EventElement& last = calendar.shape->events.back();
  for (const std::size_t cut : {last.begin + 7, (last.begin + 7 + last.end) / 2, last.end}) {
    check(!calendar::checkCalendar(std::string(text.substr(0, cut))).keep,
          "a cut document is refused");
  }
}

void checkConversion(const calendar::CheckedCalendar& calendar) {
  const std::string_view text = calendar.text;
  const calendar::DocumentShape& shape = *calendar.shape;
  std::optional<calendar::CalendarFailure> failure;
  const auto plain = calendar::convertEvents(calendar, std::nullopt, failure);
  check(plain.has_value(), "events without zones are always given");
  const std::size_t first = shape.events.front().begin, end = shape.events.back().end;
  check(plain->bytes == text.substr(first, end - first), "without zones, byte for byte");

  const auto moved = calendar::convertEvents(
      calendar, calendar::ConversionZones{zone("newYork"), zone("server")}, failure);
  if (!moved) {
    check(failure && failure->message().find('\n') == std::string::npos, "a refusal has one line");
    return;
  }
  const calendar::CheckedCalendar again = calendar::checkCalendar(
      std::string(text.substr(0, first)) + moved->bytes + std::string(text.substr(end)));
  check(again.keep, "the moved document is kept");
  check(again.checked.size() == calendar.checked.size(), "as many records");
  for (std::size_t index = 0; index < calendar.checked.size(); ++index) {
    if (!calendar.checked[index].clockTime) continue;
    const calendar::CheckedEvent& after = again.checked[index];
    check(after.clockTime.has_value(), "a clock time stays a clock time");
    const std::int64_t shift =
        wallMinutes(*after.record) - wallMinutes(*calendar.checked[index].record);
    check(shift == 420 || shift == 480, "seven hours later, eight from a skipped hour");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const calendar::CheckedCalendar calendar =
      calendar::checkCalendar(std::string(reinterpret_cast<const char*>(data), size));
  check(calendar.reason().find('\n') == std::string::npos, "a reason is one line");
  check(calendar.keep == calendar.reason().empty(), "a reason exactly when refused");
  if (!calendar.keep) return 0;
  checkKept(calendar);
  checkConversion(calendar);
  return 0;
}
