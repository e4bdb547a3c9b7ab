"""The live view's command line: controller addresses, the token that
binding beyond loopback requires, and where the login comes from."""
import contextlib
import io
import unittest

from tolvkit.view.cli import parse_args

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
