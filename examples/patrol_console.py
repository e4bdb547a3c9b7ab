"""The patrol's console: a live progress line that redraws in place on a
terminal (and is printed now and then through a pipe), with the session's
events and the controller's warnings printed above it as they arrive.

Events come from the session's queue and log lines through the
``tolv.controller`` logger; both are only queued on the library's thread
and printed from the patrol's thread.
"""
import logging
import queue
import sys
import time

from tolvkit import Event
from tolvkit.codes import describe_event

# Shown only in the summary's count: every leg has them.
QUIET_EVENTS = {Event.NAVIGATION_STARTED, Event.NAVIGATION_FINISHED}
PIPE_PROGRESS_INTERVAL = 2.0  # s between progress lines when the output is not a terminal


class PatrolConsole(logging.Handler):
    """Install with ``logging.getLogger("tolv.controller").addHandler(console)``."""

    def __init__(self, session, out=sys.stdout):
        super().__init__(level=logging.WARNING)
        self.session = session
        self.out = out
        self.live = out.isatty()
        self.lines = queue.Queue()
        self.event_count = 0
        self.log_counts = {logging.WARNING: 0, logging.ERROR: 0}
        self._line_shown = False
        self._last_progress = float("-inf")

    def emit(self, record):
        """On the library's thread: queue only."""
        self.lines.put_nowait(record)

    def flush_notes(self):
        """Prints what arrived; call from the patrol's thread."""
        for code in self.session.pending_events():
            self.event_count += 1
            if code not in QUIET_EVENTS:
                self.message("  event {}: {}".format(int(code), describe_event(code)))
        while True:
            try:
                record = self.lines.get_nowait()
            except queue.Empty:
                return
            self.log_counts[record.levelno] = self.log_counts.get(record.levelno, 0) + 1
            self.message("  controller {}: {}".format(record.levelname.lower(), record.getMessage()))

    def progress(self, text):
        """Redraws the live line; through a pipe, prints it now and then."""
        if self.live:
            self.out.write("\r\x1b[K" + text)
            self._line_shown = True
        elif time.monotonic() - self._last_progress >= PIPE_PROGRESS_INTERVAL:
            self.out.write(text + "\n")
            self._last_progress = time.monotonic()
        self.out.flush()

    def message(self, text):
        """A line that stays; the live line is redrawn below it at the next
        progress()."""
        if self._line_shown:
            self.out.write("\r\x1b[K")
            self._line_shown = False
        self.out.write(text + "\n")
        self.out.flush()
        self._last_progress = float("-inf")
