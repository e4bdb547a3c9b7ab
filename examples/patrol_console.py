"""The patrol's output: one live progress line, with the controller's events
and notable log lines printed above it as they arrive.

The SDK calls the event and log handlers on its own thread; they only queue
what they receive, and the patrol's thread prints it between its polls.
"""
import queue
import sys
import time

EVENT_NAMES = {
    1: "connected", 2: "disconnected", 3: "connection lost",
    100: "command started", 101: "command finished", 102: "command failed", 103: "running mode changed",
    110: "navigation started", 111: "arrived", 112: "navigation failed", 113: "navigation cancelled",
    114: "paused", 115: "resumed", 120: "watchdog stop", 121: "blocked by an obstacle",
    130: "battery low", 131: "charging on the board", 132: "left the charging board",
}
# Shown only in the summary's count: every leg has them.
QUIET_EVENTS = {110, 111}
LOG_LEVEL_NAMES = {0: "debug", 1: "info", 2: "warning", 3: "error"}
SHOWN_LOG_LEVEL = 2  # warnings and errors
PIPE_PROGRESS_INTERVAL = 2.0  # s between progress lines when the output is not a terminal


class PatrolConsole:
    def __init__(self, out=sys.stdout):
        self.out = out
        self.live = out.isatty()
        self.notes = queue.Queue()
        self.event_count = 0
        self.log_counts = dict.fromkeys(LOG_LEVEL_NAMES, 0)
        self._line_shown = False
        self._last_progress = float("-inf")

    # Handlers: called on the SDK's thread.
    def on_event(self, code):
        self.notes.put(("event", code))

    def on_log(self, level, source_file, line, text):
        self.notes.put(("log", level, text))

    def flush_notes(self):
        """Prints what the handlers queued; call from the patrol's thread."""
        while True:
            try:
                note = self.notes.get_nowait()
            except queue.Empty:
                return
            if note[0] == "event":
                self.event_count += 1
                if note[1] not in QUIET_EVENTS:
                    self.message("  event {}: {}".format(note[1], EVENT_NAMES.get(note[1], "")))
            else:
                _, level, text = note
                self.log_counts[level] = self.log_counts.get(level, 0) + 1
                if level >= SHOWN_LOG_LEVEL:
                    self.message("  controller {}: {}".format(LOG_LEVEL_NAMES.get(level, level), text))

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
