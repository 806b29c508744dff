"""Weekly calendar documents written for the relay's tests, for any week: this week's (so the
relay serves it as the week that contains today, whatever day the tests run), or any other.

The relay's weeks run Sunday to Saturday in the calendar's clock (UTC in these tests); a week
written here runs Monday to Sunday, as many feeds write them, so its last event falls on next
week's Sunday."""
import datetime

# (weekday from Monday, time text, country, impact, title)
EVENTS = [
    (0, "8:30am", "USD", "High", "Retail Sales m/m"),
    (0, "1:00pm", "EUR", "High", "Official Bank Rate"),
    (1, "All Day", "JPY", "Holiday", "Bank Holiday"),
    (1, "10:00am", "USD", "Medium", "Consumer Confidence"),
    (2, "2:00am", "GBP", "Low", "Housing Prices y/y"),
    (2, "12:15am", "AUD", "Medium", "Wage Index q/q"),
    (3, "Tentative", "CNY", "Low", "Trade Balance"),
    (3, "8:30am", "USD", "High", "Unemployment Claims"),
    (4, "12:30pm", "CAD", "High", "Employment Change"),
    (4, "4:45pm", "NZD", "Medium", "Visitor Arrivals m/m"),
    (6, "7:00pm", "JPY", "Low", "Machinery Orders"),
]
# The same week without its Sunday: wholly within one of the relay's weeks.
WORKDAYS = [event for event in EVENTS if event[0] < 6]


def this_sunday():
    """The Sunday that begins the week containing today (UTC)."""
    today = datetime.datetime.now(datetime.timezone.utc).date()
    return today - datetime.timedelta(days=(today.weekday() + 1) % 7)


def this_monday():
    """The Monday of the week containing today, the relay's week (on a Sunday, tomorrow)."""
    return this_sunday() + datetime.timedelta(days=1)


def wrapped(text, cdata):
    return f"<![CDATA[{text}]]>" if cdata else text


def event_xml(day, time_text, country, impact, title, cdata=True, forecast="1.2%",
              previous="0.9%"):
    return "".join([
        "<event>\n",
        f"<title>{wrapped(title, cdata)}</title>\n",
        f"<country>{wrapped(country, cdata)}</country>\n",
        f"<date>{wrapped(day.strftime('%m-%d-%Y'), cdata)}</date>\n",
        f"<time>{wrapped(time_text, cdata)}</time>\n",
        f"<impact>{wrapped(impact, cdata)}</impact>\n",
        f"<forecast>{wrapped(forecast, cdata)}</forecast>\n",
        f"<previous>{wrapped(previous, cdata)}</previous>\n",
        "</event>\n"])


def document(events_xml):
    return ('<?xml version="1.0" encoding="windows-1252"?>\n<weeklyevents>\n' +
            "".join(events_xml) + "</weeklyevents>\n").encode("latin-1")


def week(monday=None, cdata=True, tag="", events=EVENTS):
    """The week of `monday` (this week's by default): bytes. `tag` is added to every title,
    so two fetches of the same week can be told apart."""
    monday = monday or this_monday()
    return document(event_xml(monday + datetime.timedelta(days=weekday), time_text, country,
                              impact, title + tag, cdata)
                    for weekday, time_text, country, impact, title in events)


def weeks_ago(count):
    return this_monday() - datetime.timedelta(weeks=count)
