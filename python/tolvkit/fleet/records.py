"""What a fleet knows of each vehicle, as plain Python values: named tuples
of numbers, strings and tuples, which cross process boundaries as they are
(pickled) and print, compare and serialise without the binding.

The conversions from the binding's records run in the fleet's worker
processes (tolvkit.fleet.worker); a user's process only reads the results.
"""
import math
from operator import attrgetter
from typing import Any, Dict, List, NamedTuple, Optional, Sequence, Tuple

Point = Tuple[float, float]

class Pose(NamedTuple):
    """Where a vehicle stands: metres and radians in the map's frame."""
    x: float
    y: float
    yaw: float


FLAGS = ("low_battery", "pause", "emergency_stop", "blocked", "localization_loss", "fault_alarm")


class Running(NamedTuple):
    """The controller's running information."""
    mode: str                    # RunningMode's name, e.g. "NAVIGATION", "CHARGING"
    v: float                     # m/s
    w: float                     # rad/s
    battery: int                 # % left
    voltage: float               # V
    current: float               # A; positive while the battery charges
    flags: Tuple[str, ...]       # the raised ones of FLAGS
    location_score: float


class Navigation(NamedTuple):
    """The controller's navigation state."""
    status: str                  # FeedbackStatus's name: "RUNNING", "FINISHED", ...
    type: str                    # NavType's name
    charging: str                # AutoChargingType's name
    goal_id: str                 # '' without a goal station
    goal: Optional[Pose]         # the goal station's pose, None without one
    trajectory: Tuple[Point, ...]


class MapKey(NamedTuple):
    """Which map a vehicle is on: its id and the stamp of its version."""
    id: str
    stamp: int


class MapPicture(NamedTuple):
    """A map's occupancy grid as a PNG picture, with its geometry."""
    key: MapKey
    png: bytes                   # greyscale, the map seen from above (tolvkit.maps.grid_to_png)
    width: int                   # cells
    height: int
    resolution: float            # m per cell
    origin: Pose                 # where cell (0, 0) lies


Event = Tuple[float, int]             # (time.time(), event code)
LogLine = Tuple[float, int, str]      # (time.time(), level, text)
Lines = Tuple[Tuple[Event, ...], Tuple[LogLine, ...]]  # a vehicle's latest (events, logs)


class VehicleSnapshot(NamedTuple):
    """One vehicle as a fleet last saw it.

    pose, running and navigation always come from one successful round of
    reads, taken at `taken`: a read that fails never stands in for state.
    When the latest round failed the vehicle is marked unreachable with the
    reason, and these fields keep what the last good round read."""
    vehicle: str                 # the address it is known by, 'HOST:PORT'
    name: str                    # the controller's name; the address until it is known
    taken: float                 # time.time() when the state below was read; 0.0 before the first read
    duration: float              # s that those reads took
    reachable: bool              # False: its latest reads or connection failed, see reason
    reason: str                  # why it is unreachable; '' when reachable
    pose: Optional[Pose]         # None until first read
    running: Optional[Running]
    navigation: Optional[Navigation]
    laser: Optional[Tuple[Point, ...]]  # vehicle frame (x forward, y left); only for watched vehicles
    map: Optional[MapKey]        # only for a fleet that follows maps
    events: Tuple[Event, ...]    # the latest ones, oldest first; only for a fleet that keeps them
    logs: Tuple[LogLine, ...]
    serial: str = ""             # the controller's serial number (TolvDetails.SN), read with its name


    @property
    def distance_left(self) -> float:
        """Metres along the rest of the planned trajectory, from the pose,
        as a task's Feedback has it; 0.0 without a trajectory."""
        if self.pose is None or self.navigation is None or not self.navigation.trajectory:
            return 0.0
        return path_length(((self.pose.x, self.pose.y),) + self.navigation.trajectory)


def read_state(seen: VehicleSnapshot) -> Tuple[Any, ...]:
    """What a round of reads fills: a round that reads the same as the last
    one says only when it was taken."""
    return seen.pose, seen.running, seen.navigation, seen.laser, seen.map


_TAKEN = VehicleSnapshot._fields.index("taken")
_AFTER_DURATION = VehicleSnapshot._fields.index("duration") + 1


def read_again(seen: VehicleSnapshot, taken: float, duration: float) -> VehicleSnapshot:
    """`seen` as a round taken at `taken`, lasting `duration` s, read it
    again; a third of _replace's cost, on the fleet's thread for most
    vehicles' polls."""
    return VehicleSnapshot._make(seen[:_TAKEN] + (taken, duration) + seen[_AFTER_DURATION:])


def path_length(points: Sequence[Point]) -> float:
    return sum(math.hypot(b[0] - a[0], b[1] - a[1]) for a, b in zip(points, points[1:]))


def unseen(vehicle: str) -> VehicleSnapshot:
    """The snapshot of a vehicle before anything was read of it."""
    return VehicleSnapshot(vehicle, vehicle, 0.0, 0.0, False, "not connected yet", None, None, None, None, None,
                           (), ())


_ENUM_NAMES = {}  # type: Dict[type, Dict[int, str]]


def enum_name(value: Any) -> str:
    """The name of one of the binding's enumeration values. Its `.name`
    costs a few times a lookup by number, on every poll of every vehicle."""
    kind = type(value)
    names = _ENUM_NAMES.get(kind)
    if names is None:
        names = _ENUM_NAMES[kind] = {int(member): name for name, member in kind.__members__.items()}
    number = int(value)
    return names.get(number) or str(number)


def pose(record: Any) -> Pose:
    return Pose(record.x, record.y, record.yaw)


_XY = attrgetter("x", "y")   # (x, y) of a point record: each field read costs over a microsecond
SUFFIX_CHECK_MIN = 3         # points a trajectory needs before it is matched against the last one


def points(records: Sequence[Any]) -> Tuple[Point, ...]:
    return tuple(map(_XY, records))


def trajectory(records: Sequence[Any], previous: Tuple[Point, ...] = ()) -> Tuple[Point, ...]:
    """points(records), reusing `previous` (the same vehicle's last one).

    A controller reports what is left of its planned trajectory: each poll's
    is the end of the last one, with a first point where the vehicle now
    is. Converting a path of 150 points costs 0.3 ms a poll, more than the
    three reads; recognised by its second, middle and last points, what is
    left is taken from the last one and only the first point is read."""
    count = len(records)
    offset = len(previous) - count
    if count >= SUFFIX_CHECK_MIN and offset >= 0:
        middle = count // 2
        if _XY(records[-1]) == previous[-1] and _XY(records[1]) == previous[offset + 1] and \
                _XY(records[middle]) == previous[offset + middle]:
            return (_XY(records[0]),) + previous[offset + 1:]
    return points(records)


Suffix = Tuple[Point, int]   # a trajectory as (its first point, how many of the last one's end points follow)


def suffix_of(current: Tuple[Point, ...], last: Tuple[Point, ...]) -> Optional[Suffix]:
    """`current` as a Suffix of `last` when it is a new first point before
    the end of `last` (as trajectory() makes it, sharing its points), else
    None."""
    kept = len(current) - 1
    if kept < SUFFIX_CHECK_MIN or len(last) < len(current) or current[1:] != last[len(last) - kept:]:
        return None
    return current[0], kept


def from_suffix(suffix: Suffix, last: Tuple[Point, ...]) -> Tuple[Point, ...]:
    first, kept = suffix
    return (first,) + last[len(last) - kept:]


# A record's fields read in one call each: the conversions run on every
# poll of every vehicle, and one attrgetter costs less than its reads one by one.
_RUNNING_FIELDS = attrgetter("running_mode", "current_speed", "remaining_voltage", "battery_voltage",
                             "battery_current", "location_score")
_FLAG_FIELDS = attrgetter(*FLAGS)
_NAVIGATION_FIELDS = attrgetter("status", "nav_type", "auto_charging_type", "goal_station", "current_trajectory")


def running(info: Any) -> Running:
    mode, speed, battery, voltage, current, score = _RUNNING_FIELDS(info)
    raised = _FLAG_FIELDS(info)
    flags = tuple(name for name, up in zip(FLAGS, raised) if up) if any(raised) else ()
    return Running(enum_name(mode), speed.v, speed.w, battery, voltage, current, flags, score)


def navigation(info: Any, previous: Optional[Navigation] = None) -> Navigation:
    """The navigation state; `previous`, the same vehicle's last one, saves
    converting the trajectory again."""
    status, nav_type, charging, goal, planned = _NAVIGATION_FIELDS(info)
    goal_id = goal.header.id
    return Navigation(enum_name(status), enum_name(nav_type), enum_name(charging), goal_id,
                      pose(goal.pose) if goal_id else None,
                      trajectory(planned, previous.trajectory if previous else ()))


def map_picture(key: MapKey, grid: Any) -> MapPicture:
    from ..maps import grid_to_png  # the cell helpers: only a worker that fetched a grid needs them
    return MapPicture(key, grid_to_png(grid), grid.width, grid.height, grid.resolution, pose(grid.origin))


def layout(stations: Sequence[Any], paths: Sequence[Any], areas: Sequence[Any]) -> Dict[str, List[Dict[str, Any]]]:
    """A map's stations, paths and virtual areas as JSON-ready values:
    {"stations": [{"id", "type", "pose"}], "paths": [{"id", "shape",
    "one_way", "from", "to", "controls"}], "areas": [{"id", "type", "shape",
    "width_speed", "vertices"}]}, poses as [x, y, yaw], points as [x, y]."""
    return {
        "stations": [{"id": s.header.id, "type": s.type, "pose": list(pose(s.pose))} for s in stations],
        "paths": [{"id": p.header.id, "shape": enum_name(p.shape), "one_way": p.use_direction,
                   "from": p.start_station_id, "to": p.end_station_id,
                   "controls": [list(point) for point in points(p.control_points)]} for p in paths],
        "areas": [{"id": a.header.id, "type": enum_name(a.type), "shape": enum_name(a.shape), "width_speed": a.width_speed,
                   "vertices": [list(point) for point in points(a.vertex)]} for a in areas],
    }
