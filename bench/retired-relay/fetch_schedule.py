"""When the relay asks the feed next. Terminals never cause a fetch: the relay fetches at start,
then every --fresh; after a failure it tries again after 1, 2, 4, 8 and 16 minutes (--retry
doubled each time, never longer than --fresh), then every --fresh; a feed that answered with a
Retry-After is not asked again before it."""
import email.utils

RETRY_DOUBLINGS = 5
# A Retry-After further ahead than this is taken as this: a feed's typo must not stop the
# calendar for a year.
MAX_RETRY_AFTER_S = 86400


def delay_after(ok, failures, fresh_s, retry_s, retry_after_s=None):
    """Seconds until the next fetch. `failures` counts the failed fetches in a row, this one
    included (0 after a success)."""
    if ok:
        delay = fresh_s
    elif failures <= RETRY_DOUBLINGS:
        delay = min(retry_s * 2 ** (failures - 1), fresh_s)
    else:
        delay = fresh_s
    if retry_after_s is not None:
        delay = max(delay, retry_after_s)
    return delay


def retry_after_seconds(header, now_epoch):
    """(seconds, capped) of a Retry-After header (seconds or an HTTP date), or None when it
    says nothing usable."""
    if header is None:
        return None
    text = header.strip()
    if text.isdigit():
        seconds = int(text)
    else:
        try:
            moment = email.utils.parsedate_to_datetime(text)
        except (TypeError, ValueError, IndexError):
            return None
        if moment is None or moment.tzinfo is None:
            return None
        seconds = max(0, int(moment.timestamp() - now_epoch + 0.999))
    if seconds > MAX_RETRY_AFTER_S:
        return MAX_RETRY_AFTER_S, True
    return seconds, False
