"""The fields of a calendar record, in record order, as the Python tests and scripts need them:
read from the one table that holds them, newsfilter/calendar_fields.h, so that a field added
there reaches every script without being written again."""
import os
import re

HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "newsfilter",
                      "calendar_fields.h")


def _names(table):
    with open(HEADER, encoding="utf-8") as header:
        text = header.read()
    rows = re.search(table + r" = std::to_array<\w+>\(\{(.*?)\}\);", text, re.S)
    if rows is None:
        raise RuntimeError(f"no table {table} in {HEADER}")
    names = re.findall(r'\{"(\w+)", &CalendarEvent::\w+\}', rows.group(1))
    if not names:
        raise RuntimeError(f"no rows in {table} of {HEADER}")
    return names


TEXT_FIELDS = _names("calendarTexts")  # the element names, which are the texts' names
NUMBER_FIELDS = _names("calendarNumbers")
FIELDS = TEXT_FIELDS + NUMBER_FIELDS
