"""The view's answers as bytes, each with the same protective headers: no
other site may frame the page, the page runs only its own scripts and
styles, browsers take the declared content types as they are, and the
address (which may hold the token) is never sent on as a referrer. Nothing
is kept by the browser unless an answer says so (map pictures and layouts,
named by their version)."""
import http
import json

SECURITY_HEADERS = (
    ("Content-Security-Policy", "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
                                "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"),
    ("X-Frame-Options", "DENY"),
    ("X-Content-Type-Options", "nosniff"),
    ("Referrer-Policy", "no-referrer"),
    ("Cache-Control", "no-store"),
)
JSON_TYPE = "application/json"
EVENT_STREAM_TYPE = "text/event-stream"


def _head(status, content_type, headers, length, keep_alive):
    try:
        phrase = http.HTTPStatus(status).phrase
    except ValueError:
        phrase = ""
    lines = ["HTTP/1.1 {} {}".format(status, phrase), "Content-Type: " + content_type]
    if length is not None:
        lines.append("Content-Length: {}".format(length))
    lines.append("Connection: " + ("keep-alive" if keep_alive else "close"))
    given = {name for name, _ in headers}
    # An answer may say how long it may be kept instead of the default.
    defaults = tuple(header for header in SECURITY_HEADERS if header[0] not in given)
    lines += ["{}: {}".format(name, value) for name, value in defaults + tuple(headers)]
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")


class Response:
    def __init__(self, status, body, content_type=JSON_TYPE, headers=()):
        self.status = status
        self.body = body
        self.content_type = content_type
        self.headers = tuple(headers)

    @classmethod
    def json(cls, status, value, headers=()):
        return cls(status, json.dumps(value).encode(), JSON_TYPE, headers)

    @classmethod
    def error(cls, status, reason, headers=()):
        return cls.json(status, {"error": reason}, headers)

    def encode(self, keep_alive):
        return _head(self.status, self.content_type, self.headers, len(self.body), keep_alive) + self.body


def event_stream_head():
    """The head of a server-sent-event stream, which runs until the
    connection closes."""
    return _head(200, EVENT_STREAM_TYPE, (), None, keep_alive=False)
