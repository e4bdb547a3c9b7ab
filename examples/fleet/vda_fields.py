"""What a strict fleet manager accepts from a vehicle: every message valid
for its topic and version and without a field that version does not name
(checked by the validator process of tests/vda5050/node, vda-5050-lib's
validators and types), and a well-formed header; and the header a fleet
manager puts on what it sends. Used by the fleet demo's master control and
by the VDA 5050 suites; runs under Debian's /usr/bin/python3."""
import datetime
import json
import re
import subprocess
import threading

TIMESTAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
# s for the validator to end once its input is closed.
VALIDATOR_WAIT = 10.0


def with_header(body, header_id, version, manufacturer, serial):
    """`body` (an order or instant actions) with the header a fleet manager
    sends: its headerId, the time in UTC with milliseconds, the version, the
    manufacturer and the vehicle's serial number."""
    return dict({"headerId": header_id,
                 "timestamp": datetime.datetime.utcnow().isoformat(timespec="milliseconds") + "Z",
                 "version": version, "manufacturer": manufacturer, "serialNumber": serial}, **body)


class FieldChecker:
    """Checks the messages of one protocol version with the validator
    `validator` (validate.js, run by `node`), one process for the checker's
    life: close() ends it."""

    def __init__(self, validator, version, node="node"):
        self.version = version
        self.lock = threading.Lock()  # one request and its answer at a time
        self.process = subprocess.Popen([node, validator], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        universal_newlines=True, encoding="utf-8", bufsize=1)
        # Both were asked for as pipes, so neither is None.
        assert self.process.stdin is not None and self.process.stdout is not None
        self.requests, self.answers = self.process.stdin, self.process.stdout

    def problems(self, topic, message, serial):
        """Every way `message` (a dict) of `topic` breaks the rules."""
        found = self._validated(topic, message)
        if topic != "factsheet" or "timestamp" in message:
            if not TIMESTAMP.match(str(message.get("timestamp", ""))):
                found.append("timestamp {!r} is not UTC with milliseconds".format(message.get("timestamp")))
        if message.get("version") != self.version:
            found.append("version {!r}, expected {}".format(message.get("version"), self.version))
        if message.get("serialNumber") != serial:
            found.append("serialNumber {!r} on the topic of {}".format(message.get("serialNumber"), serial))
        return found

    def _validated(self, topic, message):
        request = json.dumps({"topic": topic, "version": self.version, "message": message})
        with self.lock:
            try:
                self.requests.write(request + "\n")
                self.requests.flush()
                answer = self.answers.readline()
            except OSError as error:
                return ["the validator is gone: {}".format(error)]
        if not answer:
            return ["the validator ended with status {}".format(self.process.poll())]
        return json.loads(answer)["problems"]

    def close(self):
        end_by_input(self.process, VALIDATOR_WAIT)


def end_by_input(process, timeout):
    """Ends a child that stops once its standard input closes: killed if it
    has not within `timeout` s."""
    try:
        process.stdin.close()
    except BrokenPipeError:
        pass  # it has ended already; what was still buffered for it is moot
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
