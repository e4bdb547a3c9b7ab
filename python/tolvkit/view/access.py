"""Who may use the view: a token when it listens beyond this machine, the
right Host on loopback, and same-origin JSON for anything that acts."""
import hmac
import http.cookies
import urllib.parse

TOKEN_COOKIE = "tolv_view_token"
TOKEN_HEADER = "X-Tolv-Token"
LOOPBACK_NAMES = ("127.0.0.1", "localhost")


class Access:
    def __init__(self, port, token=None):
        """`token` None: loopback only, where a Host check keeps pages of
        other sites (DNS rebinding) out."""
        self.token = token
        self._loopback_hosts = {"{}:{}".format(name, port) for name in LOOPBACK_NAMES}

    def request_token(self, headers, query):
        """The token the request carries: query, header or cookie."""
        values = urllib.parse.parse_qs(query).get("token")
        if values:
            return values[0]
        if headers.get(TOKEN_HEADER):
            return headers.get(TOKEN_HEADER)
        cookie = http.cookies.SimpleCookie()
        try:
            cookie.load(headers.get("Cookie", ""))
        except http.cookies.CookieError:
            return None
        morsel = cookie.get(TOKEN_COOKIE)
        return morsel.value if morsel else None

    def admits(self, headers, query):
        """None if the request may proceed, else why not."""
        if self.token is None:
            if headers.get("Host") not in self._loopback_hosts:
                return "unexpected Host header"
            return None
        given = self.request_token(headers, query)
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
        content_type = headers.get("Content-Type", "").split(";")[0].strip().lower()
        if content_type != "application/json":
            return "the request must be JSON"
        origin = headers.get("Origin")
        if origin != "http://" + headers.get("Host", ""):
            return "the request must come from the view's own page"
        return None
