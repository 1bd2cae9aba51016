"""Prints the test classes of a unittest module, one name a line, in the
order of the file: the classes derived from unittest.TestCase, directly or
through classes of the module, that have a test method of their own or
inherited. CMake registers one ctest entry for each (tests/CMakeLists.txt).

The module is read, not imported: importing one moves the process into
namespaces of its own and needs a built tree. A class with a test method
whose bases are not all known here (a base from another module) is an error
rather than a test silently left out."""

import ast
import sys

TEST_CASES = {"unittest.TestCase", "TestCase", "unittest.IsolatedAsyncioTestCase",
              "IsolatedAsyncioTestCase"}
# unittest.TestLoader.testMethodPrefix.
TEST_PREFIX = "test"


def dotted(node):
    """The dotted name that a base expression is, or None."""
    if isinstance(node, ast.Name):
        return node.id
    if isinstance(node, ast.Attribute):
        owner = dotted(node.value)
        return owner and f"{owner}.{node.attr}"
    return None


def own_tests(node):
    return {item.name for item in node.body
            if isinstance(item, (ast.FunctionDef, ast.AsyncFunctionDef))
            and item.name.startswith(TEST_PREFIX)}


def test_classes(path):
    with open(path, "rb") as f:
        tree = ast.parse(f.read(), path)
    # name: (a TestCase, its test methods) for each class seen so far.
    known = {}
    found = []
    for node in tree.body:
        if not isinstance(node, ast.ClassDef):
            continue
        is_case, tests, unknown = False, own_tests(node), []
        for base in node.bases:
            name = dotted(base)
            if name in TEST_CASES:
                is_case = True
            elif name in known:
                is_case |= known[name][0]
                tests |= known[name][1]
            else:
                unknown.append(ast.unparse(base))
        if unknown and tests and not is_case:
            raise SystemExit(f"{path}: cannot tell whether {node.name} is a test class: "
                             f"its bases {', '.join(unknown)} are not of this module")
        known[node.name] = (is_case, tests)
        if is_case and tests and node.name not in found:
            found.append(node.name)
    # A name defined twice is the last class of that name.
    return [name for name in found if known[name][0] and known[name][1]]


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: unittest_classes.py MODULE.py")
    print("\n".join(test_classes(sys.argv[1])))
