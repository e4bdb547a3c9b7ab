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

    def test_good_files_pass(self):
        cluster = {"urls": ["mqtt://198.18.0.2:1883", "mqtt://198.18.0.3:1883"], "server": "nats",
                   "subscriptionQos": 1}
        for name, config in (("one broker", GOOD), ("a cluster", changed(["broker"], cluster))):
            with self.subTest(name):
                finished = self.check(config)
                self.assertEqual(0, finished.returncode, finished.stderr)

    def test_a_nats_broker_refuses_dotted_serials_naming_each(self):
        serials = ["tolv-1", "tolv.2", "tolv-3", "plant.a.4"]
        config = changed(["broker", "server"], "nats")
        config["vehicles"] = [{"serialNumber": serial, "controller": "127.0.0.1:{}".format(7766 + i)}
                              for i, serial in enumerate(serials)]
        finished = self.check(config)
        self.assertEqual(1, finished.returncode, finished.stderr)
        self.assertIn("2 serial numbers: tolv.2, plant.a.4", finished.stderr)
        config["broker"]["server"] = "mqtt"
        self.assertEqual(0, self.check(config).returncode)

    def test_bad_files_are_refused_naming_the_field(self):
        cases = [
            ("not JSON", "{", "not valid JSON"),
            ("no broker", changed(["broker"], REMOVE), "broker: missing"),
            ("other scheme", changed(["broker", "url"], "http://127.0.0.1:1883"), "broker.url"),
            ("port out of range", changed(["broker", "url"], "mqtt://127.0.0.1:70000"), "broker.url"),
            ("url and urls", changed(["broker", "urls"], ["mqtt://127.0.0.1:1884"]), "broker: give exactly one"),
            ("no broker url", changed(["broker", "url"], REMOVE), "broker: give exactly one"),
            ("empty cluster", changed(["broker"], {"urls": []}), "broker.urls"),
            ("bad node", changed(["broker"], {"urls": ["mqtt://127.0.0.1:1883", "mqtt://x"]}), "broker.urls[1]"),
            ("mixed schemes", changed(["broker"], {"urls": ["mqtt://a:1883", "mqtts://b:8883"], "caFile": "ca"}),
             "broker.urls[1]: mixes"),
            ("QoS 2 subscriptions", changed(["broker", "subscriptionQos"], 2), "broker.subscriptionQos"),
            ("unknown broker server", changed(["broker", "server"], "kafka"), "broker.server"),
            ("dotted manufacturer on NATS", dict(changed(["broker", "server"], "nats"),
                                                 protocol={"manufacturer": "Tolv.AG"}), "protocol.manufacturer"),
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
            # What would fail at every attempt at run time is refused here.
            ("controller by host name", changed(["vehicles", 0, "controller"], "controller.example:7766"),
             "vehicles[0].controller: 'controller.example' is no IP address"),
            ("two vehicles on one controller",
             changed(["vehicles"], GOOD["vehicles"] + [{"serialNumber": "tolv-2", "controller": "127.0.0.1:7766"}]),
             "vehicles[1].controller: the controller of 'tolv-1'"),
            ("broker given twice", json.dumps(GOOD)[:-1] + ', "broker": {"url": "mqtt://127.0.0.1:1884"}}',
             "broker: given twice"),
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
