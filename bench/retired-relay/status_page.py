"""The relay's state in words: the status page at http://localhost/ (HTML, no script) and the
lines of `calendar-relay status`, both from the same facts (`status --json` prints the facts)."""
import datetime
import html


def when(iso):
    """An instant of the facts (ISO 8601, UTC) as people read it."""
    if not iso:
        return "never"
    moment = datetime.datetime.fromisoformat(iso.replace("Z", "+00:00"))
    return moment.strftime("%Y-%m-%d %H:%M:%S UTC")


def plural(count, word):
    return f"{count} {word}" if count == 1 else f"{count} {word}s"


def serving_text(facts):
    serving = facts.get("serving") or {}
    if serving.get("status") == 200:
        weeks = serving.get("weeks", 1)
        span = f", {weeks} weeks" if weeks > 1 else ""
        return (f"the calendar: {serving['events']} events from {serving['firstDate']} to"
                f" {serving['lastDate']}{span}")
    if serving.get("status") == 503:
        return f"503: {serving.get('reason', '')}"
    return "nothing yet"


def feed_lines(facts):
    feed = facts.get("feed")
    if feed is None:
        return [("feed", "none: offline, serving the archive (no out-of-date rule)")]
    good = feed.get("lastGoodFetch")
    failure = feed.get("lastFailure")
    lines = [("feed", feed["url"]),
             ("last good fetch", f"{when(good['at'])}, the week of {good['week']},"
                                 f" {good['events']} events" if good else "none yet"),
             ("last failure", f"{when(failure['at'])}: {failure['reason']}" if failure
              else "none")]
    next_fetch = feed.get("nextFetch")
    note = f" ({feed['waitNote']})" if feed.get("waitNote") else ""
    lines.append(("next fetch", (when(next_fetch) if next_fetch else "now") + note))
    return lines


def clocks_text(facts):
    zones = facts.get("zones")
    if not zones:
        return "the feed's own clock, unchanged (no --calendar-zone and --terminal-zone)"
    text = f"calendar {zones['calendar']}, terminal {zones['terminal']}"
    example = zones.get("example")
    if example:
        day, clock = example["calendar"].split(" ")
        tday, tclock = example["terminal"].split(" ")
        text += (f"; for example \u201c{example['title']}\u201d: {clock} on {day} in"
                 f" {example['calendarZone']} is {tclock} on {tday} at the terminal")
    return text


def archive_text(facts):
    archive = facts.get("archive") or {}
    if not archive.get("weeks"):
        text = "empty"
    else:
        text = (f"{plural(archive['weeks'], 'week')}, from {archive['firstDate']} to"
                f" {archive['lastDate']}")
    history = facts.get("history") or {}
    asked = history.get("asked", 0)
    if asked:
        text += (f"; served with the current week: {plural(history.get('served', 0), 'week')}"
                 " before it"
                 f" ({'all' if asked == 'all' else f'--history {asked}'})")
        if history.get("leftOut"):
            text += (f"; left out to stay within the library's limits (8 MiB, 65,536 events):"
                     f" {', '.join(history['leftOut'])}")
        for name, why in sorted((history.get("refused") or {}).items()):
            text += f"; {name} left out, the probe could not publish it ({why})"
    problems = archive.get("problems") or {}
    if problems:
        text += "; never served, failing their check: " + "; ".join(
            f"{name} ({why})" for name, why in sorted(problems.items()))
    return text


def fact_lines(facts):
    """(label, text) pairs, in the order the page and the status command show them."""
    lines = [("terminals get", serving_text(facts))]
    lines += feed_lines(facts)
    lines.append(("clocks", clocks_text(facts)))
    lines.append(("archive", archive_text(facts)))
    nginx = facts.get("nginx") or {}
    if nginx:
        text = f"pid {nginx['pid']}" if nginx.get("pid") else "not running"
        if nginx.get("restarts"):
            text += f", restarted {plural(nginx['restarts'], 'time')}"
        if nginx.get("problem"):
            text += f"; {nginx['problem']}"
        lines.append(("nginx", text))
    return lines


def status_lines(facts, running, pid, state):
    shown = (f"running (pid {pid})" if pid else "running") if running else "not running"
    head = f"calendar relay: {shown} ({state})"
    if not facts:
        return [head]
    if not running:
        how = "when it stopped" if facts.get("stopped") else \
            "it ended without stopping (killed?), and its nginx with it; before that"
        return [head, f"{how}, terminals got: {serving_text(facts)}"]
    return [head] + [f"{label}: {text}" for label, text in fact_lines(facts)]


PAGE_STYLE = """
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
"""


def page(facts, has_picture):
    """The status page: what the terminals get now, and why."""
    e = html.escape
    serving = facts.get("serving") or {}
    ok = serving.get("status") == 200
    rows = "\n".join(f"<tr><th>{e(label)}</th><td>{e(text)}</td></tr>"
                     for label, text in fact_lines(facts)[1:])
    zones = facts.get("zones")
    clock = f"the terminal's clock ({e(zones['terminal'])})" if zones else "the feed's clock"
    picture = (f'<h2>The week at the terminal</h2>\n<p class="small">When IsNearEvent answers 1 in'
               f" {clock}, for every currency, Medium and High impact, 30 minutes before to 15"
               f' after.</p>\n<img src="/week.svg" alt="the week\'s blocked windows">'
               if has_picture else "")
    return f"""<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<meta http-equiv="refresh" content="60">
<title>Calendar relay</title>
<style>{PAGE_STYLE}</style></head>
<body>
<h1>Calendar relay</h1>
<p class="now {'ok' if ok else 'down'}">Terminals asking
<code>http://localhost/ffcal_week_this.xml</code> get {e(serving_text(facts))}</p>
<table>
{rows}
</table>
{picture}
<p class="small">Written {e(when(facts.get('updatedAt')))} by calendar-relay
{e(facts.get('version', ''))}; the page shows the relay's state at that moment.</p>
</body></html>
"""
