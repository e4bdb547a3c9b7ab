"""What the view answers to a complete request: the page and its files, the
configuration, the map pictures and layouts, a browser's selection and the
control endpoint. The event stream is fed by the server itself
(STREAM_PATH).

GET requests are answered on the server's loop, from memory; the others on
its handler threads, where only a control request waits (for its vehicle's
worker, fleet.commands.COMMAND_LIMIT at most), and at most CONTROL_SLOTS of
them at once, so that the others keep a thread.
"""
import json
import os
import threading
from urllib.parse import quote

from ..fleet.records import MapKey
from . import commands
from .hub import MAX_VIEWED
from .responses import Response

STATIC_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "static")
CONTENT_TYPES = {".html": "text/html; charset=utf-8", ".css": "text/css; charset=utf-8",
                 ".js": "application/javascript; charset=utf-8"}
INDEX = "index.html"
STREAM_PATH = "/events"
STATIC_PREFIX = "/static/"
MAP_PATH = "/api/map.png"         # ?map=ID&stamp=STAMP: a map's grid as a picture
LAYOUT_PATH = "/api/layout"       # ?id=DIGEST: stations, paths and areas (hub.Hub names them)
SELECT_PATH = "/api/select"       # POST {"stream": ID, "vehicle": KEY or null}
VIEW_PATH = "/api/view"           # POST {"stream": ID, "vehicles": [KEY, ...]}: those in view up close
CONTROL_PATH = "/api/control"
CONFIG_PATH = "/api/config"
GET_PATHS = ("/", CONFIG_PATH, STREAM_PATH, MAP_PATH, LAYOUT_PATH)
POST_PATHS = (CONTROL_PATH, SELECT_PATH, VIEW_PATH)
PNG_TYPE = "image/png"
# Pictures and layouts are named by their content's version: a browser
# keeps them.
KEEP = [("Cache-Control", "private, max-age=86400, immutable")]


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
    def __init__(self, hub, fleet, access, allow_control, control_slots):
        """`fleet` takes commands (command(key, Command) gives a
        CommandOutcome) and has the map pictures (map_picture(MapKey))."""
        self.hub = hub
        self.fleet = fleet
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

    @staticmethod
    def answers_at_once(request):
        """A GET never waits: the page's files, the configuration, map
        pictures and layouts are in memory."""
        return request.method == "GET"

    def handle(self, request):
        path = request.path
        if request.method == "POST":
            if path == CONTROL_PATH:
                return self._control(request)
            if path == SELECT_PATH:
                return self._select(request)
            if path == VIEW_PATH:
                return self._view(request)
            return self._not_here(path)
        if path == "/":
            cookie = [("Set-Cookie", self.access.token_cookie())] if self.access.token else []
            return self._file(INDEX, cookie + self._preloads())
        if path.startswith(STATIC_PREFIX):
            return self._file(path[len(STATIC_PREFIX):])
        if path == CONFIG_PATH:
            return Response.json(200, {"control": self.allow_control, "controllers": self.hub.keys})
        if path == MAP_PATH:
            return self._map_picture(request.params.get("map", ""), request.params.get("stamp", ""))
        if path == LAYOUT_PATH:
            layout = self.hub.layout(request.params.get("id", ""))
            return Response(200, layout, headers=KEEP) if layout else Response.error(404, "no such layout")
        return self._not_here(path)

    def _preloads(self):
        """Link headers that have the browser fetch the maps' pictures and
        layouts the page will ask for while it loads its scripts, rather
        than after its first frame: one round trip less before the first
        picture."""
        pictures, layouts = self.hub.map_resources()
        # Spelt as the page spells them (encodeURIComponent), or the browser fetches twice.
        links = ["<{}?map={}&stamp={}>; rel=preload; as=image".format(MAP_PATH, quote(map_id, safe="!*'()"), stamp)
                 for map_id, stamp in sorted(pictures)]
        # As the page's fetch() asks: CORS mode, same-origin credentials.
        links += ["<{}?id={}>; rel=preload; as=fetch; crossorigin".format(LAYOUT_PATH, digest)
                  for digest in sorted(layouts)]
        return [("Link", ", ".join(links))] if links else []

    @staticmethod
    def _not_here(path):
        if path in POST_PATHS:
            return Response.error(405, "send these requests with POST", [("Allow", "POST")])
        if path in GET_PATHS or path.startswith(STATIC_PREFIX):
            return Response.error(405, "only GET is served here", [("Allow", "GET")])
        return Response.error(404, "no such page")

    def _file(self, name, headers=()):
        found = self._static.get(name)
        if found is None:
            return Response.error(404, "no such file")
        data, content_type = found
        return Response(200, data, content_type, headers)

    def _map_picture(self, map_id, stamp):
        if not stamp.isdigit():
            return Response.error(400, "'stamp' must be a map's stamp")
        picture = self.fleet.map_picture(MapKey(map_id, int(stamp)))
        if picture is None:
            return Response.error(404, "not known yet")
        return Response(200, picture.png, PNG_TYPE, KEEP)

    def _acting_body(self, request):
        """The JSON body of a request that acts, or the Response that
        refuses it."""
        refusal = self.access.same_origin_json(request.headers)
        if refusal:
            return None, Response.error(403, refusal)
        try:
            return json_body(request.body), None
        except commands.BadRequest as bad:
            return None, Response.error(400, str(bad))

    def _select(self, request):
        body, refusal = self._acting_body(request)
        if refusal:
            return refusal
        if not isinstance(body, dict) or not isinstance(body.get("stream"), str) or \
                not isinstance(body.get("vehicle"), (str, type(None))):
            return Response.error(400, "expected {\"stream\": ID, \"vehicle\": HOST:PORT or null}")
        if not self.hub.select(body["stream"], body["vehicle"]):
            return Response.error(404, "no such stream or vehicle")
        return Response.json(200, {"selected": body["vehicle"]})

    def _view(self, request):
        body, refusal = self._acting_body(request)
        if refusal:
            return refusal
        if not isinstance(body, dict) or not isinstance(body.get("stream"), str) or \
                not isinstance(body.get("vehicles"), list) or not all(isinstance(k, str) for k in body["vehicles"]):
            return Response.error(400, "expected {\"stream\": ID, \"vehicles\": [HOST:PORT, ...]}")
        if not self.hub.set_view(body["stream"], body["vehicles"]):
            return Response.error(404, "no such stream or vehicle, or more than {} vehicles".format(MAX_VIEWED))
        return Response.json(200, {"in view": len(body["vehicles"])})

    def _control(self, request):
        if not self.allow_control:
            return Response.error(403, "control is off: start the view with --allow-control")
        body, refusal = self._acting_body(request)
        if refusal:
            return refusal
        try:
            key, command = commands.parse(body, self.hub.keys)
        except commands.UnknownController as unknown:
            return Response.error(404, str(unknown))
        except commands.BadRequest as bad:
            return Response.error(400, str(bad))
        if not self._control_slots.acquire(blocking=False):
            return Response.error(503, "too many control requests at once: try again")
        try:
            result = self.fleet.command(key, command)
        finally:
            self._control_slots.release()
        return Response.json(commands.HTTP_STATUS[result.outcome], commands.answer(result))
