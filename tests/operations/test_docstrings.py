"""The __doc__ of every controller operation: the signature line that
pybind11 generates from the parameter names, types and defaults, the
deprecation text of the older charging operations, and the overloaded form
of set_control_speed."""
import re
import unittest

import pykest_tolv_sdk as sdk
from tolv_testing.operations import DEPRECATION, OPERATIONS, OVERLOADED, SESSION_METHODS, SET_CONTROL_SPEED_DOC

DEFAULT_HEADER = r"(<pykest_tolv_sdk\.Header object at 0x[0-9a-f]+>)"


def qualified(text):
    """Prefixes every name of one of the module's types with the module."""
    return re.sub(r"\b[A-Z]\w*\b",
                  lambda m: "pykest_tolv_sdk." + m.group() if isinstance(getattr(sdk, m.group(), None), type)
                  else m.group(), text)


def expected_pattern(name, parameters, result, deprecated):
    line = "{}(self: pykest_tolv_sdk.RpcClient{}) -> {}\n".format(
        name, ", " + qualified(parameters) if parameters else "", qualified(result))
    text = line + ("\n" + DEPRECATION + "\n" if deprecated else "")
    pattern = re.escape(text)
    for placeholder in ("<command header>", "<forced header>"):
        pattern = pattern.replace(re.escape(placeholder), DEFAULT_HEADER)
    return pattern, [p for p in re.findall(r"<(?:command|forced) header>", text)]


class DocstringTest(unittest.TestCase):
    def test_table_names_every_controller_operation(self):
        operations = {name for name in vars(sdk.RpcClient) if not name.startswith("__")} - set(SESSION_METHODS)
        self.assertEqual(operations, {operation.name for operation in OPERATIONS})

    def test_each_operation_docstring(self):
        defaults = {"<command header>": set(), "<forced header>": set()}
        for name, parameters, result, deprecated in OPERATIONS:
            if parameters is OVERLOADED:
                continue
            with self.subTest(name):
                pattern, placeholders = expected_pattern(name, parameters, result, deprecated)
                doc = getattr(sdk.RpcClient, name).__doc__
                match = re.fullmatch(pattern, doc)
                self.assertIsNotNone(match, "%r does not match %r" % (doc, pattern))
                for placeholder, shown in zip(placeholders, match.groups()):
                    defaults[placeholder].add(shown)
        # One shared object per kind of default header, made once at import.
        self.assertEqual(len(defaults["<command header>"]), 1, defaults)
        self.assertEqual(len(defaults["<forced header>"]), 1, defaults)
        self.assertNotEqual(defaults["<command header>"], defaults["<forced header>"])

    def test_set_control_speed_shows_both_overloads(self):
        self.assertEqual(sdk.RpcClient.set_control_speed.__doc__, SET_CONTROL_SPEED_DOC)


if __name__ == "__main__":
    unittest.main()
