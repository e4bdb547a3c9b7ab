"""The committed type stubs against the built module: regenerating gives the
committed file; every name of the one is in the other; and, independently of
the generator, the module accepts the calls the stubs describe and gives
values of the types they name."""
import ast
import os
import re
import sys
import unittest

import pykest_tolv_sdk as tolv

from install_support import SOURCE_DIR

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import generate_stubs  # noqa: E402

STUB_PATH = os.path.join(SOURCE_DIR, "python", "pykest_tolv_sdk-stubs", "__init__.pyi")
POSITIONAL_ONLY_PREFIX = "__"
SCALAR_TYPES = {"int": int, "float": float, "str": str, "bool": bool}
SCALAR_SAMPLES = {"int": 0, "float": 0.0, "str": "", "bool": False}


def load_stub():
    with open(STUB_PATH, encoding="utf-8") as stream:
        return ast.parse(stream.read())


def member_nodes(class_node):
    """name -> list of the class body's nodes of that name (overloads repeat)."""
    members = {}
    for node in class_node.body:
        if isinstance(node, ast.FunctionDef):
            members.setdefault(node.name, []).append(node)
        elif isinstance(node, ast.AnnAssign):
            members.setdefault(node.target.id, []).append(node)
    return members


def runtime_members(cls):
    """The class attributes the stubs cover: everything but pybind11's
    internals and the slot wrapper of a class without a constructor."""
    return {name for name, value in vars(cls).items()
            if not generate_stubs.is_skipped(cls, name)
            and not (name == "__init__" and type(value).__name__ == "wrapper_descriptor")}


def subscript_parts(node):
    """`A[B]` or `A[B, C]` as ("A", [B, C])."""
    index = node.slice.value if isinstance(node.slice, ast.Index) else node.slice
    items = index.elts if isinstance(index, ast.Tuple) else [index]
    return node.value.id, items


def is_record(name):
    cls = getattr(tolv, name, None)
    return isinstance(cls, type) and "__members__" not in vars(cls)


def is_positional_only(argument):
    return argument.arg.startswith(POSITIONAL_ONLY_PREFIX)


class StubCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.stub = load_stub()
        cls.classes = {node.name: node for node in cls.stub.body if isinstance(node, ast.ClassDef)}

    def sample(self, annotation):
        """A value of the annotated type, made without the generator."""
        if isinstance(annotation, ast.Subscript):
            outer, items = subscript_parts(annotation)
            if outer == "List":
                return [self.sample(items[0])]
            if outer == "Callable":
                return lambda *args: None
            self.fail("no sample for " + outer)
        name = annotation.id
        if name in SCALAR_SAMPLES:
            return SCALAR_SAMPLES[name]
        if name == "object":
            return lambda *args: None
        cls = getattr(tolv, name)
        if "__members__" in vars(cls):
            return list(cls.__members__.values())[0]
        return cls()

    def assert_conforms(self, value, annotation, where):
        """value has the annotated type; records are checked field by field."""
        if isinstance(annotation, ast.Subscript):
            outer, items = subscript_parts(annotation)
            self.assertEqual(outer, "List", where)
            self.assertIs(type(value), list, where)
            for index, item in enumerate(value):
                self.assert_conforms(item, items[0], "{}[{}]".format(where, index))
            return
        if isinstance(annotation, ast.NameConstant):
            self.assertIsNone(value, where)
            return
        name = annotation.id
        if name in SCALAR_TYPES:
            self.assertIs(type(value), SCALAR_TYPES[name], where)
            return
        self.assertIs(type(value), getattr(tolv, name), where)
        if is_record(name):
            for field, nodes in member_nodes(self.classes[name]).items():
                node = nodes[0]
                if isinstance(node, ast.AnnAssign):
                    self.assert_conforms(getattr(value, field), node.annotation, "{}.{}".format(where, field))


class StubsTest(StubCase):
    def test_regenerating_gives_the_committed_file(self):
        with open(STUB_PATH, encoding="utf-8") as stream:
            committed = stream.read()
        self.assertEqual(generate_stubs.render_stubs(tolv), committed,
                         "stale stubs: run tools/generate_stubs.py with the built module on PYTHONPATH")

    def test_module_names_both_ways(self):
        stub_names = {}
        for node in self.stub.body:
            if isinstance(node, ast.ClassDef):
                stub_names[node.name] = ("class", node.name)
            elif isinstance(node, ast.Assign):
                stub_names[node.targets[0].id] = ("alias", node.value.id)
            elif isinstance(node, ast.AnnAssign):
                stub_names[node.target.id] = ("member of", node.annotation.id)
        runtime_names = {}
        for name, value in vars(tolv).items():
            if name.startswith("__"):
                continue
            if isinstance(value, type):
                runtime_names[name] = ("class" if value.__name__ == name else "alias", value.__name__)
            else:
                runtime_names[name] = ("member of", type(value).__name__)
        self.assertEqual(stub_names, runtime_names)

    def test_class_members_both_ways(self):
        for name, node in self.classes.items():
            cls = getattr(tolv, name)
            with self.subTest(cls=name):
                self.assertEqual(set(member_nodes(node)), runtime_members(cls))
                if "__members__" in vars(cls):
                    members = {target for target, nodes in member_nodes(node).items()
                               if isinstance(nodes[0], ast.AnnAssign) and target != "__members__"}
                    self.assertEqual(members, set(cls.__members__))

    def test_no_client_parameter_takes_any_object(self):
        """A parameter typed `object` lets a type checker pass anything, such
        as a number for a handler, which the module takes as it is and fails
        on only when an event comes."""
        for method, nodes in member_nodes(self.classes["RpcClient"]).items():
            for function in nodes:
                for argument in function.args.args[1:]:
                    with self.subTest(method=method, parameter=argument.arg):
                        annotation = argument.annotation
                        self.assertFalse(isinstance(annotation, ast.Name) and annotation.id == "object")

    def test_fields_read_write_or_read_only_as_in_the_module(self):
        for name, node in self.classes.items():
            for field, nodes in member_nodes(node).items():
                attribute = vars(getattr(tolv, name))[field]
                if isinstance(attribute, property) and type(attribute) is property:
                    with self.subTest(field=name + "." + field):
                        writable = isinstance(nodes[0], ast.AnnAssign)
                        self.assertEqual(writable, attribute.fset is not None)

    def test_overloads_parameters_and_literal_defaults_match_the_signature_lines(self):
        for name, node in self.classes.items():
            for method, nodes in member_nodes(node).items():
                if not isinstance(nodes[0], ast.FunctionDef) or any(
                        isinstance(d, ast.Name) and d.id == "property" for d in nodes[0].decorator_list):
                    continue
                doc = vars(getattr(tolv, name))[method].__doc__
                lines = [line for line in doc.splitlines() if "(" in line and ") -> " in line]
                with self.subTest(method=name + "." + method):
                    self.assertEqual(len(nodes), len(lines))
                    for function, line in zip(nodes, lines):
                        names = re.findall(r"(?:\(|, )(\w+): ", line)[1:]  # without self
                        stub_arguments = function.args.args[1:]
                        self.assertEqual([argument.arg[len(POSITIONAL_ONLY_PREFIX):] if is_positional_only(argument)
                                          else argument.arg for argument in stub_arguments], names)
                        self.assertEqual(len(function.args.defaults), line.count(" = "))
                        for default in function.args.defaults:
                            if not isinstance(default, ast.Ellipsis):
                                self.assertIn(" = " + repr(ast.literal_eval(default)), line)

    def test_fields_hold_values_of_the_annotated_types(self):
        for name, node in self.classes.items():
            if not is_record(name) or "__init__" not in member_nodes(node):
                continue
            record = getattr(tolv, name)()
            for field, nodes in member_nodes(node).items():
                annotation = nodes[0].annotation if isinstance(nodes[0], ast.AnnAssign) else None
                if annotation is None:
                    continue
                with self.subTest(field=name + "." + field):
                    # One element in each list, so that the element type is
                    # checked too; a record that Python cannot construct is
                    # written back as read.
                    if isinstance(annotation, ast.Name) and is_record(annotation.id) \
                            and "__init__" not in member_nodes(self.classes[annotation.id]):
                        setattr(record, field, getattr(record, field))
                    else:
                        setattr(record, field, self.sample(annotation))
                    self.assert_conforms(getattr(record, field), annotation, name + "." + field)

    def test_operations_accept_the_stub_calls_and_return_the_annotated_types(self):
        """On a client that is not connected, every operation returns at once;
        each is called with the arguments the stub requires (by keyword where
        it names them), and must refuse a call with one of them missing."""
        for method, nodes in member_nodes(self.classes["RpcClient"]).items():
            if method == "__init__":
                continue
            for function in nodes:
                arguments = function.args.args[1:]
                required = arguments[:len(arguments) - len(function.args.defaults)]
                positional = [self.sample(a.annotation) for a in required if is_positional_only(a)]
                keywords = {a.arg: self.sample(a.annotation) for a in required if not is_positional_only(a)}
                with self.subTest(method=method, arguments=[a.arg for a in arguments]):
                    client = tolv.RpcClient()
                    result = getattr(client, method)(*positional, **keywords)
                    self.assert_conforms(result, function.returns, method)
                    if keywords and len(nodes) == 1:
                        keywords.popitem()
                        with self.assertRaises(TypeError):
                            getattr(client, method)(*positional, **keywords)


if __name__ == "__main__":
    unittest.main()
