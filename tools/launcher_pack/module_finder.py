"""Follows the imports of an application through every folder where the
packing Python finds modules, as its import system would find them: the
application's folders first, then --path folders, then the installation's
search path (standard library, site and dist-packages). Modules are located
with the import system's own path finder (so an extension module wins over
a source of the same name, and a folder without __init__.py is a namespace
package), and each source is read, never run, for what it imports."""

import _imp
import collections
import importlib.machinery
import os
import pkgutil
import re
import sys

from launcher_pack import import_scan

# What one module found is. kind: "source", "extension", "bytecode",
# "namespace" (a package without __init__.py), "builtin" or "frozen" (in
# the interpreter already). file: its source or extension module, or None;
# locations: a package's folders, None for a plain module; origin: "app",
# "stdlib" or "site" (a third-party or --path folder); entry: the folder of
# the search path it was found in.
Module = collections.namedtuple("Module", "name kind file locations origin entry")

# An import of `name` by `importer`, conditional or not; `followed` is False
# for one that was left alone (see ModuleFinder.follows).
Edge = collections.namedtuple("Edge", "importer conditional followed", defaults=(True,))

# The launcher's own module, which exists only inside it.
LAUNCHER_MODULES = ("stub",)
# The standard library's own regression tests, which some of its modules
# import in test helpers; a product never runs them.
NEVER_SHIPPED = ("test",)
# Only when a module outside the standard library imports it: the standard
# library imports readline only to edit lines at an interactive prompt,
# which a product does not offer, and it brings libreadline with it.
APPLICATION_ONLY = ("readline",)
# A package of this last name is a test suite: followed only when the
# application imports it itself.
TEST_SUITES = ("test", "tests")
# Imports that the interpreter's C code makes, or that a module makes by a
# name computed at run time, which no scan of Python sources sees:
# time.strptime and datetime.strptime load _strptime, pickle's accelerator
# loads copyreg and _compat_pickle, ElementTree's loads ElementPath, the
# socket module encodes every host name with the idna codec, sysconfig reads
# the build's variables from a module named after the platform, and the
# archive's importer reads package data through importlib.readers.
HIDDEN_IMPORTS = {
    "time": ["_strptime"],
    "_datetime": ["_strptime"],
    "_pickle": ["copyreg", "_compat_pickle"],
    "_elementtree": ["xml.etree.ElementPath"],
    "_socket": ["encodings.idna"],
    "importlib.resources": ["importlib.readers"],
    "importlib.metadata": ["importlib.readers"],
}


def under(name, prefixes):
    return any(name == p or name.startswith(p + ".") for p in prefixes)


def inside(path, folder):
    return os.path.commonpath([path, folder]) == folder


class ModuleFinder:
    """Finds modules and what they import. After run(): `modules` ({name:
    Module} of every module found), `imports` ({name: [Edge]} of every
    import seen, found or not, followed or not), `missing` (the names of
    imports followed and found nowhere), `failures` ({name: one line} of
    modules that could not be read) and `scans` ({name: Scan})."""

    def __init__(self, installation, app_dirs, path_dirs, excludes, hidden_imports):
        self.installation = installation
        self.app_dirs = [os.path.realpath(d) for d in app_dirs]
        self.path = [*self.app_dirs, *(os.path.realpath(d) for d in path_dirs),
                     *installation.search_path]
        self.excludes = tuple(excludes) + LAUNCHER_MODULES + NEVER_SHIPPED
        self.hidden_imports = hidden_imports
        self.modules, self.imports, self.failures = {}, collections.defaultdict(list), {}
        self.missing, self.scans = set(), {}
        self._unfound, self._pending = set(), []

    def origin(self, path):
        path = os.path.realpath(path)
        if any(inside(path, d) for d in self.app_dirs):
            return "app"
        stdlib, dynload = self.installation.stdlib, self.installation.dynload
        if ((inside(path, stdlib) or inside(path, dynload))
                and not any(inside(path, entry) for entry in self.installation.search_path
                            if entry not in (stdlib, dynload) and inside(entry, stdlib))):
            return "stdlib"
        return "site"

    def find(self, name):
        """The Module `name`, found (with its parents) if it is anywhere."""
        if name in self.modules:
            return self.modules[name]
        if name in self._unfound:
            return None
        parent_name, _, _ = name.rpartition(".")
        module = None
        if parent_name:
            parent = self.find(parent_name)
            if parent is not None and parent.locations is not None:
                module = self._locate(name, list(parent.locations))
        elif name in self.installation.builtins:
            module = Module(name, "builtin", None, None, "stdlib", None)
        else:
            module = self._locate(name, self.path)
        if module is None:
            self._unfound.add(name)
            return None
        self.modules[name] = module
        self._pending.append(module)
        for hidden in self.hidden_imports.get(name, []):
            self.want(hidden, Edge(name, True), module.origin)
        return module

    def _locate(self, name, path):
        try:
            spec = importlib.machinery.PathFinder.find_spec(name, path)
        except (ImportError, OSError, ValueError) as e:
            self.failures[name] = f"cannot look for {name} in {', '.join(path)}: {e}"
            return None
        if spec is None:
            if _imp.is_frozen(name):
                return Module(name, "frozen", None, None, "stdlib", None)
            return None
        locations = spec.submodule_search_locations
        locations = None if locations is None else [os.path.realpath(p) for p in locations]
        loader = spec.loader
        if spec.origin is None or not spec.has_location:
            return Module(name, "namespace", None, locations, self.origin(locations[0]),
                          locations[0])
        kind = ("extension" if isinstance(loader, importlib.machinery.ExtensionFileLoader)
                else "bytecode" if isinstance(loader, importlib.machinery.SourcelessFileLoader)
                else "source")
        if _imp.is_frozen(name) and kind == "source":
            kind = "frozen"
        file = os.path.realpath(spec.origin)
        entry = next((e for e in path if inside(file, os.path.realpath(e))), os.path.dirname(file))
        return Module(name, kind, file, locations, self.origin(file), entry)

    def left_out(self, name, importer_origin, root=False):
        """Whether an import of `name` is never followed: excluded, readline
        for the standard library, a test suite but for the application."""
        return (not name or under(name, self.excludes)
                or importer_origin == "stdlib" and under(name, APPLICATION_ONLY)
                or name.rpartition(".")[2] in TEST_SUITES and importer_origin != "app" and not root)

    def want(self, name, edge, importer_origin):
        """Follows an import of `name`; records it and whether it was found."""
        if self.left_out(name, importer_origin, edge.importer is None):
            return None
        self.imports[name].append(edge)
        module = self.find(name)
        if module is None:
            self.missing.add(name)
        return module

    def add_script(self, path):
        """Scans a script that runs as __main__ (the boot script) as one of
        the application's modules."""
        module = Module("__main__", "source", os.path.realpath(path), None, "app", None)
        self.modules["__main__"] = module
        self._pending.append(module)

    def run(self, roots):
        """Follows every root ({name: importer origin}: the application's
        modules, hidden imports, collected packages) to the end."""
        for name, origin in roots.items():
            self.want(name, Edge(None, False), origin)
        while self._pending:
            module = self._pending.pop()
            # A frozen module is in the interpreter with what it imports.
            if module.kind == "source":
                self._scan(module)
            elif module.kind == "extension" and module.origin == "site" and "." in module.name:
                self._scan_extension(module)

    def _scan_extension(self, module):
        """An extension module of a package imports its siblings from C, by
        names that its file holds as strings (a Cython module's string
        table): each sibling so named is followed, as an optional import."""
        package = module.name.rpartition(".")[0]
        try:
            with open(module.file, "rb") as f:
                data = f.read()
        except OSError:
            return
        for info in pkgutil.iter_modules(self.modules[package].locations):
            name = info.name.encode("ascii", "ignore")
            if name and re.search(rb"[\0.]" + re.escape(name) + rb"\0", data):
                self.want(f"{package}.{info.name}", Edge(module.name, True), module.origin)

    def _scan(self, module):
        try:
            with open(module.file, "rb") as f:
                scan = import_scan.scan(f.read(), module.file)
        except (SyntaxError, ValueError, OSError, RecursionError) as e:
            reason = getattr(e, "msg", None) or getattr(e, "strerror", None) or str(e)
            self.failures[module.name] = (f"cannot read {module.name} in "
                                          f"{os.path.dirname(module.file)}: {reason}")
            return
        self.scans[module.name] = scan
        package = module.name if module.locations is not None else module.name.rpartition(".")[0]
        for imp in scan.imports:
            target = imp.module
            if imp.level:
                base = package.split(".")
                if imp.level - 1 > len(base) - 1 or not package:
                    continue  # beyond the top: an error of the module's own
                base = base[:len(base) - (imp.level - 1)]
                target = ".".join(base + ([imp.module] if imp.module else []))
            edge = Edge(module.name, imp.conditional)
            if not self.follows(module, imp, target):
                self.imports[target].append(edge._replace(followed=False))
                continue
            found = self.want(target, edge, module.origin)
            for name in imp.names:
                if name == "*" or found is None or found.locations is None:
                    continue
                sub = f"{target}.{name}"
                # A submodule, or else a name that the module must define.
                if not self.left_out(sub, module.origin) and (
                        self.find(sub) is not None or not self.defines(target, name)):
                    self.want(sub, edge, module.origin)

        # In a third-party module, a string that names a module of the same
        # package, or in one that imports by computed names a module outside
        # the standard library, is taken for such an import, as an optional
        # one, when there is such a module. (The application's own modules
        # ship whole anyway; six's table of the standard library's names is
        # no reason to ship each.)
        if module.origin == "site":
            top = module.name.partition(".")[0]
            for name in sorted(scan.module_names):
                if ((name.startswith(top + ".") or scan.computed
                     and name.partition(".")[0] not in sys.stdlib_module_names)
                        and not self.left_out(name, module.origin) and self.find(name)):
                    self.want(name, Edge(module.name, True), module.origin)

    def follows(self, module, imp, target):
        """Whether an import is followed: every import of the application's
        and the standard library's modules, but an import inside a function
        of a third-party module only into the standard library. Such an
        import runs when its function is called, if ever, and a package's
        tools and optional integrations (numpy's test runner and build
        tools, Pillow's numpy, Qt and IPython) would each bring much more
        than python3 loads."""
        return (module.origin != "site" or not imp.deferred
                or target.partition(".")[0] in sys.stdlib_module_names)

    def defines(self, name, attribute):
        """Whether module `name` (found) may define `attribute`: its source
        binds it, or it could bind any name, or it has no source to tell.
        The standard library's modules are taken at their word (re makes its
        flags with globals().update)."""
        module = self.modules[name]
        if module.origin == "stdlib":
            return True
        if module.kind != "source":
            return module.kind != "namespace"
        scan = self.scans.get(name)
        return scan is None or scan.open or attribute in scan.defined

    def missing_imports(self):
        """{name: [Edge]} of the imports found nowhere that matter: those of
        modules outside the standard library (the standard library's own,
        other platforms' modules and optional ones, are its affair), and
        none whose parent defines it as an attribute (six.moves)."""
        result = {}
        for name in sorted(self.missing):
            edges = [e for e in self.imports[name] if e.followed and (
                e.importer is None or self.modules[e.importer].origin != "stdlib")]
            parent, _, last = name.rpartition(".")
            if not edges or parent in self.missing:
                continue  # the standard library's affair, or the parent's line says it
            # The nearest module found may make the rest as an attribute.
            while parent and parent not in self.modules:
                parent, _, last = parent.rpartition(".")
            if parent and self.defines(parent, last):
                continue
            result[name] = edges
        return result

    def unfollowed_imports(self):
        """{name: [Edge]} of the imports left alone (see follows) of modules
        that nothing else brought into the product."""
        return {name: edges for name, edges in sorted(self.imports.items())
                if name not in self.modules and name not in self.missing
                and not any(e.followed for e in edges)}
