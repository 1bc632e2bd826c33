"""The server's time: the wall clock, or the fixed time given with --clock so that listings do
not change."""

import datetime

fixed = None


def now():
    return fixed or datetime.datetime.now(datetime.timezone.utc)


def now_text():
    return now().strftime("%Y-%m-%dT%H:%M:%SZ")
