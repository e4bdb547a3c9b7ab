"""The latest state of every vehicle as the page shows it, shared by all
browsers, and the frames that carry it.

A browser's event stream starts with a full frame (every vehicle, with its
trail so far and its recent events and log lines); after that each frame
holds only what changed since the version that stream last got: the poses
of the vehicles that moved as one flat array, how far along its path each
driving vehicle is as another, and per vehicle the parts that changed
(status, running information, navigation, path) and the events and log
lines that came in since. A path goes once per plan, never while the
vehicle only drives along it; a line goes once. A vehicle's pose and its
place along its path go to a browser as they are read while that browser
has it in view up close or selected (set_view, select), else once every
OUT_OF_VIEW_INTERVAL. Frames from one version are encoded once for all
browsers that have the same vehicles close up (those from afar: none).
Laser points go only to the browsers that selected that vehicle
(laser_frame).

Frames (JSON):
  {"full": true, "version": V, "stream": ID, "states": [state, ...], "vehicles": [vehicle, ...]}
      states: the names of the vehicles' states, trouble first (states.STATES)
      vehicle: {"key", "label", "serial", "status", "state", "message",
                "map": {"id", "stamp"[, "width", "height", "resolution", "origin"]} | null,
                "layout": digest | null, "pose": [x, y, yaw] | null, "running", "nav", "path", "left",
                "speed": [v, w] | null, "events", "logs", "trail": [[x, y], ...]}
      left: the number of points of "path" still ahead, the first where the vehicle is
  {"version": V, "poses": [i, x, y, yaw, i, ...], "left": [i, left, i, ...], "speeds": [i, v, w, i, ...],
   "changes": [{"i": i, part: value, ...}]}
      i: the vehicle's place in the full frame's list; parts as in the full
      frame, except "events" and "logs": the lines new since
  {"laser": {"key": K, "points": [[x, y], ...]}}: for the selected vehicle only

The fleet's thread updates (update()); the server's loop reads; a
listener (the server) is told of every change.
"""
import collections
import hashlib
import json
import math
import threading
import time
from typing import Any, Dict

from ..fleet.records import VehicleSnapshot
from . import states

# Poses to the centimetre and centiradian: finer than the page draws a
# vehicle at any zoom, and each driving vehicle's pose goes out ten times a
# second. Layouts to the millimetre: they go once.
POSE_DIGITS = 2
DIGITS = 3
SPEED_DIGITS = 1           # m/s and rad/s: a tenth tells a vehicle speeding up from one at speed, and each change resends the running information
ELECTRIC_DIGITS = 1        # V and A, as the page shows them
TIME_DIGITS = 3            # s of an event's or log line's time
TRAIL_SPACING = 0.05       # m between recorded trail points (the page extends trails by the same rule)
TRAIL_POINTS = 400
LINES_KEPT = 30            # events and log lines of each vehicle that a full frame carries
PARTS = ("status", "running", "nav", "path")
# How a vehicle moves: to a browser as read while it has the vehicle close
# up, else at the slow rounds; each a flat array of a delta frame.
MOTION = ("pose", "left", "speed")
MOTION_ARRAYS = {"pose": "poses", "left": "left", "speed": "speeds"}
LINES = ("events", "logs")
PATH_TOLERANCE = 0.05      # m a reported trajectory's points may lie off the path sent and still be on it
PATH_LOOKAHEAD = 64        # segments of the path searched for the vehicle's place beyond the last one
LAYOUT_DIGEST_LENGTH = 16
_AFTER_DURATION = VehicleSnapshot._fields.index("duration") + 1   # the fields a round of reads fills
MAX_VIEWED = 200           # vehicles a browser may name as in view (view.js VIEWED_MAX)
# s between the poses of a vehicle out of a browser's view: from afar a
# vehicle moves a pixel or two in a second (view.js eases over it), and
# two hundred driving ones would take 50 KB/s at the rate they are read.
OUT_OF_VIEW_INTERVAL = 1.0
NONE_CLOSE = frozenset()


def _encoded(value):
    return json.dumps(value, separators=(",", ":")).encode()


def _round(value):
    return round(value, DIGITS)


def _points(points, digits=DIGITS):
    return [[round(x, digits), round(y, digits)] for x, y in points]


def _rounded(value):
    """A JSON-ready value with every float rounded to DIGITS."""
    if isinstance(value, float):
        return _round(value)
    if isinstance(value, dict):
        return {name: _rounded(item) for name, item in value.items()}
    if isinstance(value, (list, tuple)):
        return [_rounded(item) for item in value]
    return value


def pose_value(pose):
    return [round(pose.x, POSE_DIGITS), round(pose.y, POSE_DIGITS), round(pose.yaw, POSE_DIGITS)]


def running_value(running):
    """The running information to the digits the page shows: a reading that
    moves below them is no change to send. Without the speed, which moves
    with the vehicle (speed_value)."""
    return {"mode": running.mode, "battery": running.battery, "voltage": round(running.voltage, ELECTRIC_DIGITS),
            "on_board": running.mode == "CHARGING",
            # Current flowing into the battery, whatever the mode says;
            # the current itself and the location score move at every
            # read, and the page shows neither.
            "charging": running.current > 0, "flags": list(running.flags)}


def speed_value(running):
    return [round(running.v, SPEED_DIGITS), round(running.w, SPEED_DIGITS)]


def nav_value(navigation):
    """The navigation state; its trajectory is the "path" part, and how
    much of it is left goes on its own ("left")."""
    goal = {"id": navigation.goal_id, "pose": pose_value(navigation.goal)} if navigation.goal_id else None
    return {"status": navigation.status, "type": navigation.type, "charging": navigation.charging, "goal": goal}


def _segment_distance(point, a, b):
    dx, dy = b[0] - a[0], b[1] - a[1]
    length2 = dx * dx + dy * dy
    t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((point[0] - a[0]) * dx + (point[1] - a[1]) * dy) / length2))
    return math.hypot(point[0] - a[0] - t * dx, point[1] - a[1] - t * dy)


def path_value(trajectory, sent, sent_left):
    """(the planned path as the page keeps it, how many of its points are
    still ahead). A controller reports what is left of its trajectory, the
    first point where the vehicle is, the others along the plan, spaced
    anew as it drives. While they lie on the path last `sent` and end where
    it ends, that one stays, and "left" says from which of its points on
    the page draws it; a new plan is sent whole. `sent_left` is the last
    "left": the search for the vehicle's place starts there, as it only
    moves on. Only the points looked at are rounded: a plant's path has
    hundreds, and a driving vehicle's comes ten times a second."""
    count = len(trajectory)
    if sent and count > 1 and _points((trajectory[-1],), POSE_DIGITS)[0] == sent[-1]:
        ahead = _points((trajectory[1],), POSE_DIGITS)[0]
        start = max(0, len(sent) - sent_left - 1)
        best, nearest = None, PATH_TOLERANCE
        for index in range(start, min(len(sent) - 1, start + PATH_LOOKAHEAD)):
            distance = _segment_distance(ahead, sent[index], sent[index + 1])
            if distance < nearest:
                best, nearest = index, distance
            elif best is not None:
                break   # past its place: the path goes on away from it
        if best is not None:
            return sent, len(sent) - best
    return _points(trajectory, POSE_DIGITS), count


def new_lines(latest, last_taken):
    """The entries of `latest` (a vehicle's recent lines, oldest first) that
    came after `last_taken`, the newest one taken before; all of them when
    it is no longer among them."""
    if last_taken is not None:
        for index in range(len(latest) - 1, -1, -1):
            if latest[index] == last_taken:
                return latest[index + 1:]
    return latest


def map_value(key, picture):
    """The map a vehicle is on; its picture's geometry once the picture is
    there to fetch."""
    if key is None:
        return None
    value = {"id": key.id, "stamp": key.stamp}
    if picture is not None:
        value.update(width=picture.width, height=picture.height, resolution=picture.resolution,
                     origin=pose_value(picture.origin))
    return value


def line_value(entry):
    """An event [time, code] or a log line [time, level, text] as sent."""
    return [round(entry[0], TIME_DIGITS)] + list(entry[1:])


def _put(array, index, value):
    """Adds a vehicle's motion value to a delta frame's flat array."""
    if value is None:
        return
    array.append(index)
    if isinstance(value, list):
        array.extend(value)
    else:
        array.append(value)


class _Vehicle:
    def __init__(self, key):
        self.key = key
        self.parts = {"status": {"label": key, "serial": "", "status": states.CONNECTING, "state": "unreachable",
                                 "message": "",
                                 "map": None, "layout": None},
                      "running": None, "nav": None, "path": []}  # type: Dict[str, Any]  # part -> its JSON-ready value
        self.versions = dict.fromkeys(PARTS, 0)
        self.motion = {"pose": None, "left": 0, "speed": None}  # type: Dict[str, Any]
        self.motion_versions = dict.fromkeys(MOTION, 0)
        # How it moved at the last slow round, for the browsers that do not
        # have it close up.
        self.slow_motion = dict(self.motion)
        self.slow_version = 0
        self.lines = {kind: collections.deque(maxlen=LINES_KEPT) for kind in LINES}  # kind -> (version, value)
        self.last_taken = dict.fromkeys(LINES)   # kind -> the newest entry taken, as the fleet gave it
        self.trail = collections.deque(maxlen=TRAIL_POINTS)
        self.laser = None
        self.laser_version = 0
        self.shown = None   # what of its last snapshot the page shows, with its layout and picture
        self.changed_version = 0   # the latest version in which anything a delta frame carries changed


class Hub:
    def __init__(self, vehicle_keys, follows_maps=True, clock=time.monotonic):
        """`follows_maps`: the fleet reads the vehicles' maps, so a vehicle
        without one is told as such; `clock` times the rounds in which
        the vehicles out of view move (OUT_OF_VIEW_INTERVAL)."""
        self._lock = threading.Lock()
        self._follows_maps = follows_maps
        self._clock = clock
        self._next_slow_round = 0.0
        self._vehicles = [_Vehicle(key) for key in vehicle_keys]
        self._by_key = {vehicle.key: vehicle for vehicle in self._vehicles}
        self._layouts = {}           # digest -> encoded layout
        self._layout_digest_of = {}  # id() of a layout object -> (that object, its digest)
        self._version = 0
        self._frames = {}            # (version seen, vehicles close up) -> encoded frame to the current version
        self._listener = None
        self._selections = {}        # stream id -> selected vehicle key
        self._views = {}             # stream id -> the vehicles its browser has in view up close
        self._close_up = {}          # stream id -> its view and its selection: their poses as they come
        self._on_selection = None
        self._on_interest = None

    def set_listener(self, listener):
        """listener() is called after every change; it must not block."""
        self._listener = listener

    def on_selection(self, callback):
        """callback(keys) is called with the set of vehicles some browser
        selected, whenever it changes."""
        self._on_selection = callback

    def on_interest(self, callback):
        """callback(keys) is called with the set of vehicles some browser
        selected or has in view up close, whenever it changes: those a
        person watches, polled at the full rate even while they stand."""
        self._on_interest = callback

    @property
    def version(self):
        with self._lock:
            return self._version

    @property
    def keys(self):
        return [vehicle.key for vehicle in self._vehicles]

    # -- the fleet's side -------------------------------------------------------------

    def update(self, snapshots, layouts=None, pictures=None):
        """Takes in new snapshots (fleet.records.VehicleSnapshot), with the
        layouts of their vehicles by key and the pictures of their maps by
        MapKey (fleet.records.MapPicture), where known."""
        layouts, pictures = layouts or {}, pictures or {}
        with self._lock:
            version = self._version + 1
            changed = False
            for snapshot in snapshots:
                vehicle = self._by_key.get(snapshot.vehicle)
                if vehicle is not None:
                    changed |= self._take(vehicle, snapshot, layouts.get(snapshot.vehicle),
                                          pictures.get(snapshot.map), version)
            changed |= self._slow_round(version)
            if changed:
                self._version = version
                self._frames.clear()
        if changed and self._listener is not None:
            self._listener()

    def _slow_round(self, version):
        """Once every OUT_OF_VIEW_INTERVAL: where each vehicle that moved
        is now, for the browsers that do not have it in view."""
        now = self._clock()
        if now < self._next_slow_round:
            return False
        self._next_slow_round = now + OUT_OF_VIEW_INTERVAL
        moved = False
        for vehicle in self._vehicles:
            if self._moved_since_slow_round(vehicle):
                self._publish_slowly(vehicle, version)
                moved = True
        return moved

    @staticmethod
    def _moved_since_slow_round(vehicle):
        return max(vehicle.motion_versions.values()) > vehicle.slow_version

    @staticmethod
    def _publish_slowly(vehicle, version):
        vehicle.slow_motion, vehicle.slow_version = dict(vehicle.motion), version
        vehicle.changed_version = version

    def _take(self, vehicle, snapshot, layout, picture, version):
        # Most vehicles stand: read again alike, the same values (the same
        # objects, which compare at once), nothing to work out again.
        shown = (snapshot.name,) + snapshot[_AFTER_DURATION:] + (layout, picture)
        if shown == vehicle.shown:
            return False
        vehicle.shown = shown
        status = {"label": snapshot.name, "serial": snapshot.serial, "status": states.link_of(snapshot),
                  "state": states.state_of(snapshot),
                  "message": states.message_of(snapshot, self._follows_maps),
                  "map": map_value(snapshot.map, picture),
                  "layout": self._layout_digest(layout)}
        navigation = snapshot.navigation
        path, left = path_value(navigation.trajectory, vehicle.parts["path"], vehicle.motion["left"]) \
            if navigation else ([], 0)
        parts = {"status": status,
                 "running": running_value(snapshot.running) if snapshot.running else None,
                 "nav": nav_value(navigation) if navigation else None, "path": path}
        changed = False
        for name, value in parts.items():
            if value != vehicle.parts[name]:
                vehicle.parts[name] = value
                vehicle.versions[name] = version
                changed = True
        for kind in LINES:
            changed |= self._take_lines(vehicle, kind, getattr(snapshot, kind), version)
        motion = {"pose": pose_value(snapshot.pose) if snapshot.pose is not None else vehicle.motion["pose"],
                  "left": left, "speed": speed_value(snapshot.running) if snapshot.running else None}
        for name, value in motion.items():
            if value != vehicle.motion[name]:
                vehicle.motion[name] = value
                vehicle.motion_versions[name] = version
                changed = True
        if vehicle.motion_versions["pose"] == version:
            self._extend_trail(vehicle, motion["pose"])
        if changed:
            vehicle.changed_version = version
        laser = _points(snapshot.laser) if snapshot.laser is not None else None
        if laser is not None and laser != vehicle.laser:
            vehicle.laser = laser
            vehicle.laser_version = version
            changed = True
        return changed

    @staticmethod
    def _take_lines(vehicle, kind, latest, version):
        if not latest:
            return False
        news = new_lines(latest, vehicle.last_taken[kind])
        vehicle.last_taken[kind] = latest[-1]
        for entry in news:
            vehicle.lines[kind].append((version, line_value(entry)))
        return bool(news)

    def _layout_digest(self, layout):
        """The digest under which the page fetches this layout; layouts
        alike share one. A fleet gives every vehicle on one map the same
        object, whose encoding (a tenth of a second in a plant) is done
        once."""
        if layout is None:
            return None
        seen = self._layout_digest_of.get(id(layout))
        if seen is not None and seen[0] is layout:
            return seen[1]
        encoded = _encoded(_rounded(layout))
        digest = hashlib.sha256(encoded).hexdigest()[:LAYOUT_DIGEST_LENGTH]
        self._layouts.setdefault(digest, encoded)
        self._layout_digest_of[id(layout)] = (layout, digest)
        return digest

    @staticmethod
    def _extend_trail(vehicle, pose):
        x, y = pose[0], pose[1]
        if vehicle.trail:
            last_x, last_y = vehicle.trail[-1]
            if (x - last_x) ** 2 + (y - last_y) ** 2 < TRAIL_SPACING ** 2:
                return
        vehicle.trail.append([x, y])

    # -- the browsers' side --------------------------------------------------------------

    def map_resources(self):
        """({(map id, stamp)} of the pictures the page will fetch, {layout
        digests}) of the vehicles as they are now."""
        with self._lock:
            statuses = [vehicle.parts["status"] for vehicle in self._vehicles]
        pictures = {(s["map"]["id"], s["map"]["stamp"]) for s in statuses if s["map"] and "width" in s["map"]}
        return pictures, {s["layout"] for s in statuses if s["layout"]}

    def layout(self, digest):
        """The encoded layout of that digest, or None."""
        with self._lock:
            return self._layouts.get(digest)

    def frame(self, seen, stream_id):
        """(version, encoded frame) that brings a stream from version
        `seen` (-1: nothing yet) to the current one."""
        with self._lock:
            if seen < 0:
                return self._version, self._full(stream_id)
            close_up = self._close_up.get(stream_id, NONE_CLOSE)
            frame = self._frames.get((seen, close_up))
            if frame is None:
                frame = self._frames[seen, close_up] = self._delta(seen, close_up)
            return self._version, frame

    def _full(self, stream_id):
        vehicles = []
        for vehicle in self._vehicles:
            entry = {"key": vehicle.key, "trail": list(vehicle.trail)}
            entry.update(vehicle.motion)
            entry.update(vehicle.parts["status"])
            for name in PARTS[1:]:
                entry[name] = vehicle.parts[name]
            for kind in LINES:
                entry[kind] = [value for _, value in vehicle.lines[kind]]
            vehicles.append(entry)
        return _encoded({"full": True, "version": self._version, "stream": stream_id, "states": states.STATES,
                         "vehicles": vehicles})

    def _delta(self, seen, close_up):
        """What changed since version `seen`: the vehicles `close_up` move
        as they are read, the others once every OUT_OF_VIEW_INTERVAL."""
        arrays = {name: [] for name in MOTION}
        changes = []
        for index, vehicle in enumerate(self._vehicles):
            if vehicle.changed_version <= seen:
                continue   # most of a plant's vehicles stand
            slow_news = vehicle.slow_version > seen
            if vehicle.key in close_up:
                for name in MOTION:
                    if slow_news or vehicle.motion_versions[name] > seen:
                        _put(arrays[name], index, vehicle.motion[name])
            elif slow_news:
                for name in MOTION:
                    _put(arrays[name], index, vehicle.slow_motion[name])
            elif vehicle.versions["path"] > seen:
                # A new path goes with where along it the vehicle is now.
                _put(arrays["left"], index, vehicle.motion["left"])
            change = {}
            if vehicle.versions["status"] > seen:
                change.update(vehicle.parts["status"])
            for name in PARTS[1:]:
                if vehicle.versions[name] > seen:
                    change[name] = vehicle.parts[name]
            for kind in LINES:
                lines = vehicle.lines[kind]
                if lines and lines[-1][0] > seen:
                    change[kind] = [value for version, value in lines if version > seen]
            if change:
                change["i"] = index
                changes.append(change)
        frame = {"version": self._version, "changes": changes}  # type: Dict[str, Any]
        for name, values in arrays.items():
            frame[MOTION_ARRAYS[name]] = values
        return _encoded(frame)

    def laser_frame(self, key, seen):
        """(laser version, encoded laser frame) of vehicle `key` when newer
        than `seen`, else (seen, None)."""
        with self._lock:
            vehicle = self._by_key.get(key)
            if vehicle is None or vehicle.laser_version <= seen or vehicle.laser is None:
                return seen, None
            return vehicle.laser_version, _encoded({"laser": {"key": key, "points": vehicle.laser}})

    # -- selections ---------------------------------------------------------------------------

    def select(self, stream_id, key):
        """Stream `stream_id`'s browser selected vehicle `key` (None: none);
        False when no such stream or vehicle is known."""
        with self._lock:
            if stream_id not in self._selections or (key is not None and key not in self._by_key):
                return False
            self._selections[stream_id] = key
            moved = self._close_up_changed(stream_id)
        self._selection_changed(moved)
        return True

    def set_view(self, stream_id, keys):
        """Stream `stream_id`'s browser has vehicles `keys` in view (at most
        MAX_VIEWED: from afar it names none); False when no such stream or
        one of the vehicles is unknown, or too many."""
        keys = frozenset(keys)
        with self._lock:
            if stream_id not in self._selections or len(keys) > MAX_VIEWED or not keys <= self._by_key.keys():
                return False
            self._views[stream_id] = keys
            moved = self._close_up_changed(stream_id)
        self._selection_changed(moved)
        return True

    def selection(self, stream_id):
        with self._lock:
            return self._selections.get(stream_id)

    def open_stream(self, stream_id):
        with self._lock:
            self._selections[stream_id] = None

    def close_stream(self, stream_id):
        with self._lock:
            if stream_id not in self._selections:
                return
            del self._selections[stream_id]
            self._views.pop(stream_id, None)
            self._close_up.pop(stream_id, None)
        self._selection_changed()

    def _close_up_changed(self, stream_id):
        """Takes in the stream's new view and selection; True when that
        moved a vehicle: one just come into view is sent where it is now,
        not where it was at the last slow round."""
        selected = self._selections[stream_id]
        close_up = self._views.get(stream_id, NONE_CLOSE) | ({selected} if selected is not None else NONE_CLOSE)
        came = close_up - self._close_up.get(stream_id, NONE_CLOSE)
        self._close_up[stream_id] = close_up
        stale = [vehicle for vehicle in map(self._by_key.get, came) if self._moved_since_slow_round(vehicle)]
        if not stale:
            return False
        self._version += 1
        self._frames.clear()
        for vehicle in stale:
            self._publish_slowly(vehicle, self._version)
        return True

    def _selection_changed(self, moved=False):
        with self._lock:
            selected = {key for key in self._selections.values() if key is not None}
            watched = selected.union(*self._views.values())
        if moved and self._listener is not None:
            self._listener()
        if self._on_selection is not None:
            self._on_selection(selected)
        if self._on_interest is not None:
            self._on_interest(watched)
