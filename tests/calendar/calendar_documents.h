#pragma once
// Small weekly documents for the engine's tests, in the feed's shape: a declaration, a root
// element holding the events, each event its fields in the usual order.
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "calendar/checked_document.h"
#include "calendar/civil_time.h"
#include "calendar/time_zone.h"
#include "calendar/week.h"

namespace quillon::calendar::testing {

// One event with all its fields; `date` as the feed writes it ("03-14-2027").
inline std::string eventXml(std::string_view title, std::string_view date,
                            std::string_view time = "8:30am") {
  return "<event><title>" + std::string(title) + "</title><country>USD</country><date>" +
         std::string(date) + "</date><time>" + std::string(time) +
         "</time><impact>High</impact><forecast>1.0%</forecast><previous>0.9%</previous></event>";
}

// The elements joined by a new line inside the feed's root element.
inline std::string weekXml(std::initializer_list<std::string> elements) {
  std::string text = "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<weeklyevents>\n";
  for (const std::string& element : elements) text += element + "\n";
  return text + "</weeklyevents>\n";
}

// "2027-03-14" as a day; the tests write only real dates.
inline Day day(std::string_view name) {
  const std::optional<Day> found = dayFromName(name);
  if (!found) throw std::invalid_argument("not a date: " + std::string(name));
  return *found;
}

// The feed's way of writing a day: "03-14-2027".
inline std::string feedDate(std::string_view name) { return feedDayText(day(name)); }

// A document checked as one to keep; the test fails loudly when it is not.
inline CheckedCalendar kept(std::string text) {
  CheckedCalendar calendar = checkCalendar(std::move(text));
  if (!calendar.keep) throw std::invalid_argument("a fixture not kept: " + calendar.reason());
  return calendar;
}

inline TimeZone zone(std::string_view name) {
  std::string error;
  std::optional<TimeZone> loaded = TimeZone::load(name, error);
  if (!loaded) throw std::invalid_argument(error);
  return std::move(*loaded);
}

// The titles the library reads from a document, in order, joined by ",".
inline std::string titlesOf(const std::string& text) {
  const CheckedCalendar calendar = checkCalendar(text);
  std::string titles;
  for (const CheckedEvent& event : calendar.checked) {
    if (!titles.empty()) titles += ",";
    titles += std::string(event.record->title);
  }
  return titles;
}

}  // namespace quillon::calendar::testing
