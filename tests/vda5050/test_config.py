"""A bad configuration file is refused before anything starts, with an error
that names the field; secrets never come from the file itself."""
import copy
import json
import os
import subprocess
import tempfile
import unittest

from vda_testing import CONTROLLER_PASSWORD_VARIABLE, adapter_environment

GOOD = {
    "broker": {"url": "mqtt://127.0.0.1:1883"},
    "protocol": {"manufacturer": "Tolv", "version": "2.0.0"},
    "controllerLogin": {"user": "admin", "passwordEnv": CONTROLLER_PASSWORD_VARIABLE},
    "vehicles": [{"serialNumber": "tolv-1", "controller": "127.0.0.1:7766"}],
}


def changed(path, value):
    """GOOD with the member at `path` (keys and list indexes) set to value,
    or removed when value is REMOVE."""
    config = copy.deepcopy(GOOD)
    *parents, last = path
    target = config
    for key in parents:
        target = target[key]
    if value is REMOVE:
        del target[last]
    else:
        target[last] = value
    return config


REMOVE = object()


class ConfigurationTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def check(self, config, env=None):
        path = os.path.join(self.folder.name, "adapter.json")
        with open(path, "w") as file:
            file.write(config if isinstance(config, str) else json.dumps(config))
        return subprocess.run([os.environ["TOLV_VDA5050"], "--check-config", path], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=env or adapter_environment(), timeout=10,
                              universal_newlines=True)

    def test_good_file_passes(self):
        finished = self.check(GOOD)
        self.assertEqual(0, finished.returncode, finished.stderr)

    def test_bad_files_are_refused_naming_the_field(self):
        cases = [
            ("not JSON", "{", "not valid JSON"),
            ("no broker", changed(["broker"], REMOVE), "broker: missing"),
            ("other scheme", changed(["broker", "url"], "http://127.0.0.1:1883"), "broker.url"),
            ("port out of range", changed(["broker", "url"], "mqtt://127.0.0.1:70000"), "broker.url"),
            ("mqtts without CA", changed(["broker", "url"], "mqtts://127.0.0.1:8883"), "broker.caFile"),
            ("version not served", changed(["protocol", "version"], "3.0.0"), "protocol.version"),
            ("slash in manufacturer", changed(["protocol", "manufacturer"], "a/b"), "protocol.manufacturer"),
            ("state interval over 30 s", changed(["intervals"], {"state": 45}), "intervals.state"),
            ("misspelt setting", changed(["intervals"], {"visualisation": 1}), "intervals.visualisation"),
            ("no vehicles", changed(["vehicles"], []), "vehicles"),
            ("wildcard in serial", changed(["vehicles", 0, "serialNumber"], "tolv+1"), "vehicles[0].serialNumber"),
            ("controller without port", changed(["vehicles", 0, "controller"], "127.0.0.1"),
             "vehicles[0].controller"),
            ("serial listed twice", changed(["vehicles"], GOOD["vehicles"] * 2), "vehicles[1].serialNumber"),
            ("password in the file", changed(["controllerLogin", "password"], "admin"), "controllerLogin.password"),
            ("unset variable", changed(["controllerLogin", "passwordEnv"], "TOLV_VDA_UNSET"),
             "controllerLogin.passwordEnv"),
            ("map id not text", changed(["maps"], {"floor-1": 3}), "maps.floor-1"),
        ]
        for name, config, field in cases:
            with self.subTest(name):
                finished = self.check(config)
                self.assertEqual(1, finished.returncode, finished.stderr)
                self.assertIn(field, finished.stderr)

    def test_credentials_file_must_be_private(self):
        credentials = os.path.join(self.folder.name, "controller.credentials")
        with open(credentials, "w") as file:
            file.write("user=admin\npassword=admin\n")
        config = changed(["controllerLogin"], {"credentialsFile": credentials})
        os.chmod(credentials, 0o644)
        finished = self.check(config)
        self.assertEqual(1, finished.returncode)
        self.assertIn("controllerLogin.credentialsFile", finished.stderr)
        self.assertIn("other users", finished.stderr)
        self.assertNotIn("password=admin", finished.stderr)
        os.chmod(credentials, 0o600)
        self.assertEqual(0, self.check(config).returncode)


if __name__ == "__main__":
    unittest.main()
