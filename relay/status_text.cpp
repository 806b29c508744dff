/*
 * Turns the relay's JSON facts into English for the terminal report, the status page and the
 * picture's caption. factLines gathers labelled lines from one helper per subject, and
 * statusReport puts the relay's presence above them. The helpers lean on given() to tell whether a
 * fact is worth a phrase and on shown() to print it, so absent facts mostly shorten a sentence or
 * switch its wording. servingText is shared by the reports, the refresh answer and the page, which
 * keeps their account of what terminals get the same.
 */
#include "relay/status_text.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <utility>

namespace quillon::relay {

namespace {

// Whether a fact is there: not null, false, zero, an empty text or an empty list or object.
bool given(const JsonValue& value) {
  if (value.isNull()) return false;
  if (const auto flag = value.boolean()) return *flag;
  // Zero counts as not given, so a caller that wants to print a zero has to supply it itself, as
  // archiveText does for the weeks served.
  if (const auto number = value.number()) return *number != 0;
  if (const std::string* text = value.string()) return !text->empty();
  if (const JsonValue::Array* items = value.items()) return !items->empty();
  if (const JsonValue::Object* members = value.members()) return !members->empty();
  return false;
}

// A value as it reads within a sentence: a text as it stands, a count without a fraction.
std::string shown(const JsonValue& value) {
  if (const std::string* text = value.string()) return *text;
  if (const auto whole = value.integer()) return std::to_string(*whole);
  if (const auto number = value.number()) {
    char digits[32];
    const auto written = std::to_chars(digits, digits + sizeof digits, *number);
    // to_chars writes no closing NUL, so the text's end comes from the returned pointer. It writes
    // the shortest form that reads back as the same number, such as 2.5, which fits well within 32
    // characters.
    return std::string(digits, written.ptr);
  }
  if (const auto flag = value.boolean()) return *flag ? "true" : "false";
  if (value.isNull()) return "none";
  return value.dump();
}

std::string plural(const JsonValue& count, std::string_view word) {
  std::string text = shown(count) + " " + std::string(word);
  // Anything but the whole number 1 takes the plural: "0 weeks", "1 week", "2 weeks".
  if (count.integer() != 1) text += "s";
  return text;
}

// The members of an object sorted by name, for texts that list them.
std::vector<std::pair<std::string, std::string>> sortedMembers(const JsonValue& object) {
  std::vector<std::pair<std::string, std::string>> sorted;
  if (const JsonValue::Object* members = object.members()) {
    for (const auto& [name, value] : *members) sorted.emplace_back(name, shown(value));
  }
  // Sorting makes the text the same whatever order the object keeps its members in.
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

bool isDigits(std::string_view text) {
  // all_of is true for an empty range, so emptiness is ruled out first.
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "2026-03-30T12:00:00Z" (or with seconds left out, a fraction, "+00:00") as its date and its
// clock to the second; nothing for any other text, such as an instant of another offset.
std::optional<std::string> utcReading(std::string_view iso) {
  // Sixteen characters are the date, a separator and hours with minutes. The fixed positions read
  // below rely on this length. Only the shape is checked, so a month of 13 would pass.
  if (iso.size() < 16 || (iso[10] != 'T' && iso[10] != ' ')) return std::nullopt;
  const std::string_view date = iso.substr(0, 10), clock = iso.substr(11, 5);
  if (!isDigits(date.substr(0, 4)) || date[4] != '-' || !isDigits(date.substr(5, 2)) ||
      date[7] != '-' || !isDigits(date.substr(8, 2)) || !isDigits(clock.substr(0, 2)) ||
      clock[2] != ':' || !isDigits(clock.substr(3, 2))) {
    return std::nullopt;
  }
  // For "2026-03-30T12:00:05.250Z" the rest is ":05.250Z": the seconds become 05, the fraction is
  // cut off without rounding, and "Z" is left for the offset check. The result is "2026-03-30
  // 12:00:05".
  std::string_view rest = iso.substr(16);
  std::string seconds = "00";
  if (!rest.empty() && rest[0] == ':') {
    if (rest.size() < 3 || !isDigits(rest.substr(1, 2))) return std::nullopt;
    seconds = std::string(rest.substr(1, 2));
    rest.remove_prefix(3);
    if (!rest.empty() && rest[0] == '.') {
      std::size_t end = 1;
      while (end < rest.size() && rest[end] >= '0' && rest[end] <= '9') ++end;
      // A point with no digit after it is refused.
      if (end == 1) return std::nullopt;
      rest.remove_prefix(end);
    }
  }
  // An instant with no offset at all is taken as UTC. One with "+02:00" gives nothing, and
  // whenText then shows it as it was written instead of labelling it UTC.
  if (!rest.empty() && rest != "Z" && rest != "+00:00" && rest != "-00:00") return std::nullopt;
  return std::string(date) + " " + std::string(clock) + ":" + seconds;
}

std::string offlineFeed() { return "none: offline, serving the archive (no out-of-date rule)"; }

void addFeedLines(std::vector<FactLine>& lines, const JsonValue& feed) {
  // A feed that is not an object stands for an offline relay, and the one line replaces all the
  // fetch lines.
  if (!feed.isObject()) {
    lines.push_back({"feed", offlineFeed()});
    return;
  }
  lines.push_back({"feed", shown(feed["url"])});
  const JsonValue& good = feed["lastGoodFetch"];
  lines.push_back({"last good fetch", given(good) ? whenText(good["at"]) + ", the week of " +
                                                        shown(good["week"]) + ", " +
                                                        shown(good["events"]) + " events"
                                                  : "none yet"});
  const JsonValue& failure = feed["lastFailure"];
  lines.push_back({"last failure", given(failure)
                                       ? whenText(failure["at"]) + ": " + shown(failure["reason"])
                                       : "none"});
  // A refused answer is no failure of the fetch: the copy already served stays.
  const JsonValue& refused = feed["lastRefused"];
  if (given(refused)) {
    lines.push_back(
        {"last refused answer", whenText(refused["at"]) + ": " + shown(refused["reason"]) +
                                    (given(refused["first"]) && given(refused["last"])
                                         ? " (its events from " + shown(refused["first"]) + " to " +
                                               shown(refused["last"]) + ")"
                                         : std::string()) +
                                    "; the copy served stays"});
  }
  // A missing time for the next fetch reads as "now", not as "never", which whenText alone would
  // give.
  std::string next = given(feed["nextFetch"]) ? whenText(feed["nextFetch"]) : "now";
  if (given(feed["waitNote"])) next += " (" + shown(feed["waitNote"]) + ")";
  lines.push_back({"next fetch", next});
}

std::optional<std::pair<std::string, std::string>> dayAndClock(const JsonValue& moment) {
  const std::string* text = moment.string();
  if (text == nullptr) return std::nullopt;
  const std::size_t space = text->find(' ');
  // Exactly one space is required, so "2026-03-30 14:00" splits into day and clock, while a moment
  // with a zone name after it gives nothing.
  if (space == std::string::npos || text->find(' ', space + 1) != std::string::npos) {
    return std::nullopt;
  }
  return std::pair{text->substr(0, space), text->substr(space + 1)};
}

std::string clocksText(const JsonValue& zones) {
  if (!given(zones)) {
    return "the feed's own clock, unchanged (no --calendar-zone and --terminal-zone)";
  }
  std::string text =
      "calendar " + shown(zones["calendar"]) + ", terminal " + shown(zones["terminal"]);
  const JsonValue& example = zones["example"];
  if (given(example)) {
    const auto calendarMoment = dayAndClock(example["calendar"]);
    const auto terminalMoment = dayAndClock(example["terminal"]);
    // The example needs both moments in two parts, because the sentence puts the clock before the
    // day. If either does not split, the zones are still named and only the example is left out.
    if (calendarMoment && terminalMoment) {
      text += "; for example \u201c" + shown(example["title"]) +
              "\u201d: " + calendarMoment->second + " on " + calendarMoment->first + " in " +
              shown(example["calendarZone"]) + " is " + terminalMoment->second + " on " +
              terminalMoment->first + " at the terminal";
    }
  }
  return text;
}

std::string archiveText(const JsonValue& facts) {
  const JsonValue& archive = facts["archive"];
  std::string text = "empty";
  if (given(archive["weeks"])) {
    text = plural(archive["weeks"], "week") + ", from " + shown(archive["firstDate"]) + " to " +
           shown(archive["lastDate"]);
  }
  const JsonValue& history = facts["history"];
  const JsonValue& asked = history["asked"];
  // When no history was asked for, or --history is 0, the whole passage is skipped, with the weeks
  // left out or refused.
  if (given(asked)) {
    const JsonValue& served = history["served"];
    // A served count that is zero or missing is replaced by 0 so that it reads "0 weeks". With 4
    // asked and 3 served, the text says "3 weeks before it (--history 4)".
    text +=
        "; served with the current week: " + plural(given(served) ? served : JsonValue(0), "week") +
        " before it (" + (asked == JsonValue("all") ? "all" : "--history " + shown(asked)) + ")";
    if (const JsonValue::Array* leftOut = history["leftOut"].items();
        leftOut && !leftOut->empty()) {
      text += "; left out to stay within the library's limits (8 MiB, 65,536 events): ";
      for (std::size_t i = 0; i < leftOut->size(); ++i) {
        if (i > 0) text += ", ";
        text += shown((*leftOut)[i]);
      }
    }
    for (const auto& [name, why] : sortedMembers(history["refused"])) {
      text += "; " + name + " left out, the probe could not publish it (" + why + ")";
    }
  }
  const auto problems = sortedMembers(archive["problems"]);
  for (std::size_t i = 0; i < problems.size(); ++i) {
    // The first problem brings the heading and the later ones only a semicolon, so the names read
    // as one list.
    text += (i == 0 ? "; never served, failing their check: " : "; ") + problems[i].first + " (" +
            problems[i].second + ")";
  }
  return text;
}

std::string weekText(const JsonValue& facts) {
  const JsonValue& week = facts["week"];
  const bool served = facts["serving"].integerAt("status") == 200;
  std::string text = "the week of " + shown(week["current"]) + (served ? ", served" : ", awaited");
  if (served && given(week["currentEvents"]))
    text += " (" + plural(week["currentEvents"], "event") + ")";
  text += given(week["next"])
              ? "; next week's copy (the week of " + shown(week["next"]) + ") already held"
              : "; next week's copy not held yet";
  // The count is added only when the next week is held too, so it cannot follow the "not held yet"
  // wording.
  if (given(week["next"]) && given(week["nextEvents"])) {
    text += " (" + plural(week["nextEvents"], "event") + ")";
  }
  return text;
}

// The server's line: nginx's on Linux, the relay's own loopback server's on Windows.
std::string nginxText(const JsonValue& nginx) {
  // The facts' "nginx" and "server" members both come through here, so each uses the same names
  // for pid, restarts and problem. A pid of 0 reads as not running, and 0 restarts are not
  // mentioned.
  std::string text = given(nginx["pid"]) ? "pid " + shown(nginx["pid"]) : "not running";
  if (given(nginx["restarts"])) text += ", restarted " + plural(nginx["restarts"], "time");
  if (given(nginx["problem"])) text += "; " + shown(nginx["problem"]);
  return text;
}

std::string joinedLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

}  // namespace

std::string whenText(const JsonValue& instant) {
  // Falls back in steps: no instant gives "never", a value that is no text is shown as it is, and
  // a text that utcReading cannot take is passed on unchanged.
  if (!given(instant)) return "never";
  const std::string* text = instant.string();
  if (text == nullptr) return shown(instant);
  const std::optional<std::string> reading = utcReading(*text);
  return reading ? *reading + " UTC" : *text;
}

std::string servingText(const JsonValue& facts) {
  const JsonValue& serving = facts["serving"];
  const std::optional<std::int64_t> status = serving.integerAt("status");
  // A missing status equals neither 200 nor 503, so it ends at "nothing yet".
  if (status == 200) {
    const JsonValue& weeks = serving["weeks"];
    // The number of weeks is told only from two up; a missing count is taken as one.
    const std::string span =
        weeks.number().value_or(1) > 1 ? ", " + shown(weeks) + " weeks" : std::string();
    return "the calendar: " + shown(serving["events"]) + " events from " +
           shown(serving["firstDate"]) + " to " + shown(serving["lastDate"]) + span;
  }
  if (status == 503) return "503: " + serving.text("reason");
  return "nothing yet";
}

std::optional<RefreshReport> refreshReport(const JsonValue& facts, double askedAt) {
  const JsonValue& last = facts["feed"]["lastFetch"];
  // Only a fetch that started after the request and has ended answers it; otherwise the result is
  // nothing and the caller can ask again with newer facts. The 0.001 allows for a start time
  // rounded down: asked at 100.0005, a start of 100.000 still counts, but 99.990 does not. A
  // missing start counts as 0.
  if (!last.isObject() || last.numberAt("startedAt").value_or(0) < askedAt - 0.001 ||
      !last.numberAt("endedAt")) {
    return std::nullopt;
  }
  if (last.flag("ok")) return RefreshReport{true, "published: " + servingText(facts)};
  // A refusal and a failed fetch differ only in the opening word. Both also say what terminals
  // get, since that may still be the calendar.
  return RefreshReport{false, (last.flag("refused") ? "refused: " : "fetch failed: ") +
                                  last.text("reason") + "; the copy stays, terminals get " +
                                  servingText(facts)};
}

std::vector<FactLine> factLines(const JsonValue& facts) {
  // This line must stay first: the status page skips it by position and says the same above its
  // table.
  std::vector<FactLine> lines{{"terminals get", servingText(facts)}};
  if (given(facts["writeProblem"])) {
    lines.push_back({"write problem", shown(facts["writeProblem"]) +
                                          "; the relay goes on serving what it published"});
  }
  if (given(facts["week"]["current"])) lines.push_back({"week", weekText(facts)});
  addFeedLines(lines, facts["feed"]);
  lines.push_back({"clocks", clocksText(facts["zones"])});
  lines.push_back({"archive", archiveText(facts)});
  if (given(facts["nginx"])) lines.push_back({"nginx", nginxText(facts["nginx"])});
  if (given(facts["server"])) lines.push_back({"server", nginxText(facts["server"])});
  return lines;
}

std::string pictureClocksText(const JsonValue& facts) {
  const JsonValue& zones = facts["zones"];
  if (!given(zones)) return "times in the feed's own clock, unchanged";
  return "times in the terminal's clock, " + shown(zones["terminal"]) + "; the feed's clock " +
         shown(zones["calendar"]);
}

std::string statusReport(const JsonValue& facts, const RelayPresence& presence) {
  std::string shownState = "not running";
  if (presence.running) {
    // A pid that is missing or 0 is left out, and the relay is still reported as running.
    shownState = presence.pid && *presence.pid != 0
                     ? "running (pid " + std::to_string(*presence.pid) + ")"
                     : "running";
  }
  std::vector<std::string> lines{"calendar relay: " + shownState + " (" + presence.statePath + ")"};
  // Without facts there is nothing to tell beyond the presence line, whether the relay runs or
  // not.
  if (!given(facts)) return joinedLines(lines);
  if (!presence.running) {
    // A relay that is not running left its last facts behind, so they are told in the past tense.
    // The stopped flag separates an orderly end from a sudden one, and a "server" member means
    // that there is no nginx to mention.
    const std::string how =
        facts.flag("stopped") ? "when it stopped"
        : given(facts["server"])
            ? "it ended without stopping (killed?); before that"
            : "it ended without stopping (killed?), and its nginx with it; before that";
    lines.push_back(how + ", terminals got: " + servingText(facts));
    return joinedLines(lines);
  }
  for (const FactLine& line : factLines(facts)) lines.push_back(line.label + ": " + line.text);
  return joinedLines(lines);
}

std::string statusReport(const JsonValue& statusJson) {
  RelayPresence presence;
  presence.running = statusJson.flag("running");
  presence.pid = statusJson.integerAt("pid");
  presence.statePath = statusJson.text("state");
  // The facts are what the relay wrote: none when it wrote nothing yet.
  JsonValue facts = JsonValue::object();
  if (const JsonValue::Object* members = statusJson.members()) {
    for (const auto& [name, value] : *members) {
      // The three presence members are kept out of the facts. Otherwise a status holding only
      // those would count as given, and the report would go on to describe facts that the relay
      // had not written.
      if (name != "running" && name != "state" && name != "pid") facts.set(name, value);
    }
  }
  return statusReport(facts, presence);
}

}  // namespace quillon::relay
