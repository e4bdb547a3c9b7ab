"""HTTP/1.1 request heads as the view accepts them, checked strictly: what
is not understood is refused with a status and a reason (HttpError), never
passed on to the handlers."""
import re
import urllib.parse

HEAD_END = b"\r\n\r\n"
MAX_HEAD = 16 * 1024         # bytes of request line and headers
MAX_BODY = 4096              # bytes of a control request
METHODS = ("GET", "POST")
VERSIONS = ("HTTP/1.0", "HTTP/1.1")
# Headers that must come once: two different values could be read
# differently by whatever sits between the browser and the view.
SINGLE_HEADERS = ("host", "content-length", "content-type", "origin", "x-tolv-token", "connection")
TOKEN_CHARS = re.compile(r"^[!#$%&'*+.^_`|~0-9A-Za-z-]+$")
TARGET_CHARS = re.compile(r"^/[\x21-\x7e]*$")
CONTROL_CHARS = re.compile(r"[\x00-\x1f\x7f]")
VALUE_FORBIDDEN = re.compile(r"[\x00-\x08\x0a-\x1f\x7f]")  # tab is allowed in a value
LENGTH_DIGITS = re.compile(r"^[0-9]{1,9}$")


class HttpError(Exception):
    """A request the view does not serve: `status` and a reason for the
    browser; `headers` to add to the answer."""

    def __init__(self, status, reason, headers=()):
        super().__init__(reason)
        self.status = status
        self.reason = reason
        self.headers = tuple(headers)


class Headers:
    """Request headers by case-insensitive name, one value each (repeated
    Cookie headers joined as one)."""

    def __init__(self, pairs=()):
        self._values = {}
        for name, value in pairs:
            key = name.lower()
            if key in self._values:
                if key in SINGLE_HEADERS:
                    raise HttpError(400, "repeated {} header".format(name))
                if key == "cookie":
                    value = self._values[key] + "; " + value
            self._values[key] = value

    def get(self, name, default=None):
        return self._values.get(name.lower(), default)

    def __contains__(self, name):
        return name.lower() in self._values


class Request:
    def __init__(self, method, path, params, version, headers):
        self.method = method
        self.path = path          # percent-decoded
        self.params = params      # query parameter name -> first value
        self.version = version
        self.headers = headers
        self.body = b""

    @property
    def keep_alive(self):
        connection = (self.headers.get("Connection") or "").lower()
        if self.version == "HTTP/1.0":
            return connection == "keep-alive"
        return connection != "close"

    def body_length(self):
        """Bytes of body that follow the head; HttpError for a body the view
        does not take."""
        if "Transfer-Encoding" in self.headers:
            raise HttpError(411, "send the body with a Content-Length, not a Transfer-Encoding")
        text = self.headers.get("Content-Length")
        if text is None:
            return 0
        if not LENGTH_DIGITS.match(text):
            raise HttpError(400, "Content-Length must be a number of bytes")
        length = int(text)
        if length > MAX_BODY:
            raise HttpError(413, "the body may have {} bytes at most".format(MAX_BODY))
        return length


def _decode_path(raw):
    try:
        path = urllib.parse.unquote(raw, errors="strict")
    except UnicodeDecodeError:
        raise HttpError(400, "the path is not UTF-8 once percent-decoded")
    if CONTROL_CHARS.search(path):
        raise HttpError(400, "the path holds control characters")
    return path


def _decode_params(raw):
    try:
        pairs = urllib.parse.parse_qsl(raw, keep_blank_values=True, errors="strict")
    except UnicodeDecodeError:
        raise HttpError(400, "the query is not UTF-8 once percent-decoded")
    params = {}
    for name, value in pairs:
        if CONTROL_CHARS.search(name) or CONTROL_CHARS.search(value):
            raise HttpError(400, "the query holds control characters")
        params.setdefault(name, value)
    return params


def _request_line(line):
    parts = line.split(" ")
    if len(parts) != 3:
        raise HttpError(400, "the request line must be METHOD TARGET VERSION, one space apart")
    method, target, version = parts
    if version not in VERSIONS:
        raise HttpError(505 if version.startswith("HTTP/") else 400, "only HTTP/1.0 and HTTP/1.1 are served")
    if not TOKEN_CHARS.match(method):
        raise HttpError(400, "the method is not a token")
    if method not in METHODS:
        raise HttpError(405, "only GET and POST are served", [("Allow", ", ".join(METHODS))])
    if not TARGET_CHARS.match(target):
        raise HttpError(400, "the target must be a path of printable ASCII characters")
    raw_path, _, raw_query = target.partition("?")
    if "#" in target:
        raise HttpError(400, "the target must not hold a fragment")
    return method, _decode_path(raw_path), _decode_params(raw_query), version


def _header(line):
    if line[:1] in (" ", "\t"):
        raise HttpError(400, "folded header lines are not accepted")
    name, sep, value = line.partition(":")
    if not sep or not TOKEN_CHARS.match(name):
        raise HttpError(400, "malformed header line")
    value = value.strip(" \t")
    if VALUE_FORBIDDEN.search(value):
        raise HttpError(400, "the {} header holds control characters".format(name))
    return name, value


def parse_head(head):
    """The Request of `head`, the bytes before the blank line that ends it."""
    text = head.decode("latin-1")
    # A bare CR or LF is left inside a line, where the character checks
    # refuse it.
    lines = text.split("\r\n")
    method, path, params, version = _request_line(lines[0])
    headers = Headers(_header(line) for line in lines[1:])
    if version == "HTTP/1.1" and "Host" not in headers:
        raise HttpError(400, "no Host header")
    return Request(method, path, params, version, headers)
