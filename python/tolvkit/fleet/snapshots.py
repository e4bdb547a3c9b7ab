"""What a fleet knows of its vehicles: the latest snapshot of each, the map
pictures and layouts its workers fetched; filled on the fleet's thread,
read by any.

A vehicle's events and log lines travel apart from its snapshots, and only
when they changed (messages.SNAPSHOTS): the book keeps the last ones."""
import threading
import time
from typing import Any, Dict, List, Optional, Set, Tuple

from .records import Lines, MapKey, MapPicture, Suffix, VehicleSnapshot, from_suffix, read_again, unseen


class SnapshotBook:
    def __init__(self, vehicles: List[str]) -> None:
        self._lock = threading.Condition()
        self._snapshots = {key: unseen(key) for key in vehicles}  # type: Dict[str, VehicleSnapshot]
        self._heard_of = set()  # type: Set[str]  # vehicles a worker has reported on
        self._pictures = {}  # type: Dict[MapKey, MapPicture]
        self._layouts = {}  # type: Dict[MapKey, Dict[str, Any]]

    # -- reading -------------------------------------------------------------------------

    def snapshot(self) -> Dict[str, VehicleSnapshot]:
        with self._lock:
            return dict(self._snapshots)

    def unreachable(self) -> Dict[str, str]:
        with self._lock:
            return {key: seen.reason for key, seen in self._snapshots.items() if not seen.reachable}

    def wait_fresh(self, timeout: float) -> bool:
        since = time.time()
        deadline = time.monotonic() + timeout

        def fresh() -> bool:
            return all(seen.taken >= since or (not seen.reachable and key in self._heard_of)
                       for key, seen in self._snapshots.items())

        with self._lock:
            while not fresh():
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return False
                self._lock.wait(remaining)
            return True

    def wait_read_since(self, vehicle: str, since: float, deadline: float) -> bool:
        """Waits until `vehicle` has been read at or after the time.time()
        `since`, or found unreachable, until the monotonic `deadline`."""
        with self._lock:
            while True:
                seen = self._snapshots[vehicle]
                if seen.taken >= since or not seen.reachable:
                    return True
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return False
                self._lock.wait(remaining)

    def map_picture(self, key: MapKey) -> Optional[MapPicture]:
        with self._lock:
            return self._pictures.get(key)

    def known_maps(self) -> List[MapKey]:
        """The maps whose picture and layout are here."""
        with self._lock:
            return [key for key in self._layouts if key in self._pictures]

    def layout(self, vehicle: str) -> Optional[Dict[str, Any]]:
        with self._lock:
            key = self._snapshots[vehicle].map
            return self._layouts.get(key) if key is not None else None

    # -- taking in (the fleet's thread) -----------------------------------------------------

    def take(self, news: List[VehicleSnapshot], changed_lines: Dict[str, Lines],
             unchanged: List[Tuple[str, float, float]], suffixes: Dict[str, Suffix]) -> None:
        """A SNAPSHOTS message's news; `unchanged`: (vehicle, taken,
        duration) of those read again alike; `suffixes`: the trajectories
        sent as the end of the vehicle's last one."""
        with self._lock:
            for key, taken, duration in unchanged:
                self._snapshots[key] = read_again(self._snapshots[key], taken, duration)
            for seen in news:
                suffix = suffixes.get(seen.vehicle)
                if suffix is not None and seen.navigation is not None:  # a worker sends one only with it
                    last = self._snapshots[seen.vehicle].navigation
                    seen = seen._replace(navigation=seen.navigation._replace(
                        trajectory=from_suffix(suffix, last.trajectory if last else ())))
                lines = changed_lines.get(seen.vehicle)
                if lines is None:  # unchanged: kept from the last one
                    kept = self._snapshots[seen.vehicle]
                    lines = kept.events, kept.logs
                if lines[0] or lines[1]:
                    seen = seen._replace(events=lines[0], logs=lines[1])
                self._snapshots[seen.vehicle] = seen
                self._heard_of.add(seen.vehicle)
            self._lock.notify_all()

    def add_picture(self, picture: MapPicture) -> None:
        with self._lock:
            self._pictures[picture.key] = picture

    def set_layout(self, key: MapKey, layout: Dict[str, Any]) -> None:
        """Workers that read the same map at once send it alike: the one
        kept stays, so that a reader who saw it by identity sees no change."""
        with self._lock:
            if self._layouts.get(key) != layout:
                self._layouts[key] = layout

    def still_down(self, key: str, why: str) -> bool:
        """The prober's latest reason for a vehicle that is down; False if
        it was connected again meanwhile (the news is old)."""
        with self._lock:
            seen = self._snapshots[key]
            if seen.reachable:
                return False
            self._snapshots[key] = seen._replace(reason=why)
            self._lock.notify_all()
            return True

    def mark_down(self, keys: List[str], why: str) -> None:
        with self._lock:
            for key in keys:
                self._snapshots[key] = self._snapshots[key]._replace(reachable=False, reason=why)
            self._lock.notify_all()
