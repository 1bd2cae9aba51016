"""What one module's source imports, read from its syntax tree (never run):
each import with the names it takes and whether it always runs when the
module is imported, and the names that the module defines at its top level."""

import ast
import collections

# One import statement (or a call of __import__ or importlib.import_module
# with a literal name): `module` as written, the `names` of a from-import,
# its relative `level`, whether it is `conditional` (under an if such as
# TYPE_CHECKING or a platform test, in a try that handles ImportError or in
# an exception handler, or inside a function: its absence is the module's
# own affair) and whether it is `deferred` (inside a function: it runs only
# when the function is called).
Import = collections.namedtuple("Import", "module names level conditional deferred")
# What a scan gives: the imports, the names bound at the top level, whether
# the module may define any name at all (a star import, a module __getattr__
# or an object put in its place in sys.modules), so that "from module import
# name" can be judged, the string constants that are module names, and
# whether it imports by computed names (__import__ or import_module of
# anything but a literal): its strings may name what it imports so
# (requests' __import__(package) over ("urllib3", "idna", "chardet"),
# numpy's add_newdoc("numpy.core.x")).
Scan = collections.namedtuple("Scan", "imports defined open module_names computed")

# The exceptions whose handler makes the imports of its try optional.
OPTIONAL_HANDLERS = {"ImportError", "ModuleNotFoundError", "Exception", "BaseException"}
SCOPES = (ast.FunctionDef, ast.AsyncFunctionDef, ast.Lambda)


def _handles_import_error(handler):
    if handler.type is None:
        return True
    types = handler.type.elts if isinstance(handler.type, ast.Tuple) else [handler.type]
    return any((t.id if isinstance(t, ast.Name) else getattr(t, "attr", None)) in OPTIONAL_HANDLERS
               for t in types)


def _import_call(node):
    func = node.func
    return (isinstance(func, ast.Name) and func.id in ("__import__", "import_module")
            or isinstance(func, ast.Attribute) and func.attr == "import_module")


def _literal_import_call(node):
    """The module name of __import__("x") or importlib.import_module("x")."""
    if (_import_call(node) and node.args and isinstance(node.args[0], ast.Constant)
            and isinstance(node.args[0].value, str)):
        return node.args[0].value
    return None


class _Scanner(ast.NodeVisitor):
    def __init__(self):
        self.imports, self.defined, self.open = [], set(), False
        self.module_names, self.computed = set(), False
        self.conditional = 0
        self.functions = 0
        self.depth = 0  # inside a function or class body: not the module's names

    def record(self, module, names=(), level=0):
        self.imports.append(Import(module, names, level, self.conditional > 0,
                                   self.functions > 0))

    def guarded(self, nodes):
        self.conditional += 1
        for node in nodes:
            self.visit(node)
        self.conditional -= 1

    def bind(self, name):
        if self.depth == 0:
            self.defined.add(name)

    def visit_Import(self, node):
        for alias in node.names:
            self.record(alias.name)
            self.bind(alias.asname or alias.name.partition(".")[0])

    def visit_ImportFrom(self, node):
        names = tuple(alias.name for alias in node.names)
        self.record(node.module or "", names, node.level)
        for alias in node.names:
            if alias.name == "*":
                self.open = self.open or self.depth == 0
            else:
                self.bind(alias.asname or alias.name)

    def visit_Call(self, node):
        name = _literal_import_call(node)
        if name:
            self.record(name)
        elif _import_call(node) and node.args:
            self.computed = True
        self.generic_visit(node)

    def visit_Constant(self, node):
        if (isinstance(node.value, str) and len(node.value) < 200
                and all(part.isidentifier() for part in node.value.split("."))):
            self.module_names.add(node.value)

    def visit_If(self, node):
        self.visit(node.test)
        self.guarded(node.body)
        self.guarded(node.orelse)

    def visit_Try(self, node):
        if any(_handles_import_error(h) for h in node.handlers):
            self.guarded(node.body)
        else:
            for child in node.body:
                self.visit(child)
        # A handler runs only when the try failed: a fallback import.
        self.guarded(node.handlers)
        for child in [*node.orelse, *node.finalbody]:
            self.visit(child)

    visit_TryStar = visit_Try

    def scope(self, node, name=None):
        if name is not None:
            self.bind(name)
            if name == "__getattr__" and self.depth == 0:
                self.open = True
        self.depth += 1
        if isinstance(node, SCOPES):
            self.functions += 1
            self.guarded([node.body] if isinstance(node, ast.Lambda) else node.body)
            self.functions -= 1
        else:
            for child in node.body:
                self.visit(child)
        self.depth -= 1
        for child in [*getattr(node, "decorator_list", []), *getattr(node, "bases", [])]:
            self.visit(child)

    def visit_FunctionDef(self, node):
        self.scope(node, node.name)

    visit_AsyncFunctionDef = visit_FunctionDef

    def visit_ClassDef(self, node):
        self.scope(node, node.name)

    def visit_Lambda(self, node):
        self.scope(node)

    def visit_Subscript(self, node):
        # sys.modules[__name__] = ...: the module replaces itself by an
        # object of its own (pygments.lexers), which may answer any name.
        if (isinstance(node.ctx, ast.Store) and isinstance(node.value, ast.Attribute)
                and node.value.attr == "modules"):
            self.open = True
        self.generic_visit(node)

    def visit_Name(self, node):
        if isinstance(node.ctx, ast.Store):
            self.bind(node.id)


def scan(source, filename):
    """The Scan of a module's source; raises SyntaxError or ValueError."""
    scanner = _Scanner()
    scanner.visit(ast.parse(source, filename))
    return Scan(scanner.imports, scanner.defined, scanner.open, scanner.module_names,
                scanner.computed)
