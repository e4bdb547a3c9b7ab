"""The view's event stream read as a browser reads it: a full frame, then
frames of changes applied to it (python/tolvkit/view/hub.py), and the laser
frames of the selected vehicle.
"""
import http.client
import json

from tolvkit.view.hub import LINES, LINES_KEPT

HTTP_TIMEOUT = 10.0


class StreamReader:
    """One event stream of the view; `vehicles` (key -> state, in the view's
    order) is what a browser would show after the frames read so far."""

    def __init__(self, host, port, headers=None, timeout=HTTP_TIMEOUT):
        self.connection = http.client.HTTPConnection(host, port, timeout=timeout)
        self.connection.request("GET", "/events", headers=headers or {})
        self.response = self.connection.getresponse()
        if self.response.status != 200:
            raise AssertionError("the stream answered {}".format(self.response.status))
        self.stream_id = None
        self.vehicles = {}
        self.order = []
        self.frames = []     # (bytes of the frame, decoded frame)
        self.laser = None    # the latest {"key", "points"}

    def next_frame(self):
        """Reads up to the next state frame and applies it; returns it."""
        event = None
        while True:
            line = self.response.fp.readline()
            if not line:
                raise AssertionError("the stream ended")
            if line.startswith(b"event: "):
                event = line[len(b"event: "):].strip()
            elif line.startswith(b"data: "):
                data = line[len(b"data: "):]
                frame = json.loads(data.decode())
                if event == b"laser":
                    self.laser = frame["laser"]
                    event = None
                    continue
                self.frames.append((data, frame))
                self._apply(frame)
                return frame

    def _apply(self, frame):
        if frame.get("full"):
            self.stream_id = frame["stream"]
            self.order = [vehicle["key"] for vehicle in frame["vehicles"]]
            self.vehicles = {vehicle["key"]: dict(vehicle) for vehicle in frame["vehicles"]}
            return
        poses = frame["poses"]
        for at in range(0, len(poses), 4):
            self.vehicles[self.order[poses[at]]]["pose"] = poses[at + 1:at + 4]
        lefts = frame["left"]
        for at in range(0, len(lefts), 2):
            self.vehicles[self.order[lefts[at]]]["left"] = lefts[at + 1]
        speeds = frame["speeds"]
        for at in range(0, len(speeds), 3):
            self.vehicles[self.order[speeds[at]]]["speed"] = speeds[at + 1:at + 3]
        for change in frame["changes"]:
            vehicle = self.vehicles[self.order[change["i"]]]
            for name, value in change.items():
                if name in LINES:   # the new ones
                    vehicle[name] = (vehicle.get(name, []) + value)[-LINES_KEPT:]
                elif name != "i":
                    vehicle[name] = value

    def close(self):
        self.connection.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
