/*
 * Builds the page by appending to one string, from the same fact lines and sentences that the text
 * report uses. The serving status picks the colour of the top paragraph, factRows fills the table,
 * and the picture section is added on request. Text taken from the facts passes through
 * htmlEscaped at the point where it is inserted, so a new insertion has to do the same.
 */
#include "relay/status_page.h"

#include <vector>

#include "relay/status_text.h"

namespace quillon::relay {

namespace {

constexpr std::string_view pageStyle = R"(
body { font: 15px/1.45 sans-serif; margin: 1.5em auto; max-width: 70em; padding: 0 1em;
       color: #1d2125; }
h1 { font-size: 1.4em; margin-bottom: 0.2em; }
.now { font-size: 1.15em; padding: 0.6em 0.9em; border-radius: 4px; }
.ok { background: #e3f4e1; } .down { background: #fbe3e1; }
table { border-collapse: collapse; margin: 1em 0; }
th { text-align: left; vertical-align: top; padding: 0.3em 1.2em 0.3em 0; white-space: nowrap; }
td { padding: 0.3em 0; }
img { max-width: 100%; border: 1px solid #ccd; }
.small { color: #667; font-size: 0.9em; }
)";

// The table: every fact but what the terminals get, which the page says above it.
std::string factRows(const JsonValue& facts) {
  const std::vector<FactLine> lines = factLines(facts);
  std::string rows;
  // Starts at 1 because factLines puts the "terminals get" line first. If that order changed, this
  // loop would drop another fact and repeat the serving text.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (i > 1) rows += "\n";
    rows += "<tr><th>" + htmlEscaped(lines[i].label) + "</th><td>" + htmlEscaped(lines[i].text) +
            "</td></tr>";
  }
  return rows;
}

std::string pictureSection(const JsonValue& facts) {
  const JsonValue& zones = facts["zones"];
  const std::string* terminal = zones["terminal"].string();
  // Absent or empty zones mean that times were not converted, so the caption names the feed's
  // clock. The isObject() test must come first, because members() is dereferenced after it.
  const bool moved = zones.isObject() && !zones.members()->empty();
  const std::string clock =
      moved ? "the terminal's clock (" + htmlEscaped(terminal ? *terminal : "") + ")"
            : "the feed's clock";
  return "<h2>The week at the terminal</h2>\n<p class=\"small\">When IsNearEvent answers 1 in " +
         clock +
         ", for every currency, Medium and High impact, 30 minutes before to 15 after.</p>\n"
         "<img src=\"/week.svg\" alt=\"the week's blocked windows\">";
}

}  // namespace

std::string htmlEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so the ampersands it writes are not escaped again. It also means that
  // text escaped twice shows its entities: a second pass turns &lt; into &amp;lt;.
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#x27;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string statusPage(const JsonValue& facts, bool withPicture) {
  // A missing status compares unequal to 200, so a relay that has published nothing yet gets the
  // "down" colour.
  const bool ok = facts["serving"].integerAt("status") == 200;
  std::string page =
      "<!DOCTYPE html>\n"
      "<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"refresh\" content=\"60\">\n"
      "<title>Calendar relay</title>\n"
      "<style>";
  page += pageStyle;
  page += "</style></head>\n<body>\n<h1>Calendar relay</h1>\n<p class=\"now ";
  page += ok ? "ok" : "down";
  page += "\">Terminals asking\n<code>http://localhost/ffcal_week_this.xml</code> get " +
          htmlEscaped(servingText(facts)) + "</p>\n<table>\n" + factRows(facts) + "\n</table>\n";
  page += withPicture ? pictureSection(facts) : std::string();
  // The time goes through whenText, which gives "never" when updatedAt is missing. The zone data's
  // version is left out with its parentheses when it is empty.
  page += "\n<p class=\"small\">Written " + htmlEscaped(whenText(facts["updatedAt"])) +
          " by calendar-relay\n" + htmlEscaped(facts.text("version")) +
          (facts.text("zoneData").empty()
               ? std::string()
               : " (zone data " + htmlEscaped(facts.text("zoneData")) + ")") +
          "; the page shows the relay's state at that moment.</p>\n</body></html>\n";
  return page;
}

}  // namespace quillon::relay
