"""The view's HTTP server: the page, the state stream, the map resources and
the control endpoint.

One thread serves the listening socket (serve_forever, owned by ViewServer);
each request gets a short-lived daemon thread. State streams end when the
hub closes, which ViewServer.stop() does first.
"""
import http.server
import json
import os
import socket
import socketserver
import sys
import threading
import time
import urllib.parse

from .access import Access
from .commands import ACTIONS, BadRequest

STATIC_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "static")
CONTENT_TYPES = {".html": "text/html; charset=utf-8", ".css": "text/css; charset=utf-8",
                 ".js": "application/javascript; charset=utf-8"}
STREAM_MIN_INTERVAL = 0.05  # s: at most 20 state messages a second to a browser
STREAM_KEEPALIVE = 5.0      # s of silence after which a stream sends a comment
STREAM_RETRY_MS = 1000      # how soon a browser reconnects a broken stream
MAX_BODY = 4096             # bytes of a control request
SOCKET_TIMEOUT = 30.0       # s a browser may take to send a request or to read
SHUTDOWN_POLL = 0.2         # s: how often serve_forever looks for stop()
RESOURCES = ("grid", "layout")


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    view = None  # type: ViewServer  # the view it serves, set once by ViewServer

    def handle_error(self, request, client_address):
        # A browser that leaves, or stops reading, in the middle of a
        # response is no fault of the view.
        if not isinstance(sys.exc_info()[1], (ConnectionError, socket.timeout)):
            super().handle_error(request, client_address)


class ViewServer:
    def __init__(self, bind, port, hub, pollers, access_token=None, allow_control=False):
        self.hub = hub
        self.pollers = {poller.key: poller for poller in pollers}
        self.allow_control = allow_control
        self._httpd = _Server((bind, port), _Handler)
        self._httpd.view = self
        self.port = self._httpd.server_address[1]
        self.access = Access(self.port, access_token)
        self._thread = threading.Thread(target=self._httpd.serve_forever, args=(SHUTDOWN_POLL,),
                                        name="view http", daemon=True)

    def start(self):
        self._thread.start()

    def stop(self, timeout):
        """Ends the streams, stops accepting and closes the socket."""
        self.hub.close()
        self._httpd.shutdown()
        self._thread.join(timeout)
        self._httpd.server_close()


class _Handler(http.server.BaseHTTPRequestHandler):
    server_version = "tolvkit-view"
    timeout = SOCKET_TIMEOUT

    @property
    def view(self):
        server = self.server
        assert isinstance(server, _Server)
        return server.view

    def log_message(self, format, *args):
        pass  # one line per request would drown the console at 10 Hz

    def _split(self):
        parts = urllib.parse.urlsplit(self.path)
        return parts.path, parts.query

    def _refused(self, query):
        refusal = self.view.access.admits(self.headers, query)
        if refusal:
            self._send_json(403, {"error": refusal})
        return refusal is not None

    def do_GET(self):
        path, query = self._split()
        if self._refused(query):
            return
        if path == "/":
            self._send_static("index.html", set_token=self.view.access.token is not None)
        elif path.startswith("/static/"):
            self._send_static(path[len("/static/"):])
        elif path == "/events":
            self._stream()
        elif path == "/api/config":
            self._send_json(200, {"control": self.view.allow_control, "controllers": list(self.view.pollers)})
        elif path.startswith("/api/") and path[len("/api/"):] in RESOURCES:
            self._send_resource(path[len("/api/"):], query)
        else:
            self._send_json(404, {"error": "no such page"})

    def do_POST(self):
        path, query = self._split()
        if self._refused(query):
            return
        if path != "/api/control":
            self._send_json(404, {"error": "no such endpoint"})
            return
        if not self.view.allow_control:
            self._send_json(403, {"error": "control is off: start the view with --allow-control"})
            return
        refusal = self.view.access.same_origin_json(self.headers)
        if refusal:
            self._send_json(403, {"error": refusal})
            return
        body = self._json_body()
        if body is None:
            return
        poller = self.view.pollers.get(body.get("controller"))
        if poller is None:
            self._send_json(404, {"error": "no such controller"})
            return
        if body.get("action") not in ACTIONS:
            self._send_json(400, {"error": "unknown action"})
            return
        try:
            call = ACTIONS[body["action"]](body)
        except BadRequest as bad:
            self._send_json(400, {"error": str(bad)})
            return
        result = poller.submit(call)
        self._send_json(200 if result.get("status") == 0 else 409, result)

    def _json_body(self):
        """The request's JSON object, or None after answering 400/413."""
        try:
            length = int(self.headers.get("Content-Length", ""))
        except ValueError:
            self._send_json(411, {"error": "Content-Length required"})
            return None
        if not 0 <= length <= MAX_BODY:
            self._send_json(413, {"error": "request too large"})
            return None
        try:
            body = json.loads(self.rfile.read(length).decode("utf-8"))
        except ValueError:
            body = None
        if not isinstance(body, dict):
            self._send_json(400, {"error": "the body must be a JSON object"})
            return None
        return body

    def _send_json(self, code, value):
        self._send(code, "application/json", json.dumps(value).encode())

    def _send(self, code, content_type, data, extra_headers=()):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        for name, value in extra_headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def _send_static(self, name, set_token=False):
        # Only the files shipped with the package, by plain name.
        if "/" in name or name.startswith(".") or not os.path.isfile(os.path.join(STATIC_DIR, name)):
            self._send_json(404, {"error": "no such file"})
            return
        with open(os.path.join(STATIC_DIR, name), "rb") as handle:
            data = handle.read()
        content_type = CONTENT_TYPES.get(os.path.splitext(name)[1], "application/octet-stream")
        headers = [("Set-Cookie", self.view.access.token_cookie())] if set_token else []
        self._send(200, content_type, data, headers)

    def _send_resource(self, name, query):
        key = urllib.parse.parse_qs(query).get("controller", [""])[0]
        data = self.view.hub.resource(key, name)
        if data is None:
            self._send_json(404, {"error": "not known yet"})
        else:
            self._send(200, "application/json", data)

    def _stream(self):
        """Server-sent events: every newer state of the hub, at most one per
        STREAM_MIN_INTERVAL, until the hub closes or the browser goes or
        stops reading (a ConnectionError or a time-out, which the server
        passes over)."""
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        seen = -1
        self.wfile.write("retry: {}\n\n".format(STREAM_RETRY_MS).encode())
        while True:
            round_started = time.monotonic()
            version, payload = self.view.hub.wait_newer(seen, STREAM_KEEPALIVE)
            if version is None:
                return
            if version == seen:
                self.wfile.write(b": keep-alive\n\n")
            else:
                self.wfile.write(b"data: " + payload + b"\n\n")
                seen = version
            self.wfile.flush()
            pause = STREAM_MIN_INTERVAL - (time.monotonic() - round_started)
            if pause > 0:
                time.sleep(pause)
