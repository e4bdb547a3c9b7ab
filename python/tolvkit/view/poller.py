"""A controller's poller, in a process of its own (started and owned by
controller_link.ControllerLink): keeps a session with the controller, polls
the vehicle at a bounded rate and sends what it sees to the view over its
pipe (link_messages).

A process per controller because every RpcClient call holds the
interpreter lock for its whole duration: a controller that stops answering
holds up its own poller for a request time-out per call, and nothing else.

The process has one thread. Between any two controller calls it reads its
pipe: commands, which it sends with the view's grant, and the request to
stop. It ends, after logging out, when asked to or when the pipe closes
because the view has gone (also when the view was killed), within
link_messages.STOP_TIME: the call in progress ends within its time-out.

Every read goes through tolvkit.errors.call_checked, which asks the
client's errorCode(): a failed read returns a default record, which is
never shown as the vehicle's state.
"""
import collections
import json
import signal
import time

import pykest_tolv_sdk as tolv

from ..codes import Status
from ..errors import ConnectionLost, TolvError, call_checked, error_for
from . import command_calls, commands, failures, page_values
from .link_messages import (CLAIM, COMMAND, COMMAND_TIMEOUT_MS, GRANT, GRID_TIMEOUT_MS, NOTICE, REQUEST_TIMEOUT_MS,
                            RESOURCE, RESULT, STATE, STOP, controller_key)

STATE_RATE = 15.0          # polls of pose, running and navigation state per second
LASER_EVERY = 3            # the laser scan on every third poll (5 per second)
LAYOUT_PERIOD = 1.0        # s between reads of the map list, stations, paths and areas
BACKOFF_FIRST = 0.5        # s before the first reconnection attempt
BACKOFF_LONGEST = 8.0      # s between attempts at most
GRANT_WAIT = 1.0           # s for the view to grant a claimed command
TRAIL_SPACING = 0.05       # m between recorded trail points
TRAIL_POINTS = 400
RECENT_LINES = 30          # events and log lines kept for the page
CONNECTING, ONLINE, LOST = "connecting", "online", "lost"


def run(pipe, host, port, user, password):
    """The poller process's work, until the view stops it or goes."""
    # Ctrl-C reaches the whole process group; the view decides when its
    # pollers end.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    ControllerPoller(pipe, host, port, user, password).run()


class _Stop(Exception):
    """The view asked the poller to end, or has gone."""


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


def _encoded(value):
    return json.dumps(value, separators=(",", ":")).encode()


def command_outcome(status, operation):
    """What the view answers for a command that was sent."""
    if status == Status.OK:
        return commands.outcome(commands.DONE, status)
    error = error_for(status, operation)
    if status in failures.UNANSWERED_STATUSES:
        return commands.outcome(commands.UNKNOWN, status, failures.describe(error))
    if status == Status.NOT_CONNECTED:
        return commands.outcome(commands.NOT_SENT, status, failures.describe(error))
    return commands.outcome(commands.REFUSED, status, str(error))


class ControllerPoller:
    def __init__(self, pipe, host, port, user, password):
        self.key = controller_key(host, port)
        self._pipe = pipe
        self._host, self._port = host, port
        self._user, self._password = user, password
        self._backlog = collections.deque()  # messages read while waiting for a grant
        self._inbox = _Inbox()
        self._client = None
        self._label = self.key
        self._status = CONNECTING
        self._message = ""
        self._unreachable = False  # told the terminal so, and not yet that it is back
        self._problems = {}        # what could not be read in the last round, by part
        self._state = {}
        self._trail = collections.deque(maxlen=TRAIL_POINTS)
        self._map_key = None
        self._map_id = ""
        self._grid_version = 0
        self._layout = None
        self._layout_version = 0

    def run(self):
        try:
            self._publish()
            self._keep_session()
        except _Stop:
            pass
        finally:
            self._close_session()

    def _keep_session(self):
        backoff = BACKOFF_FIRST
        while True:
            try:
                self._open_session()
                backoff = BACKOFF_FIRST
                self._poll_until_lost()
            except failures.SessionLost as lost:
                self._lost(str(lost), backoff)
            except TolvError as error:  # a read of the session's start refused
                self._lost(failures.describe(error), backoff)
            except (_Stop, KeyboardInterrupt):
                raise
            except Exception as failure:
                # Such as a station name that is not UTF-8: shown, and tried again.
                self._lost("cannot read the controller: {!r}".format(failure), backoff)
            self._serve_view(until=time.monotonic() + backoff)
            backoff = min(backoff * 2, BACKOFF_LONGEST)

    # -- the pipe to the view ----------------------------------------------------

    def _send(self, message):
        try:
            self._pipe.send(message)
        except OSError:
            raise _Stop()  # the view has gone

    def _receive(self, wait):
        """The view's next message within `wait` s, or None."""
        try:
            if not self._pipe.poll(max(0.0, wait)):
                return None
            return self._pipe.recv()
        except (EOFError, OSError):
            raise _Stop()  # the view has gone

    def _serve_view(self, until=0.0):
        """Handles every message from the view, waiting for more until the
        monotonic time `until` (by default, not at all)."""
        while True:
            message = self._backlog.popleft() if self._backlog else self._receive(until - time.monotonic())
            if message is None:
                return
            if message[0] == STOP:
                raise _Stop()
            if message[0] == COMMAND:
                self._run_command(message[1], message[2])
            # A grant that comes after its claim was given up: the command
            # was answered 'not sent' already and stays unsent.

    def _granted(self, command_id):
        self._send((CLAIM, command_id))
        deadline = time.monotonic() + GRANT_WAIT
        while True:
            message = self._receive(deadline - time.monotonic())
            if message is None:
                return False
            if message[0] == GRANT and message[1] == command_id:
                return message[2]
            self._backlog.append(message)

    def _run_command(self, command_id, command):
        if self._status != ONLINE:
            self._send((RESULT, command_id, commands.outcome(commands.NOT_SENT, None, "the controller is not connected")))
            return
        if not self._granted(command_id):
            # The browser has been answered meanwhile: dropped, unsent.
            self._send((RESULT, command_id, commands.outcome(commands.NOT_SENT, None, "too late")))
            return
        operation, call = command_calls.call_for(command)
        self._client.setRequestTimeout(COMMAND_TIMEOUT_MS)
        status = call(self._client)
        self._client.setRequestTimeout(REQUEST_TIMEOUT_MS)
        self._send((RESULT, command_id, command_outcome(status, operation)))
        error = error_for(status, operation)
        if isinstance(error, ConnectionLost):
            raise failures.SessionLost(failures.describe(error))

    # -- the session ---------------------------------------------------------------

    def _open_session(self):
        if self._client is None:
            self._client = tolv.RpcClient()
            self._client.setEventHandler(self._inbox.on_event)
            self._client.setLogHandler(self._inbox.on_log)
        client = self._client
        client.disconnect()  # whatever is left of the last session
        client.setRequestTimeout(REQUEST_TIMEOUT_MS)
        self._serve_view()
        status = client.connect(self._host, self._port)
        if status != Status.OK:
            raise failures.connect_failed(self._host, self._port, status, REQUEST_TIMEOUT_MS / 1000.0)
        self._serve_view()
        status = client.login(self._user, self._password)
        if status != Status.OK:
            raise failures.login_failed(self._host, self._port, status, REQUEST_TIMEOUT_MS / 1000.0)
        details = self._read("get_agv_details")
        self._label = details.name or self.key
        self._map_key = None  # fetch the map afresh: it may have changed meanwhile
        self._status, self._message = ONLINE, ""
        if self._unreachable:
            self._unreachable = False
            self._send((NOTICE, "{} is back: {} online".format(self.key, self._label)))

    def _close_session(self):
        if self._client is not None:
            if self._client.hasLogined():
                self._client.logout()
            self._client.disconnect()

    def _lost(self, why, backoff):
        if not self._unreachable:
            self._unreachable = True
            self._send((NOTICE, "{} unreachable: {}".format(self.key, why)))
        self._status, self._message = LOST, "{}; retrying in {:.1f} s".format(why, backoff)
        self._problems.clear()
        self._publish()

    def _read(self, operation, *args, timeout_ms=REQUEST_TIMEOUT_MS):
        """What the client's `operation` returns; TolvError if the
        controller refused it, SessionLost if the link is gone."""
        self._serve_view()
        client = self._client
        if timeout_ms != REQUEST_TIMEOUT_MS:
            client.setRequestTimeout(timeout_ms)
        try:
            return call_checked(client, operation, *args)
        except ConnectionLost as lost:
            raise failures.SessionLost(failures.describe(lost))
        finally:
            if timeout_ms != REQUEST_TIMEOUT_MS:
                client.setRequestTimeout(REQUEST_TIMEOUT_MS)

    # -- polling ---------------------------------------------------------------------

    def _poll_until_lost(self):
        period = 1.0 / STATE_RATE
        tick = 0
        next_layout = next_poll = time.monotonic()
        while True:
            if time.monotonic() >= next_layout:
                self._poll_part("map", self._poll_layout)
                next_layout = time.monotonic() + LAYOUT_PERIOD
            self._poll_part("state", self._poll_state, tick % LASER_EVERY == 0)
            self._publish()
            tick += 1
            # Behind (a slow map fetch): start again from now, do not catch up.
            next_poll = max(next_poll + period, time.monotonic())
            self._serve_view(until=next_poll)

    def _poll_part(self, part, poll, *args):
        """Runs one part of a round; a read the controller refused leaves
        that part as it was and says so on the page until it reads again."""
        try:
            poll(*args)
        except TolvError as error:
            self._problems[part] = "cannot read the {}: {}".format(part, error)
        else:
            self._problems.pop(part, None)

    def _poll_state(self, with_laser):
        info = self._read("get_running_info")
        pose = self._read("get_agv_current_pose")
        nav = self._read("get_nav_info")
        laser = self._read("get_laser_point_cloud") if with_laser else None
        self._state["running"] = page_values.running_info(info)
        self._state["pose"] = page_values.pose(pose)
        self._state["nav"] = page_values.nav_info(nav)
        if laser is not None:
            self._state["laser"] = page_values.points(laser)
        self._state["updated"] = round(time.time(), 3)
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
        header = self._read("get_current_map_header")
        listed = {h.id: h.stamp for h in self._read("get_map_list")}
        map_key = (header.id, header.stamp, listed.get(header.id))
        if map_key != self._map_key:
            grid = self._read("get_grid_map_from_agv", header, timeout_ms=GRID_TIMEOUT_MS) \
                if header.id else None
            if header.id != self._map_id:
                self._map_id = header.id
                self._trail.clear()
            if grid is not None and grid.width:
                self._send((RESOURCE, "grid", _encoded(page_values.grid(grid))))
                self._grid_version += 1
            # A grid that did not come is asked for again next round.
            if grid is None or grid.width:
                self._map_key = map_key
        layout = page_values.layout(self._read("get_all_stations"), self._read("get_all_paths"),
                                    self._read("get_all_map_virtual_area"))
        if layout != self._layout:
            self._layout = layout
            self._send((RESOURCE, "layout", _encoded(layout)))
            self._layout_version += 1

    def _publish(self):
        state = dict(self._state)
        problems = "; ".join(self._problems[part] for part in sorted(self._problems))
        state.update({
            "key": self.key,
            "label": self._label,
            "status": self._status,
            "message": self._message or problems,
            "map": {"id": self._map_id, "grid_version": self._grid_version,
                    "layout_version": self._layout_version},
            "trail": list(self._trail),
            "events": list(self._inbox.events),
            "logs": list(self._inbox.logs),
        })
        self._send((STATE, state))
