"""The latest state of every controller, shared by all browsers.

Pollers publish; server-sent-event streams wait for a newer version and send
the one JSON text built for it, so the number of browsers changes neither
the pollers' work nor the encoding work.
"""
import json
import threading


class Hub:
    def __init__(self, controller_keys):
        self._condition = threading.Condition()
        self._states = {key: None for key in controller_keys}
        self._order = list(controller_keys)
        self._resources = {}
        self._version = 0
        self._encoded = None
        self._closed = False

    def publish(self, key, state):
        """Replaces the state of controller `key` (a dict ready for JSON)."""
        with self._condition:
            self._states[key] = state
            self._version += 1
            self._encoded = None
            self._condition.notify_all()

    def put_resource(self, key, name, payload):
        """Keeps a larger, rarely changing part of a controller's state (its
        grid, its stations and paths) as encoded JSON, fetched on demand."""
        encoded = json.dumps(payload, separators=(",", ":")).encode()
        with self._condition:
            self._resources[(key, name)] = encoded

    def resource(self, key, name):
        with self._condition:
            return self._resources.get((key, name))

    def wait_newer(self, seen_version, timeout):
        """(version, encoded states) once the version passes `seen_version`,
        or after `timeout` seconds with whatever is there; (None, None) once
        closed."""
        with self._condition:
            self._condition.wait_for(lambda: self._closed or self._version > seen_version, timeout)
            if self._closed:
                return None, None
            if self._encoded is None:
                states = [self._states[key] for key in self._order if self._states[key] is not None]
                self._encoded = json.dumps({"vehicles": states}, separators=(",", ":")).encode()
            return self._version, self._encoded

    def close(self):
        """Wakes every waiting stream so that it ends."""
        with self._condition:
            self._closed = True
            self._condition.notify_all()
