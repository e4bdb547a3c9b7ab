"""Who may use the view: the right Host always (so that a page of another
site whose name was pointed at this machine, DNS rebinding, is kept out), a
token when the view listens beyond this machine, an Origin that matches the
Host whenever a browser sends one, and same-origin JSON for anything that
acts."""
import hmac
import ipaddress
import re
import socket

TOKEN_COOKIE = "tolv_view_token"
TOKEN_HEADER = "X-Tolv-Token"
TOKEN_PARAMETER = "token"
LOOPBACK_NAMES = ("127.0.0.1", "localhost", "::1")
DEFAULT_HTTP_PORT = 80
# What a cookie value may hold unquoted (RFC 6265 cookie-octet, less the
# characters that would need care in a URL); a token goes in both.
TOKEN_PATTERN = re.compile(r"^[A-Za-z0-9._~+/=-]+$")


def token_problem(token):
    """None if `token` can guard the view, else why not."""
    if not token:
        return "the token must not be empty"
    if not TOKEN_PATTERN.match(token):
        return "the token may hold only letters, digits and . _ ~ + / = -"
    return None


def cookie_value(header, name):
    """The value of cookie `name` in a Cookie header, or None.

    Browsers send every cookie of the host in one header, including those
    of other programs on the same machine, whatever their syntax; only the
    pair named `name` matters, the others are passed over."""
    for pair in (header or "").split(";"):
        key, sep, value = pair.strip().partition("=")
        if sep and key.strip() == name:
            value = value.strip()
            if len(value) >= 2 and value[0] == value[-1] == '"':
                value = value[1:-1]
            return value
    return None


def split_host(host):
    """(name, port) of a Host header's value, or None if it is not one."""
    match = re.match(r"^(\[[0-9A-Fa-f:.]+\]|[^:\[\]]+)(?::(\d{1,5}))?$", host or "")
    if not match:
        return None
    name, port = match.group(1).strip("[]").lower(), match.group(2)
    return name, int(port) if port else DEFAULT_HTTP_PORT


def _is_address(name):
    try:
        ipaddress.ip_address(name)
    except ValueError:
        return False
    return True


class Access:
    def __init__(self, port, token=None, host_names=()):
        """`token` None: loopback only. With a token, the view also answers
        under any numeric address (no other site can serve a page from one),
        this machine's name and `host_names`; without one, only under the
        loopback names."""
        problem = token_problem(token) if token is not None else None
        if problem:
            raise ValueError(problem)
        self.token = token
        self._port = port
        names = set(LOOPBACK_NAMES)
        if token is not None:
            names.add(socket.gethostname().lower())
            names.update(name.lower() for name in host_names)
        self._names = names

    def _host_allowed(self, host):
        parts = split_host(host)
        if parts is None or parts[1] != self._port:
            return False
        name = parts[0]
        return name in self._names or (self.token is not None and _is_address(name))

    def request_token(self, headers, params):
        """The token the request carries: query parameter, header or cookie."""
        return params.get(TOKEN_PARAMETER) or headers.get(TOKEN_HEADER) or \
            cookie_value(headers.get("Cookie"), TOKEN_COOKIE)

    def admits(self, headers, params):
        """None if the request may proceed, else why not. `params` maps the
        query's parameter names to their first value."""
        host = headers.get("Host")
        if not self._host_allowed(host):
            return "unexpected Host header"
        origin = headers.get("Origin")
        if origin is not None and origin != "http://" + host:
            return "the request must come from the view's own page"
        if self.token is None:
            return None
        given = self.request_token(headers, params)
        if given is None or not hmac.compare_digest(given.encode(), self.token.encode()):
            return "a valid token is required"
        return None

    def token_cookie(self):
        """Set-Cookie value that lets the page's own requests carry the token."""
        return "{}={}; Path=/; HttpOnly; SameSite=Strict".format(TOKEN_COOKIE, self.token)

    @staticmethod
    def same_origin_json(headers):
        """None if an acting request comes from the view's own page as JSON.
        A JSON content type cannot be sent across origins without a
        preflight, which this server never grants; the Origin must match."""
        content_type = (headers.get("Content-Type") or "").split(";")[0].strip().lower()
        if content_type != "application/json":
            return "the request must be JSON"
        origin = headers.get("Origin")
        if origin is None or origin != "http://" + (headers.get("Host") or ""):
            return "the request must come from the view's own page"
        return None
