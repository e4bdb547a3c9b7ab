"""Writes the type stubs of pykest_tolv_sdk from the built module.

    PYTHONPATH=build/python python3.6 tools/generate_stubs.py [OUTPUT]

OUTPUT defaults to python/pykest_tolv_sdk-stubs/__init__.pyi; "-" writes to
standard output. Everything comes from the binary: the classes, their fields
and methods in registration order, pybind11's signature lines (with the
overloads, the parameter names and the default values), the enumeration
members, and the module's aliases and exported members. Only the handlers'
types are the generator's own (HANDLER_TYPES): the binding takes any object
as the event handler. The output depends only on the module, so
regenerating reproduces the committed file.
"""
import ast
import importlib
import os
import re
import sys

MODULE_NAME = "pykest_tolv_sdk"
DEFAULT_OUTPUT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                              "python", MODULE_NAME + "-stubs", "__init__.pyi")
# Class attributes that are no part of the typed interface: pybind11 keeps an
# enumeration's member table in __entries and makes __doc__ on access.
SKIPPED_CLASS_ATTRIBUTES = {"__doc__", "__module__", "__entries"}
# A member of one of the binding's enumerations equals members of its own
# type only, which to a type checker is object's equality. Stubbing the
# binding's own __eq__ would make mypy's --strict-equality pass over the
# type, so that `mode == 3`, always False, would go unreported.
SKIPPED_ENUMERATION_ATTRIBUTES = {"__eq__", "__ne__"}
# A parameter pybind11 was given no name for; only positional, which a stub
# says with a leading double underscore.
UNNAMED_PARAMETER = re.compile(r"arg\d+$")
POSITIONAL_ONLY_PREFIX = "__"
OVERLOAD_LINE = re.compile(r"\d+\. (.*)$")
OVERLOAD_MARKER = "Overloaded function."
TYPING_NAMES = ("Callable", "ClassVar", "Dict", "List", "Optional", "Tuple", "overload")
NATIVE_NAMESPACE = "tolv_interface::"
INDENT = "    "
# The handler parameter of each method that installs one, typed by the calls
# the library makes (docs/python.md, module/client/python_callbacks.hpp).
# pybind11 shows the event handler as `object`, since the binding takes any
# object, so a type checker would let a user pass anything; the log handler's
# type is spelt here too, so that a change of the binding cannot loosen it.
HANDLER_TYPES = {
    ("RpcClient", "setEventHandler"): "Callable[[int], None]",  # (event code)
    ("RpcClient", "setLogHandler"): "Callable[[int, str, int, str], None]",  # (level, file, line, message)
}


def is_skipped(cls, name):
    """True for a class attribute that the stubs leave out."""
    enumeration = "__members__" in vars(cls)
    return name in SKIPPED_CLASS_ATTRIBUTES or (enumeration and name in SKIPPED_ENUMERATION_ATTRIBUTES)


class Parameter(object):
    def __init__(self, name, annotation, default):
        self.name = name
        self.annotation = annotation
        self.default = default  # the signature's text of the default, or None


class Signature(object):
    def __init__(self, parameters, returns):
        self.parameters = parameters
        self.returns = returns


def split_top_level(text, separator=","):
    """Splits at separators outside brackets and quotes."""
    parts, depth, quote, start = [], 0, None, 0
    for index, char in enumerate(text):
        if quote:
            if char == quote and text[index - 1] != "\\":
                quote = None
        elif char in "'\"":
            quote = char
        elif char in "([{<":
            depth += 1
        elif char in ")]}>":
            depth -= 1
        elif char == separator and depth == 0:
            parts.append(text[start:index].strip())
            start = index + 1
    parts.append(text[start:].strip())
    return [part for part in parts if part]


def parse_signature(line):
    """`name(a: T, b: U = default) -> R` as a Signature; the name is not used
    (pybind11 names some enumeration methods after another)."""
    open_index = line.index("(")
    close_index = line.rindex(") -> ")
    parameters = []
    for text in split_top_level(line[open_index + 1:close_index]):
        declaration, _, default = text.partition(" = ")
        name, _, annotation = declaration.partition(": ")
        parameters.append(Parameter(name.strip(), annotation.strip() or None, default or None))
    return Signature(parameters, line[close_index + len(") -> "):].strip())


def signature_lines(doc):
    """The signature lines of a pybind11 function's docstring, one per overload."""
    lines = doc.splitlines()
    if len(lines) > 1 and lines[1] == OVERLOAD_MARKER:
        return [match.group(1) for match in map(OVERLOAD_LINE.match, lines[2:]) if match]
    return [lines[0]]


class StubWriter(object):
    def __init__(self, module):
        self.module = module
        self.used_typing = set()
        self.typed_handlers = set()  # the HANDLER_TYPES keys applied so far

    def type_text(self, annotation):
        """A signature's type in the stub's terms: the module's classes by
        their bare names, native names of this module's classes too."""
        text = annotation.replace(MODULE_NAME + ".", "")

        def python_name(match):
            name = match.group(1)
            if not isinstance(getattr(self.module, name, None), type):
                raise ValueError("native type {} has no class in {}".format(match.group(0), MODULE_NAME))
            return name
        text = re.sub(re.escape(NATIVE_NAMESPACE) + r"(\w+)", python_name, text)
        text = re.sub(r"\bhandle\b", "object", text)
        self.used_typing.update(name for name in TYPING_NAMES if re.search(r"\b{}\[".format(name), text))
        return text

    def default_text(self, default):
        """Python literals as they are; anything else (a record, a member)
        as the stub's `...`."""
        try:
            ast.literal_eval(default)
            return default
        except (ValueError, SyntaxError):
            return "..."

    def with_handler_type(self, owner, name, signature):
        """signature with its one parameter typed as HANDLER_TYPES says, for a
        method that installs a handler; signature itself otherwise."""
        handler_type = HANDLER_TYPES.get((owner, name))
        if handler_type is None:
            return signature
        parameters = signature.parameters[1:]  # without self
        if len(parameters) != 1:
            raise ValueError("{}.{} installs a handler but takes {} parameters".format(owner, name, len(parameters)))
        self.typed_handlers.add((owner, name))
        handler = Parameter(parameters[0].name, handler_type, parameters[0].default)
        return Signature(signature.parameters[:1] + [handler], signature.returns)

    def function(self, name, signature, is_method):
        parameters = signature.parameters[1:] if is_method else signature.parameters
        texts = ["self"] if is_method else []
        for parameter in parameters:
            parameter_name = parameter.name
            if UNNAMED_PARAMETER.match(parameter_name):
                parameter_name = POSITIONAL_ONLY_PREFIX + parameter_name
            text = parameter_name
            if parameter.annotation:
                text += ": " + self.type_text(parameter.annotation)
            if parameter.default is not None:
                text += " = " + self.default_text(parameter.default)
            texts.append(text)
        return "def {}({}) -> {}: ...".format(name, ", ".join(texts), self.type_text(signature.returns))

    def methods(self, owner, name, method):
        signatures = [self.with_handler_type(owner, name, parse_signature(line))
                      for line in signature_lines(method.__doc__)]
        if len(signatures) == 1:
            return [self.function(name, signatures[0], True)]
        self.used_typing.add("overload")
        stub = []
        for signature in signatures:
            stub += ["@overload", self.function(name, signature, True)]
        return stub

    def property_stub(self, name, prop):
        returns = self.type_text(parse_signature(signature_lines(prop.fget.__doc__)[0]).returns)
        if prop.fset is None:
            return ["@property", "def {}(self) -> {}: ...".format(name, returns)]
        return ["{}: {}".format(name, returns)]

    def class_stub(self, cls):
        body = []
        for name, attribute in vars(cls).items():
            if is_skipped(cls, name):
                continue
            kind = type(attribute).__name__
            if isinstance(attribute, cls):
                self.used_typing.add("ClassVar")
                body.append("{}: ClassVar[{}]  # = {}".format(name, cls.__name__, int(attribute)))
            elif kind == "pybind11_static_property" and name == "__members__":
                self.used_typing.update(("ClassVar", "Dict"))
                body.append("__members__: ClassVar[Dict[str, {}]]".format(cls.__name__))
            elif isinstance(attribute, property):
                body += self.property_stub(name, attribute)
            elif kind == "instancemethod":
                body += self.methods(cls.__name__, name, attribute)
            elif kind == "wrapper_descriptor" and name == "__init__":
                body.append("# No constructor: instances come from RpcClient's operations.")
            else:
                raise ValueError("{}.{}: no stub for a {}".format(cls.__name__, name, kind))
        return ["", "class {}:".format(cls.__name__)] + [INDENT + line for line in body or ["..."]] + [""]

    def module_stub(self):
        body = []
        for name, value in vars(self.module).items():
            if name.startswith("__"):
                continue
            if isinstance(value, type) and value.__name__ == name:
                body += self.class_stub(value)
            elif isinstance(value, type):
                body.append("{} = {}".format(name, value.__name__))
            elif "__members__" in vars(type(value)):
                body.append("{}: {}  # = {}.{}".format(name, type(value).__name__, type(value).__name__, value.name))
            else:
                raise ValueError("{}: no stub for a module attribute of type {}".format(name, type(value).__name__))
        missing_handlers = set(HANDLER_TYPES) - self.typed_handlers
        if missing_handlers:
            raise ValueError("no such handler methods in {}: {}".format(
                MODULE_NAME, ", ".join(sorted(".".join(key) for key in missing_handlers))))
        typing_import = "from typing import {}".format(", ".join(sorted(self.used_typing, key=TYPING_NAMES.index)))
        header = ["# Type stubs of {} for type checkers and editors, generated from the".format(MODULE_NAME),
                  "# built module by tools/generate_stubs.py: regenerate, do not edit.",
                  typing_import, ""]
        text = "\n".join(header + body).rstrip("\n") + "\n"
        # One blank line around each class, however the blocks meet.
        return re.sub(r"\n{3,}", "\n\n", text)


def render_stubs(module):
    return StubWriter(module).module_stub()


def main(argv):
    output = argv[1] if len(argv) > 1 else DEFAULT_OUTPUT
    text = render_stubs(importlib.import_module(MODULE_NAME))
    if output == "-":
        sys.stdout.write(text)
        return 0
    os.makedirs(os.path.dirname(output), exist_ok=True)
    with open(output, "w", encoding="utf-8") as stream:
        stream.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
