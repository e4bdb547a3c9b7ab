"""A small WebDriver client (plain HTTP JSON) for headless Chromium through
chromedriver: enough to open a page, run a script in it and take a
screenshot.
"""
import base64
import json
import shutil
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.error
import urllib.request

CHROMIUM_NAMES = ("chromium", "chromium-browser")
CHROMEDRIVER_NAME = "chromedriver"
CHROMIUM_FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                  "--window-size=1400,900"]
START_TIMEOUT = 30.0    # s for chromedriver to answer and the browser to open
REQUEST_TIMEOUT = 60.0  # s for one WebDriver command
STOP_TIMEOUT = 10.0


def find_browser():
    """(chromium, chromedriver) paths, or None when either is missing."""
    browser = next(filter(None, map(shutil.which, CHROMIUM_NAMES)), None)
    driver = shutil.which(CHROMEDRIVER_NAME)
    return (browser, driver) if browser and driver else None


def browser_or_skip():
    """(chromium, chromedriver) paths; skips the calling test class when
    either is missing."""
    found = find_browser()
    if found is None:
        raise unittest.SkipTest("chromium or chromedriver is not installed "
                                "(scripts/deps.sh installs chromium and chromium-driver)")
    return found


def _free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class WebDriverError(RuntimeError):
    pass


class Browser:
    """chromedriver and one headless Chromium session; use as a context manager."""

    def __init__(self, browser, driver):
        self._profile = tempfile.TemporaryDirectory(prefix="tolv-chromium-")
        port = _free_port()
        self._base = "http://127.0.0.1:{}".format(port)
        self._driver = subprocess.Popen([driver, "--port={}".format(port), "--allowed-ips=127.0.0.1"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._session = None
        try:
            self._wait_ready()
            options = {"binary": browser, "args": CHROMIUM_FLAGS + ["--user-data-dir=" + self._profile.name]}
            answer = self._command("POST", "/session",
                                   {"capabilities": {"alwaysMatch": {"goog:chromeOptions": options}}})
            self._session = "/session/" + answer["sessionId"]
        except Exception:
            self.close()
            raise

    def _wait_ready(self):
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            try:
                if self._command("GET", "/status", timeout=1.0).get("ready"):
                    return
            except (OSError, WebDriverError):
                pass
            if self._driver.poll() is not None:
                break
            time.sleep(0.1)
        raise WebDriverError("chromedriver did not start")

    def _command(self, method, path, body=None, timeout=REQUEST_TIMEOUT):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self._base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                answer = json.loads(response.read().decode())
        except urllib.error.HTTPError as failure:
            raise WebDriverError("{} {}: {}".format(method, path, failure.read().decode(errors="replace")))
        return answer.get("value")

    def open(self, url):
        self._command("POST", self._session + "/url", {"url": url})

    def run(self, script, *args):
        """The value of a script's `return`, run in the page."""
        return self._command("POST", self._session + "/execute/sync", {"script": script, "args": list(args)})

    def screenshot(self, path):
        with open(path, "wb") as picture:
            picture.write(base64.b64decode(self._command("GET", self._session + "/screenshot")))

    def close(self):
        try:
            if self._session:
                self._command("DELETE", self._session, timeout=STOP_TIMEOUT)
        except (OSError, WebDriverError):
            pass  # the driver goes anyway
        finally:
            self._session = None
            if self._driver.poll() is None:
                self._driver.terminate()
                try:
                    self._driver.wait(STOP_TIMEOUT)
                except subprocess.TimeoutExpired:
                    self._driver.kill()
                    self._driver.wait(STOP_TIMEOUT)
            self._profile.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
