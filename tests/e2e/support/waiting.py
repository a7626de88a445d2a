"""The one way the end-to-end tests wait for something: `until`."""

import time
from pathlib import Path


def until(condition, timeout=15, interval=0.05, message=None, raises=True):
    """The first true value of `condition()`, asked every `interval` seconds
    for `timeout` seconds, and once more at the end. Past that it fails with
    `message` (a text, or a function giving one then, so that it shows the
    state at the end); with `raises=False` it answers the last false value
    instead. An exception from the condition ends the wait at once: that is
    how a condition says that waiting longer is pointless (the process it
    waits on has ended, say)."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            break
        time.sleep(interval)
    if value or not raises:
        return value
    text = message() if callable(message) else message
    raise AssertionError(text or f"not within {timeout} s: {getattr(condition, '__name__', condition)}")


def wait_for_file(path, timeout=15):
    """The text of `path` once it exists and is not empty."""
    path = Path(path)
    until(lambda: path.exists() and path.stat().st_size, timeout, message=f"{path} never written")
    return path.read_text()
