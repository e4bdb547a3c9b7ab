"""The latest state of every controller, shared by all browsers.

The controller links publish; the server's event streams take the one JSON
text built for the newest version, so the number of browsers changes
neither the polling nor the encoding work. A listener (the server) is told
of every change, from the publishing thread.
"""
import json
import threading


class Hub:
    def __init__(self, controller_keys):
        self._lock = threading.Lock()
        self._states = {key: None for key in controller_keys}
        self._order = list(controller_keys)
        self._resources = {}
        self._version = 0
        self._encoded = None
        self._listener = None

    def set_listener(self, listener):
        """listener() is called after every publish; it must not block."""
        self._listener = listener

    def publish(self, key, state):
        """Replaces the state of controller `key` (a dict ready for JSON)."""
        with self._lock:
            self._states[key] = state
            self._version += 1
            self._encoded = None
        if self._listener is not None:
            self._listener()

    def put_resource(self, key, name, encoded):
        """Keeps a larger, rarely changing part of a controller's state (its
        grid, its stations and paths) as encoded JSON, fetched on demand."""
        with self._lock:
            self._resources[(key, name)] = encoded

    def resource(self, key, name):
        with self._lock:
            return self._resources.get((key, name))

    @property
    def version(self):
        with self._lock:
            return self._version

    def latest(self):
        """(version, encoded states of every controller that has one)."""
        with self._lock:
            if self._encoded is None:
                states = [self._states[key] for key in self._order if self._states[key] is not None]
                self._encoded = json.dumps({"vehicles": states}, separators=(",", ":")).encode()
            return self._version, self._encoded
