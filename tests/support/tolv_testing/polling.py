"""Waiting for something that happens in another thread or process."""
import time

POLL_INTERVAL = 0.01  # s between two looks


def wait_until(predicate, timeout=10.0, interval=POLL_INTERVAL):
    """Polls predicate() until it is true or `timeout` wall seconds pass;
    returns its last value (false if it never became true)."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)
