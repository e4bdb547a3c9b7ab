"""The live view's command line: controller addresses, and the token that
binding beyond loopback requires."""
import contextlib
import io
import unittest

from tolvkit.view.cli import parse_args


def parse(*argv):
    return parse_args(list(argv))


class CommandLineTest(unittest.TestCase):
    def test_controller_addresses(self):
        cases = [
            ("127.0.0.1:7766", ("127.0.0.1", 7766)),
            ("[::1]:7766", ("::1", 7766)),
            ("::1:7766", ("::1", 7766)),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(parse("--controller", text).controller, [expected])
        # The client library resolves no names; ports are 1..65535.
        for text in ("localhost:7766", "127.0.0.1", "127.0.0.1:0", "127.0.0.1:65536", "127.0.0.1:x", ":7766"):
            with self.subTest(text=text), contextlib.redirect_stderr(io.StringIO()):
                with self.assertRaises(SystemExit):
                    parse("--controller", text)

    def test_token_only_beyond_loopback_unless_given(self):
        self.assertIsNone(parse("--controller", "127.0.0.1:1").token)
        made = parse("--controller", "127.0.0.1:1", "--bind", "0.0.0.0").token
        self.assertGreaterEqual(len(made), 32)
        self.assertNotEqual(made, parse("--controller", "127.0.0.1:1", "--bind", "0.0.0.0").token)
        self.assertEqual(parse("--controller", "127.0.0.1:1", "--bind", "0.0.0.0", "--token", "t").token, "t")


if __name__ == "__main__":
    unittest.main()
