"""Who may do what: the control priority guards every operation that changes
the controller's state, a refused login gives up what its connection held,
and wrong passwords are answered ever more slowly, while right logins from
elsewhere are not held up."""
import time
import unittest

import pykest_tolv_sdk as sdk
from tolv_testing.raw_wire import RawClient
from tolv_testing.shared_simulator import SharedSimulatorTestCase
from tolvkit.simulator import DEFAULT_PASSWORD as PASSWORD, DEFAULT_USER as USER

LOGIN_REFUSED, PRIORITY_HELD = -6, -11
WRONG = "wrong user name or password"
LASER_ODOM = sdk.CalibrationType.LASER_ODOM

# Every operation that changes the controller's state and was open to any
# client before, with arguments it would accept.
STATE_CHANGES = [
    ("setSystemClock", lambda c: c.set_system_clock("2026-03-01 12:00:00")),
    ("restartAgv", lambda c: c.restart_agv()),
    ("setAgvName", lambda c: c.set_agv_name("taken-over")),
    ("scriptPaused", lambda c: c.script_paused()),
    ("scriptResume", lambda c: c.script_resume()),
    ("scriptStop", lambda c: c.script_stop()),
    ("setScriptStatus", lambda c: c.set_script_status(sdk.ScriptRuntimeState.PAUSED)),
    ("setAgvControllerParametersFile", lambda c: c.set_agv_controller_parameters_file("max_speed = 0.1\n")),
    ("refreshAgvControllerParametersFile", lambda c: c.refresh_agv_controller_parameters_file()),
    ("resetAgvControllerParametersFile", lambda c: c.reset_agv_controller_parameters_file()),
    ("connectWifi", lambda c: c.connect_wifi("office", "tolv-office-2026")),
    ("enableHotspot", lambda c: c.enable_hotspot("hotspot-pass")),
    ("updateSoftware", lambda c: c.update_software("/packs/tolv-2.1.0.tpk")),
    ("switchSoftwareVersion", lambda c: c.switch_software_version("2.1.0")),
    ("uninstallSoftware", lambda c: c.uninstall_software("2.0.0")),
    ("updateFirmware", lambda c: c.update_firmware(sdk.FirmwareUpdateParam())),
    ("startCollectCalibrationData", lambda c: c.start_collect_calibration_data(LASER_ODOM)),
    ("cancelCollectCalibrationData", lambda c: c.cancel_collect_calibration_data(LASER_ODOM)),
    ("startCalibration", lambda c: c.start_calibration(LASER_ODOM)),
    # Guarded before too: one stands for motion, one for the maps.
    ("cancelNavigation", lambda c: c.cancel_navigation()),
    ("deleteMap", lambda c: c.delete_map(sdk.Header())),
]

# Reads, and the prompt that changes nothing lasting, stay open to all.
OPEN_TO_ALL = [
    ("getAgvDetails", lambda c: c.get_agv_details()),
    ("getAgvControllerParametersFile", lambda c: c.get_agv_controller_parameters_file()),
    ("getScriptStatus", lambda c: c.get_script_status()),
    ("getWifiList", lambda c: c.get_wifi_list()),
    ("soundLightPrompt", lambda c: c.sound_light_prompt()),
]


class PriorityTest(SharedSimulatorTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.holder = cls.sim.client()
        cls.other = cls.sim.client()

    def setUp(self):
        self.assertEqual(self.holder.set_priority("operator", "127.0.0.1"), 0)
        self.addCleanup(self.holder.release_priority)

    def test_state_changes_of_another_client_are_refused_and_never_reach_the_controller(self):
        name_before = self.holder.get_agv_details().name
        parameters_before = self.holder.get_agv_controller_parameters_file()
        self.sim.control.journal(clear=True)
        for method, call in STATE_CHANGES:
            with self.subTest(method):
                self.assertEqual(call(self.other), PRIORITY_HELD)
                self.assertEqual(self.other.errorCode(), PRIORITY_HELD)
        # Every request arrived, none changed anything.
        self.assertEqual([e["method"] for e in self.sim.control.journal()], [m for m, _ in STATE_CHANGES])
        self.assertEqual(self.holder.get_agv_details().name, name_before)
        self.assertEqual(self.holder.get_agv_controller_parameters_file(), parameters_before)

    def test_reads_and_the_prompt_stay_open_and_the_holder_keeps_control(self):
        for method, call in OPEN_TO_ALL:
            with self.subTest(method):
                call(self.other)
                self.assertNotEqual(self.other.errorCode(), PRIORITY_HELD)
        self.assertEqual(self.holder.set_agv_name("holder-named"), 0)
        self.assertEqual(self.other.get_agv_details().name, "holder-named")

    def test_once_released_the_other_client_may_change_the_state(self):
        self.assertEqual(self.holder.release_priority(), 0)
        self.assertEqual(self.other.set_agv_name("free-again"), 0)
        self.assertEqual(self.holder.get_agv_details().name, "free-again")

    def test_a_refused_login_of_the_holder_releases_the_priority_and_the_login(self):
        intruder_attempt = self.holder.login(USER, "not-the-password")
        self.assertEqual(intruder_attempt, LOGIN_REFUSED)
        self.assertEqual([c["priority"] for c in self.sim.control.clients()], [False, False])
        self.assertIs(self.holder.hasLogined(), False)
        # The other client takes over at once.
        self.assertEqual(self.other.set_priority("next", "127.0.0.1"), 0)
        self.assertEqual(self.other.release_priority(), 0)
        self.assertEqual(self.holder.login(USER, PASSWORD), 0)


class LoginThrottleTest(SharedSimulatorTestCase):
    """Each test plays the attacker from a loopback address of its own, so
    that the per-address counts of one test do not reach another."""

    FIRST_DELAY, MAX_DELAY = 1.0, 4.0
    # Generous for a loaded machine, still clearly below the first delay.
    PROMPT = 0.8

    def raw(self, source):
        client = RawClient(self.sim.port, source)
        self.addCleanup(client.close)
        return client

    def timed_login(self, client, password):
        start = time.monotonic()
        error, _ = client.call("login", USER, password)
        return error, time.monotonic() - start

    def test_wrong_passwords_wait_longer_each_time_per_connection_and_per_address(self):
        # The second and third wrong password of an address wait 1 s and 2 s,
        # on one connection or on a new connection each time.
        for fresh_connections, source in ((False, "127.0.0.2"), (True, "127.0.0.3")):
            with self.subTest(fresh_connections=fresh_connections):
                attacker = self.raw(source)
                waits = []
                for _ in range(3):
                    if fresh_connections:
                        attacker = self.raw(source)
                    error, seconds = self.timed_login(attacker, "guess")
                    self.assertEqual(error, [LOGIN_REFUSED, WRONG])
                    waits.append(seconds)
                self.assertLess(waits[0], self.PROMPT, waits)
                self.assertGreaterEqual(waits[1], self.FIRST_DELAY * 0.95, waits)
                self.assertGreaterEqual(waits[2], 2 * self.FIRST_DELAY * 0.95, waits)
                self.assertLess(waits[2], self.MAX_DELAY + 2.0, waits)

    def test_a_burst_of_guesses_on_one_connection_gets_two_checked(self):
        attacker = self.raw("127.0.0.4")
        msgids = [attacker.send("login", [USER, "guess-%d" % i]) for i in range(500)]
        # The first is checked and refused, the second waits for its refusal;
        # the rest come while it waits and are refused unchecked.
        answers = [attacker.answer(msgid) for msgid in msgids[2:]]
        self.assertEqual({tuple(error) for error, _ in answers},
                         {(LOGIN_REFUSED, "a login of this connection is still waiting for its answer")})
        self.assertEqual(attacker.answer(msgids[0])[0], [LOGIN_REFUSED, WRONG])
        self.assertEqual(attacker.answer(msgids[1], timeout=self.MAX_DELAY + 2)[0], [LOGIN_REFUSED, WRONG])

    def test_right_logins_from_another_connection_or_address_are_not_held_up(self):
        attacker = self.raw("127.0.0.5")
        for _ in range(2):  # the second refusal now waits for a second
            attacker.send("login", [USER, "guess"])
        start = time.monotonic()
        # The module, from 127.0.0.1, and a new connection from the attacker's
        # own address.
        client = sdk.RpcClient()
        self.assertEqual(client.connect("127.0.0.1", self.sim.port), 0)
        self.assertEqual(client.login(USER, PASSWORD), 0)
        self.assertEqual(self.raw("127.0.0.5").call("login", USER, PASSWORD)[0], None)
        # Meanwhile the waiting connection's pings are answered at once.
        self.assertEqual(attacker.call("ping")[1], 0)
        self.assertLess(time.monotonic() - start, self.PROMPT)

    def test_refusals_waiting_per_address_are_bounded(self):
        source = "127.0.0.6"
        self.assertEqual(self.timed_login(self.raw(source), "first")[0][1], WRONG)  # no wait yet
        waiting = [self.raw(source) for _ in range(8)]
        for connection in waiting:
            connection.send("login", [USER, "guess"])
            connection.call("ping")  # answered after the login was taken
        # Each of those waits: a ninth login from the address is refused
        # unchecked, even with the right password, and without delay.
        error, seconds = self.timed_login(self.raw(source), PASSWORD)
        self.assertEqual(error[0], LOGIN_REFUSED)
        self.assertIn("too many failed logins", error[1])
        self.assertLess(seconds, self.PROMPT)


if __name__ == "__main__":
    unittest.main()
