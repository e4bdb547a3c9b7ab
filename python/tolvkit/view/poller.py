"""One thread per controller: keeps a session, polls the vehicle at a bounded
rate and publishes what it sees to the hub.

The thread owns its RpcClient; nothing else calls it. Control actions from
browsers are queued here and run between polls. Shutdown: stop() sets an
event that every wait of the thread observes; a controller call in progress
ends within its request time-out, and the logout that follows within
another, so the thread ends within STOP_TIME seconds.

The module holds the interpreter lock for the whole of a call, so a
controller that stops answering (rather than closing the connection) holds
up every thread of the view for one request time-out per attempt: the
time-out is short, and only the grid, which may be large, gets longer.
"""
import collections
import queue
import threading
import time

import pykest_tolv_sdk as tolv

from . import page_values

STATE_RATE = 15.0          # polls of pose, running and navigation state per second
LASER_EVERY = 3            # the laser scan on every third poll (5 per second)
LAYOUT_PERIOD = 1.0        # s between reads of the map list, stations, paths and areas
REQUEST_TIMEOUT_MS = 1000  # a controller that stops answering is given up after this
GRID_TIMEOUT_MS = 10000    # for the transfer of a whole grid
STOP_TIME = (GRID_TIMEOUT_MS + REQUEST_TIMEOUT_MS) / 1000.0 + 1.0  # s, see above
BACKOFF_FIRST = 0.5        # s before the first reconnection attempt
BACKOFF_LONGEST = 8.0      # s between attempts at most
TRAIL_SPACING = 0.05       # m between recorded trail points
TRAIL_POINTS = 400
RECENT_LINES = 30          # events and log lines kept for the page
COMMAND_TIMEOUT = 5.0      # s a browser waits for its control action
# Status codes of the client library that mean the session is gone, and
# the refusal of a login, as the page names them.
LINK_FAILURES = {-1: "not connected", -2: "not logged in", -3: "no answer", -4: "connection lost",
                 -5: "cannot connect"}
SESSION_REFUSALS = {-6: "login refused"}
OK = 0


def controller_key(host, port):
    """How the view names a controller: its address, IPv6 in brackets."""
    return ("[{}]:{}" if ":" in host else "{}:{}").format(host, port)


class _LinkLost(Exception):
    def __init__(self, status):
        meaning = LINK_FAILURES.get(status) or SESSION_REFUSALS.get(status) or "refused"
        super().__init__("{}, status {}".format(meaning, status))
        self.status = status


class _Inbox:
    """Receives the client's events and log lines on the library's thread.

    Kept apart from the poller so that the handlers, which the library keeps
    alive, hold no reference back to the client."""

    def __init__(self):
        self.events = collections.deque(maxlen=RECENT_LINES)
        self.logs = collections.deque(maxlen=RECENT_LINES)

    def on_event(self, code):
        self.events.append([round(time.time(), 3), code])

    def on_log(self, level, file, line, text):
        self.logs.append([round(time.time(), 3), level, text])


class _Command:
    def __init__(self, call):
        self.call = call
        self.done = threading.Event()
        self.result = None


class ControllerPoller:
    def __init__(self, host, port, user, password, hub):
        self.key = controller_key(host, port)
        self._host, self._port = host, port
        self._user, self._password = user, password
        self._hub = hub
        self._stop = threading.Event()
        self._commands = queue.Queue()
        self._inbox = _Inbox()
        self._thread = threading.Thread(target=self._run, name="poller " + self.key, daemon=True)
        self._client = None
        self._label = self.key
        self._status = "connecting"
        self._message = ""
        self._state = {}
        self._trail = collections.deque(maxlen=TRAIL_POINTS)
        self._map_key = None
        self._map_id = ""
        self._grid_version = 0
        self._layout = None
        self._layout_version = 0

    # -- owner's interface ---------------------------------------------------

    def start(self):
        self._thread.start()

    def stop(self):
        self._stop.set()

    def join(self, timeout):
        self._thread.join(timeout)
        return not self._thread.is_alive()

    def submit(self, call):
        """Runs call(client) on the poller's thread; returns a dict for the
        browser. Waits COMMAND_TIMEOUT seconds at most."""
        if self._status != "online":
            return {"status": None, "error": "the controller is not connected"}
        command = _Command(call)
        self._commands.put(command)
        if not command.done.wait(COMMAND_TIMEOUT):
            return {"status": None, "error": "the controller did not answer in time"}
        return command.result

    # -- the thread ------------------------------------------------------------

    def _run(self):
        backoff = BACKOFF_FIRST
        self._publish()
        try:
            while not self._stop.is_set():
                try:
                    self._open_session()
                    backoff = BACKOFF_FIRST
                    self._poll_until_lost()
                except _LinkLost as lost:
                    self._lost("{}; retrying in {:.1f} s".format(lost, backoff))
                except Exception as failure:
                    # Such as a station name that is not UTF-8: shown, and tried again.
                    self._lost("cannot read the controller: {!r}; retrying in {:.1f} s".format(failure, backoff))
                else:
                    continue
                self._stop.wait(backoff)
                backoff = min(backoff * 2, BACKOFF_LONGEST)
        finally:
            self._close_session()
            self._refuse_waiting_commands()

    def _open_session(self):
        if self._client is None:
            self._client = tolv.RpcClient()
            self._client.setEventHandler(self._inbox.on_event)
            self._client.setLogHandler(self._inbox.on_log)
        client = self._client
        client.disconnect()  # whatever is left of the last session
        client.setRequestTimeout(REQUEST_TIMEOUT_MS)
        self._check(client.connect(self._host, self._port))
        self._check(client.login(self._user, self._password))
        details = self._read(client.get_agv_details)
        self._label = details.name or self.key
        self._map_key = None  # fetch the map afresh: it may have changed meanwhile
        self._status, self._message = "online", ""

    def _close_session(self):
        if self._client is not None:
            if self._client.hasLogined():
                self._client.logout()
            self._client.disconnect()

    def _poll_until_lost(self):
        period = 1.0 / STATE_RATE
        tick = 0
        next_layout = time.monotonic()
        next_poll = time.monotonic()
        while not self._stop.is_set():
            if time.monotonic() >= next_layout:
                self._poll_layout()
                next_layout = time.monotonic() + LAYOUT_PERIOD
            self._poll_state(with_laser=tick % LASER_EVERY == 0)
            self._publish()
            tick += 1
            self._run_commands()
            next_poll += period
            # Behind (a slow map fetch): start again from now, do not catch up.
            next_poll = max(next_poll, time.monotonic())
            self._stop.wait(next_poll - time.monotonic())

    def _poll_state(self, with_laser):
        client = self._client
        info = self._read(client.get_running_info)
        pose = self._read(client.get_agv_current_pose)
        nav = self._read(client.get_nav_info)
        self._state["running"] = page_values.running_info(info)
        self._state["pose"] = page_values.pose(pose)
        self._state["nav"] = page_values.nav_info(nav)
        if with_laser:
            self._state["laser"] = page_values.points(self._read(client.get_laser_point_cloud))
        self._extend_trail(pose.x, pose.y)

    def _extend_trail(self, x, y):
        if self._trail:
            last_x, last_y = self._trail[-1]
            if (x - last_x) ** 2 + (y - last_y) ** 2 < TRAIL_SPACING ** 2:
                return
        self._trail.append((round(x, 3), round(y, 3)))

    def _poll_layout(self):
        """The map list and current map header say whether the grid changed;
        the grid itself is fetched only then."""
        client = self._client
        header = self._read(client.get_current_map_header)
        listed = {h.id: h.stamp for h in self._read(client.get_map_list)}
        map_key = (header.id, header.stamp, listed.get(header.id))
        if map_key != self._map_key:
            if header.id != self._map_id:
                self._map_id = header.id
                self._trail.clear()
            grid = self._read_grid(header) if header.id else None
            if grid is not None and grid.width:
                self._hub.put_resource(self.key, "grid", page_values.grid(grid))
                self._grid_version += 1
            # A grid that did not come is asked for again next round.
            if not header.id or grid.width:
                self._map_key = map_key
        layout = page_values.layout(self._read(client.get_all_stations), self._read(client.get_all_paths),
                                self._read(client.get_all_map_virtual_area))
        if layout != self._layout:
            self._layout = layout
            self._hub.put_resource(self.key, "layout", layout)
            self._layout_version += 1

    def _waiting_commands(self):
        """The queued commands, taken one by one until none is left."""
        while True:
            try:
                yield self._commands.get_nowait()
            except queue.Empty:
                return

    def _read_grid(self, header):
        client = self._client
        client.setRequestTimeout(GRID_TIMEOUT_MS)
        try:
            return self._read(client.get_grid_map_from_agv, header)
        finally:
            client.setRequestTimeout(REQUEST_TIMEOUT_MS)

    def _run_commands(self):
        for command in self._waiting_commands():
            command.result = {"status": None, "error": "the action failed in the view"}
            try:
                status = command.call(self._client)
                command.result = {"status": status}
            finally:
                command.done.set()
            if status in LINK_FAILURES:
                raise _LinkLost(status)

    def _refuse_waiting_commands(self, reason="the view is stopping"):
        for command in self._waiting_commands():
            command.result = {"status": None, "error": reason}
            command.done.set()

    # -- helpers ---------------------------------------------------------------

    def _check(self, status):
        if status != OK:
            raise _LinkLost(status)

    def _read(self, operation, *args):
        """Calls an operation that returns a record; a failure of the link
        ends the session, a refusal leaves the record's defaults."""
        value = operation(*args)
        status = self._client.errorCode()
        if status in LINK_FAILURES:
            raise _LinkLost(status)
        return value

    def _lost(self, message):
        self._status, self._message = "lost", message
        self._refuse_waiting_commands("the controller is not connected")
        self._publish()

    def _publish(self):
        state = dict(self._state)
        state.update({
            "key": self.key,
            "label": self._label,
            "status": self._status,
            "message": self._message,
            "map": {"id": self._map_id, "grid_version": self._grid_version,
                    "layout_version": self._layout_version},
            "trail": list(self._trail),
            "events": list(self._inbox.events),
            "logs": list(self._inbox.logs),
        })
        self._hub.publish(self.key, state)
