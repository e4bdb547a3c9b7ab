"""The live view's command line: controller addresses, the token that
binding beyond loopback requires, and where the login comes from."""
import contextlib
import io
import os
import tempfile
import unittest

from tolvkit.view import controllers
from tolvkit.view.cli import main, parse_args

CONTROLLER = ("--controller", "127.0.0.1:1")


def parse(*argv, environ=None):
    return parse_args(list(argv), environ or {})


def refusal(*argv, environ=None):
    """What the command line writes when it refuses `argv`."""
    errors = io.StringIO()
    try:
        with contextlib.redirect_stderr(errors):
            parse(*argv, environ=environ)
    except SystemExit:
        return errors.getvalue()
    raise AssertionError("accepted: {} with {}".format(argv, environ))


class CommandLineTest(unittest.TestCase):
    def test_controller_addresses(self):
        cases = [
            ("127.0.0.1:7766", ("127.0.0.1", 7766)),
            ("[::1]:7766", ("::1", 7766)),
            ("::1:7766", ("::1", 7766)),
            ("localhost:7766", ("localhost", 7766)),  # resolved by the fleet, before any client call
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(parse("--controller", text).controller, [expected])
        # Ports are 1..65535.
        for text in ("127.0.0.1", "127.0.0.1:0", "127.0.0.1:65536", "127.0.0.1:x", ":7766"):
            with self.subTest(text=text):
                self.assertIn("--controller", refusal("--controller", text))
        self.assertIn("no controller", refusal())

    def test_port_ranges(self):
        self.assertEqual(parse("--controller", "h:7766-7768", "--controller", "[::1]:9-9").controller,
                         [("h", 7766), ("h", 7767), ("h", 7768), ("::1", 9)])
        for text in ("h:7768-7766", "h:1-", "h:1-70000", "h:-5", "h:1-20000"):
            with self.subTest(text=text):
                self.assertIn("--controller", refusal("--controller", text))

    def test_lists_from_files_and_pipes_tolv_sims_output_included(self):
        with tempfile.TemporaryDirectory() as folder:
            listed = os.path.join(folder, "fleet.txt")
            with open(listed, "w") as handle:
                handle.write("# the hall\n127.0.0.1:7766\n\nlocalhost:8000-8001  # the dock\n"
                             "listening on 127.0.0.1:9000\ntest control on 127.0.0.1:9500\n")
            self.assertEqual(parse("--controllers", listed, "--controller", "h:1").controller,
                             [("h", 1), ("127.0.0.1", 7766), ("localhost", 8000), ("localhost", 8001),
                              ("127.0.0.1", 9000)])
            with open(listed, "a") as handle:
                handle.write("listening at nowhere\n")
            self.assertIn("fleet.txt:7", refusal("--controllers", listed))
            self.assertIn("No such file", refusal("--controllers", os.path.join(folder, "missing")))
        # A pipe from a tolv-sim that keeps running: read until it falls quiet.
        reading, writing = os.pipe()
        try:
            os.write(writing, b"listening on 127.0.0.1:7766\nlistening on 127.0.0.1:7767\n")
            lines = controllers._read_stream(reading, first_line=5.0, quiet=0.1)
        finally:
            os.close(reading)
            os.close(writing)
        self.assertEqual(controllers.parse_lines(lines, "-"), [("127.0.0.1", 7766), ("127.0.0.1", 7767)])

    def test_one_controller_under_two_names_is_shown_once_with_a_warning(self):
        names = {"localhost": {"127.0.0.1", "::1"}, "127.0.0.1": {"127.0.0.1"}, "::1": {"::1"}, "nowhere": set()}
        kept, warnings = controllers.unique(
            [("127.0.0.1", 7766), ("localhost", 7766), ("localhost", 7767), ("::1", 7767), ("127.0.0.1", 7766),
             ("nowhere", 1), ("nowhere", 2)], resolve=names.get)
        self.assertEqual(kept, ["127.0.0.1:7766", "localhost:7767", "nowhere:1", "nowhere:2"])
        self.assertEqual(len(warnings), 3)
        self.assertIn("localhost:7766 is the controller 127.0.0.1:7766 under another name", warnings[0])
        self.assertIn("[::1]:7767 is the controller localhost:7767", warnings[1])
        self.assertIn("given twice", warnings[2])
        # The real resolver: localhost is this machine.
        self.assertEqual(controllers.unique([("127.0.0.1", 5), ("localhost", 5)])[0], ["127.0.0.1:5"])

    def test_token_only_beyond_loopback_unless_given(self):
        self.assertIsNone(parse(*CONTROLLER).token)
        made = parse(*CONTROLLER, "--bind", "0.0.0.0").token
        self.assertGreaterEqual(len(made), 32)
        self.assertNotEqual(made, parse(*CONTROLLER, "--bind", "0.0.0.0").token)
        self.assertEqual(parse(*CONTROLLER, "--bind", "0.0.0.0", "--token", "t").token, "t")
        self.assertEqual(parse(*CONTROLLER, environ={"TOLV_VIEW_TOKEN": "e"}).token, "e")

    def test_an_empty_token_is_an_error_whatever_the_other_options(self):
        cases = [
            ((*CONTROLLER, "--token", ""), {}),
            ((*CONTROLLER, "--token", "", "--allow-control"), {}),
            ((*CONTROLLER, "--allow-control"), {"TOLV_VIEW_TOKEN": ""}),
            ((*CONTROLLER, "--bind", "0.0.0.0"), {"TOLV_VIEW_TOKEN": ""}),
            ((*CONTROLLER, "--token", "two words"), {}),
        ]
        for argv, environ in cases:
            with self.subTest(argv=argv, environ=environ):
                self.assertIn("token", refusal(*argv, environ=environ))

    def test_a_host_name_no_resolver_knows_ends_the_view_with_its_reason(self):
        # .invalid never resolves, wherever the test runs.
        with self.assertRaises(SystemExit) as ended:
            main(["--controller", "controller.invalid:7766", "--port", "0"])
        self.assertIn("cannot resolve host name 'controller.invalid'", str(ended.exception.code))

    def test_login_from_the_environment_and_said_so_in_the_help(self):
        args = parse(*CONTROLLER, environ={"TOLV_USER": "operator", "TOLV_PASSWORD": "pw"})
        self.assertEqual((args.user, args.password), ("operator", "pw"))
        self.assertEqual((parse(*CONTROLLER).user, parse(*CONTROLLER).password), ("admin", "admin"))
        self.assertEqual(parse(*CONTROLLER, "--user", "u", environ={"TOLV_USER": "operator"}).user, "u")
        shown = io.StringIO()
        with contextlib.redirect_stdout(shown), self.assertRaises(SystemExit):
            parse("--help")
        for variable in ("TOLV_PASSWORD", "TOLV_USER", "TOLV_VIEW_TOKEN"):
            self.assertIn(variable, shown.getvalue())


if __name__ == "__main__":
    unittest.main()
