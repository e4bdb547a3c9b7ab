"""What the view answers to a complete request: the page and its files, the
configuration, the map resources and the control endpoint. The event
stream is fed by the server itself (STREAM_PATH).

Handlers run on the server's handler threads; only a control request waits
(for its controller's poller, COMMAND_LIMIT at most), and at most
CONTROL_SLOTS of them at once, so that the others keep a thread for pages.
"""
import json
import os
import threading

from . import commands
from .responses import Response

STATIC_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "static")
CONTENT_TYPES = {".html": "text/html; charset=utf-8", ".css": "text/css; charset=utf-8",
                 ".js": "application/javascript; charset=utf-8"}
INDEX = "index.html"
STREAM_PATH = "/events"
STATIC_PREFIX = "/static/"
RESOURCE_PREFIX = "/api/"
RESOURCES = ("grid", "layout")
CONTROL_PATH = "/api/control"
CONFIG_PATH = "/api/config"
GET_PATHS = ("/", CONFIG_PATH, STREAM_PATH)


def load_static():
    """The page's files by name, read once: requests never reach the file
    system."""
    files = {}
    for name in os.listdir(STATIC_DIR):
        content_type = CONTENT_TYPES.get(os.path.splitext(name)[1])
        if content_type:
            with open(os.path.join(STATIC_DIR, name), "rb") as handle:
                files[name] = (handle.read(), content_type)
    return files


def _reject_constant(name):
    raise ValueError("{} is not a JSON number".format(name))


def json_body(data):
    """The JSON value of a request body; commands.BadRequest if it is not
    JSON in UTF-8."""
    try:
        return json.loads(data.decode("utf-8"), parse_constant=_reject_constant)
    except UnicodeDecodeError:
        raise commands.BadRequest("the body is not UTF-8")
    except ValueError as error:
        raise commands.BadRequest("the body is not JSON: {}".format(error))


class Routes:
    def __init__(self, hub, links, access, allow_control, control_slots):
        """`links` maps each controller's key to what takes its commands
        (submit(command) gives an outcome)."""
        self.hub = hub
        self.links = links
        self.access = access
        self.allow_control = allow_control
        self._static = load_static()
        self._control_slots = threading.BoundedSemaphore(control_slots)

    def refusal(self, request):
        """An answer that refuses the request, or None if it may proceed."""
        reason = self.access.admits(request.headers, request.params)
        return Response.error(403, reason) if reason else None

    @staticmethod
    def is_stream(request):
        return request.method == "GET" and request.path == STREAM_PATH

    def handle(self, request):
        path = request.path
        if request.method == "POST":
            if path == CONTROL_PATH:
                return self._control(request)
            return self._not_here(path)
        if path == "/":
            cookie = [("Set-Cookie", self.access.token_cookie())] if self.access.token else []
            return self._file(INDEX, cookie)
        if path.startswith(STATIC_PREFIX):
            return self._file(path[len(STATIC_PREFIX):])
        if path == CONFIG_PATH:
            return Response.json(200, {"control": self.allow_control, "controllers": list(self.links)})
        if path.startswith(RESOURCE_PREFIX) and path[len(RESOURCE_PREFIX):] in RESOURCES:
            return self._resource(path[len(RESOURCE_PREFIX):], request.params.get("controller", ""))
        return self._not_here(path)

    @staticmethod
    def _not_here(path):
        if path == CONTROL_PATH:
            return Response.error(405, "send control requests with POST", [("Allow", "POST")])
        if path in GET_PATHS or path.startswith(STATIC_PREFIX) or \
                (path.startswith(RESOURCE_PREFIX) and path[len(RESOURCE_PREFIX):] in RESOURCES):
            return Response.error(405, "only GET is served here", [("Allow", "GET")])
        return Response.error(404, "no such page")

    def _file(self, name, headers=()):
        found = self._static.get(name)
        if found is None:
            return Response.error(404, "no such file")
        data, content_type = found
        return Response(200, data, content_type, headers)

    def _resource(self, name, key):
        data = self.hub.resource(key, name)
        if data is None:
            return Response.error(404, "not known yet")
        return Response(200, data)

    def _control(self, request):
        if not self.allow_control:
            return Response.error(403, "control is off: start the view with --allow-control")
        refusal = self.access.same_origin_json(request.headers)
        if refusal:
            return Response.error(403, refusal)
        try:
            key, command = commands.parse(json_body(request.body), self.links)
        except commands.UnknownController as unknown:
            return Response.error(404, str(unknown))
        except commands.BadRequest as bad:
            return Response.error(400, str(bad))
        if not self._control_slots.acquire(blocking=False):
            return Response.error(503, "too many control requests at once: try again")
        try:
            result = self.links[key].submit(command)
        finally:
            self._control_slots.release()
        return Response.json(commands.HTTP_STATUS[result["outcome"]], result)
