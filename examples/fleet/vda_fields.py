"""What a strict fleet manager accepts from a vehicle: every message valid
against the published schema of its topic, no field the schema does not
name (the schemas allow unknown fields, strict fleet managers drop the whole
message for one), nothing of 2.1 in a 2.0.0 message, and a well-formed
header; and the header a fleet manager puts on what it sends. Used by the
fleet demo's master control and by the VDA 5050 suites;
runs under Debian's /usr/bin/python3 with python3-jsonschema."""
import datetime
import json
import os
import re

import jsonschema  # type: ignore

# Fields that 2.1 added: a 2.0.0 message must not carry them. Paths are
# dotted, "[]" standing for the items of a list.
ADDED_IN_2_1 = {
    "state": {"maps", "errors[].errorHint"},
    "factsheet": {"vehicleConfig"},
}
TIMESTAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
HEADER_FIELDS = ("headerId", "timestamp", "version", "manufacturer", "serialNumber")


def with_header(body, header_id, version, manufacturer, serial):
    """`body` (an order or instant actions) with the header a fleet manager
    sends: its headerId, the time in UTC with milliseconds, the version, the
    manufacturer and the vehicle's serial number."""
    return dict({"headerId": header_id,
                 "timestamp": datetime.datetime.utcnow().isoformat(timespec="milliseconds") + "Z",
                 "version": version, "manufacturer": manufacturer, "serialNumber": serial}, **body)


class FieldChecker:
    """Checks the messages of one protocol version against the schemas in
    `schema_dir` (the 2.1.0 files serve 2.0.0 too, less what 2.1 added)."""

    def __init__(self, schema_dir, version):
        self.version = version
        self.validators = {}
        self.schemas = {}
        for topic in ("state", "visualization", "connection", "factsheet", "order", "instantActions"):
            with open(os.path.join(schema_dir, topic + ".schema")) as file:
                schema = json.load(file)
            # The files name draft 2020-12 but use draft-07 keywords only.
            self.validators[topic] = jsonschema.Draft7Validator(schema)
            self.schemas[topic] = schema

    def problems(self, topic, message, serial):
        """Every way `message` (a dict) of `topic` breaks the rules."""
        found = ["schema: {} at {}".format(error.message, "/".join(str(p) for p in error.absolute_path))
                 for error in self.validators[topic].iter_errors(message)]
        found += self._unknown_fields(self.schemas[topic], message, "")
        if self.version == "2.0.0":
            found += ["2.1 field {} in a 2.0.0 message".format(path)
                      for path in self._paths(message, "") if path in ADDED_IN_2_1.get(topic, ())]
        if topic != "factsheet" or "timestamp" in message:
            if not TIMESTAMP.match(str(message.get("timestamp", ""))):
                found.append("timestamp {!r} is not UTC with milliseconds".format(message.get("timestamp")))
        if message.get("version") != self.version:
            found.append("version {!r}, expected {}".format(message.get("version"), self.version))
        if message.get("serialNumber") != serial:
            found.append("serialNumber {!r} on the topic of {}".format(message.get("serialNumber"), serial))
        return found

    def _unknown_fields(self, schema, value, path):
        found = []
        if isinstance(value, dict) and "properties" in schema:
            for key, item in value.items():
                if key not in schema["properties"]:
                    found.append("unknown field {}{}".format(path, key))
                else:
                    found += self._unknown_fields(schema["properties"][key], item, path + key + ".")
        elif isinstance(value, list) and isinstance(schema.get("items"), dict):
            for item in value:
                found += self._unknown_fields(schema["items"], item, path.rstrip(".") + "[].")
        return found

    def _paths(self, value, path):
        if isinstance(value, dict):
            for key, item in value.items():
                yield path + key
                yield from self._paths(item, path + key + ".")
        elif isinstance(value, list):
            for item in value:
                yield from self._paths(item, path.rstrip(".") + "[].")
