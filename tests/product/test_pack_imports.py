"""launcher-pack follows imports where the packing Python finds modules:
what it ships of them, what it says about those it cannot find, and the
options that change what ships (--exclude, --hidden-import, --collect,
--strict); and what a shipped distribution brings along (its metadata, its
data as real files)."""

import os
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402  (first: it isolates the network before any thread starts)

EXT_SUFFIX = sysconfig.get_config_var("EXT_SUFFIX")

APP = """\
from fixturepkg import ATTRIBUTE  # a name that the package defines, not a module
import nspkg.part
import twin
import apptwin
try:
    import optional_found
except ImportError:
    optional_found = None
try:
    import optional_missing
except ImportError:
    optional_missing = None
import excluded_mod
import broken
import nowhere_module


def main():
    import in_function_missing
"""
SITE = {
    "fixturepkg/__init__.py": "ATTRIBUTE = 1\ntry:\n    from . import tests\nexcept ImportError:\n"
                              "    pass\n",
    "fixturepkg/tests/__init__.py": "",
    "nspkg/part.py": "",
    "twin.py": "raise RuntimeError('the source twin ran')\n",
    "optional_found.py": "",
    "excluded_mod.py": "",
    "broken.py": "def broken(:\n",
    "hidden_mod.py": "import hidden_dependency\n",
    "hidden_dependency.py": "",
    "collected/__init__.py": "",
    "collected/a.py": "",
    "collected/sub/__init__.py": "",
    "collected/sub/b.py": "",
}
TWIN_C = """\
#include <Python.h>
static struct PyModuleDef module = {PyModuleDef_HEAD_INIT, "NAME", NULL, -1, NULL};
PyMODINIT_FUNC PyInit_NAME(void) { return PyModule_Create(&module); }
"""


def twin_extension(root, name, folder):
    """Builds the extension module `name` into `folder`."""
    source = os.path.join(root, name + ".c")
    harness.write(source, TWIN_C.replace("NAME", name))
    subprocess.run(["cc", "-shared", "-fPIC", "-I", sysconfig.get_paths()["include"], source,
                    "-o", os.path.join(folder, name + EXT_SUFFIX)], check=True, capture_output=True)


def make_site(root):
    site = os.path.join(root, "site")
    for path, text in SITE.items():
        harness.write(os.path.join(site, path), text)
    twin_extension(root, "twin", site)
    return site


class ImportReport(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = os.path.realpath(tempfile.mkdtemp(prefix="imports-"))
        cls.site = make_site(cls.root)
        cls.options = ["--path", cls.site, "--exclude", "excluded_mod"]
        # The application's own twin, in its folder.
        app = os.path.join(cls.root, "sources", "app")
        os.makedirs(app)
        twin_extension(cls.root, "apptwin", app)
        cls.folder, cls.output = harness.pack_moved(
            cls.root, "importer", None,
            {"importer.py": APP, "apptwin.py": "raise RuntimeError('the source twin ran')\n"},
            *cls.options, "--hidden-import", "hidden_mod", "--collect", "collected")
        with zipfile.ZipFile(os.path.join(cls.folder, "lib.dll")) as archive:
            cls.archive = set(archive.namelist())

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_the_one_missing_import_first_the_conditional_ones_apart(self):
        lines = self.output.splitlines()
        self.assertTrue(lines[0].endswith("; 1 imports not found"), lines[0])
        self.assertEqual(lines[1:], [
            "  not found: nowhere_module (imported by importer)",
            f"  cannot read broken in {self.site}: invalid syntax",
            "  optional, shipped: optional_found (imported by importer)",
            "  conditional, not found: in_function_missing (imported by importer)",
            "  conditional, not found: optional_missing (imported by importer)",
        ])

    def test_what_ships(self):
        for name in ("optional_found.pyc", "hidden_mod.pyc", "hidden_dependency.pyc",
                     "collected/__init__.pyc", "collected/a.pyc", "collected/sub/b.pyc",
                     "fixturepkg/__init__.pyc"):
            self.assertIn(name, self.archive)
        for name in ("excluded_mod.pyc", "fixturepkg/tests/__init__.pyc", "twin.pyc",
                     "apptwin.pyc", "broken.pyc"):
            self.assertNotIn(name, self.archive)
        # The extension module, not its source twin, and the namespace
        # package as a folder.
        for twin in ("twin", "apptwin"):
            self.assertTrue(os.path.isfile(os.path.join(self.folder, twin + EXT_SUFFIX)))
        # The standard library imports readline only for its prompts.
        self.assertFalse(os.path.exists(os.path.join(self.folder, "readline" + EXT_SUFFIX)))
        self.assertFalse(os.path.exists(os.path.join(self.folder, "libreadline.so.8")))
        self.assertEqual(os.listdir(os.path.join(self.folder, "nspkg")), ["part.pyc"])

    def test_strict_fails_on_the_unconditional_import_alone(self):
        sources = os.path.join(self.root, "sources")
        out = os.path.join(self.root, "strict")
        os.makedirs(out)
        result = subprocess.run(
            [harness.PACK, "--rc", os.path.join(sources, "product.rc"), "--main", "importer",
             "--app", os.path.join(sources, "app"), "--name", "importer", "--out", out,
             *self.options, "--strict"], capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stderr),
                         (1, "launcher-pack: --strict: not found: nowhere_module (imported by "
                             "importer)\n"))
        self.assertEqual(os.listdir(out), [])


METADATA_APP = """\
import importlib.metadata, importlib.resources, json, os, sys
import readline  # the application's own import: readline and its library ship
import metapkg


def main():
    with open(os.path.join(os.path.dirname(metapkg.__file__), "data.json")) as f:
        beside = json.load(f)
    print(json.dumps({
        "version": importlib.metadata.version("metapkg"),
        "summary": importlib.metadata.distribution("metapkg").metadata["Summary"],
        "plugins": sorted((ep.name, ep.value)
                          for ep in importlib.metadata.entry_points(group="metapkg.plugins")),
        "data": [beside, json.loads(importlib.resources.files(metapkg).joinpath(
                 "data.json").read_text())],
    }, sort_keys=True))
"""
METADATA_SITE = {
    "metapkg/__init__.py": "",
    "metapkg/data.json": '{"colour": "teal"}',
    "metapkg-2.5.dist-info/METADATA": "Metadata-Version: 2.1\nName: metapkg\nVersion: 2.5\n"
                                      "Summary: a distribution of the tests\n",
    "metapkg-2.5.dist-info/entry_points.txt": "[metapkg.plugins]\ntables = metapkg:tables\n",
    "metapkg-2.5.dist-info/top_level.txt": "metapkg\n",
}


class ShippedDistribution(unittest.TestCase):
    """A distribution found on a --path folder answers importlib.metadata in
    the product as under python3, and its data is a real file."""

    def test_metadata_and_data_with_the_system_python_hidden(self):
        with tempfile.TemporaryDirectory() as root:
            root = os.path.realpath(root)
            site = os.path.join(root, "site")
            for path, text in METADATA_SITE.items():
                harness.write(os.path.join(site, path), text)
            folder, output = harness.pack_moved(root, "metaapp", None,
                                                {"metaapp.py": METADATA_APP}, "--path", site)
            self.assertIn("distributions metapkg 2.5;", output)
            self.assertTrue(os.path.isfile(os.path.join(folder, "libreadline.so.8")))
            app = os.path.join(root, "sources", "app")
            runner = (f"import sys; sys.path[:0] = [{site!r}, {app!r}]; "
                      "import metaapp; metaapp.main()")
            expected = subprocess.run(["/usr/bin/python3.11", "-I", "-c", runner],
                                      capture_output=True, text=True, check=True).stdout
            self.assertIn('"version": "2.5"', expected)
            empty = os.path.join(root, "empty")
            harness.write(empty, b"")
            env = harness.environment(os.path.join(root, "data"), os.path.join(root, "home"))
            result = subprocess.run(harness.hidden([os.path.join(folder, "metaapp")], empty),
                                    env=env, cwd=root, capture_output=True, text=True, timeout=120)
            self.assertEqual((result.returncode, result.stdout), (0, expected), result.stderr)


BUNDLED_LIBRARY_C = "int bundled_answer(void) { return 42; }\n"
BUNDLED_EXTENSION_C = """\
#include <Python.h>
int bundled_answer(void);
static PyObject* answer(PyObject* self, PyObject* unused) {
  return PyLong_FromLong(bundled_answer());
}
static PyMethodDef methods[] = {{"answer", answer, METH_NOARGS, NULL}, {NULL, NULL, 0, NULL}};
static struct PyModuleDef module = {PyModuleDef_HEAD_INIT, "_ext", NULL, -1, methods};
PyMODINIT_FUNC PyInit__ext(void) { return PyModule_Create(&module); }
"""


class BundledLibrary(unittest.TestCase):
    """An extension module that finds its library through its own RUNPATH,
    in a folder that its distribution bundles (as wheels do, PKG.libs/),
    which no loader's cache knows."""

    def test_the_library_travels_and_loads(self):
        with tempfile.TemporaryDirectory() as root:
            root = os.path.realpath(root)
            site = os.path.join(root, "site")
            libs = os.path.join(site, "wheelpkg.libs")
            os.makedirs(libs)
            harness.write(os.path.join(root, "lib.c"), BUNDLED_LIBRARY_C)
            harness.write(os.path.join(root, "ext.c"), BUNDLED_EXTENSION_C)
            harness.write(os.path.join(site, "wheelpkg", "__init__.py"),
                          "from ._ext import answer\n")
            subprocess.run(["cc", "-shared", "-fPIC", "-Wl,-soname,libbundled-1a2b.so",
                            os.path.join(root, "lib.c"), "-o",
                            os.path.join(libs, "libbundled-1a2b.so")], check=True)
            subprocess.run(["cc", "-shared", "-fPIC", "-I", sysconfig.get_paths()["include"],
                            os.path.join(root, "ext.c"), "-o",
                            os.path.join(site, "wheelpkg", "_ext" + EXT_SUFFIX), "-L", libs,
                            "-l:libbundled-1a2b.so", "-Wl,-rpath,$ORIGIN/../wheelpkg.libs"],
                           check=True)
            app = "import wheelpkg\n\ndef main():\n    print(wheelpkg.answer())\n"
            folder, output = harness.pack_moved(root, "wheelapp", None, {"wheelapp.py": app},
                                                "--path", site)
            self.assertNotIn("not found", output)
            self.assertTrue(os.path.isfile(os.path.join(folder, "libbundled-1a2b.so")))
            shutil.rmtree(site)
            run = harness.run(os.path.join(folder, "wheelapp"), os.path.join(root, "data"),
                              os.path.join(root, "home"))
            self.assertEqual((run.returncode, run.stdout), (0, "42\n"), run)


def other_python():
    """An interpreter of another minor version than the launcher's that
    runs, where this machine has one."""
    for minor in (12, 13, 10, 9):
        path = shutil.which(f"python3.{minor}")
        if path and subprocess.run([path, "-c", "pass"], capture_output=True).returncode == 0:
            return path
    return None


class VirtualEnvironment(unittest.TestCase):
    """--python: modules are found where a virtual environment's interpreter
    finds them, of the launcher's version only."""

    def test_modules_of_the_environment_and_its_version_checked(self):
        with tempfile.TemporaryDirectory() as root:
            root = os.path.realpath(root)
            venv = os.path.join(root, "venv")
            subprocess.run(["/usr/bin/python3.11", "-m", "venv", "--without-pip", venv],
                           check=True, capture_output=True)
            site = os.path.join(venv, "lib", "python3.11", "site-packages")
            harness.write(os.path.join(site, "venvmod.py"), "WHERE = 'the environment'\n")
            app = "import venvmod\n\ndef main():\n    print(venvmod.WHERE)\n"
            folder, output = harness.pack_moved(root, "venvapp", None, {"venvapp.py": app},
                                                "--python", os.path.join(venv, "bin", "python"))
            with zipfile.ZipFile(os.path.join(folder, "lib.dll")) as archive:
                self.assertIn("venvmod.pyc", archive.namelist())
            run = harness.run(os.path.join(folder, "venvapp"), os.path.join(root, "data"),
                              os.path.join(root, "home"))
            self.assertEqual((run.returncode, run.stdout), (0, "the environment\n"), run)
            # Without it, this tool's own Python does not find the module.
            self.assertNotIn("not found", output)
            python = other_python()
            if python is None:
                return
            other = os.path.join(root, "other")
            subprocess.run([python, "-m", "venv", "--without-pip", other], check=True,
                           capture_output=True)
            sources = os.path.join(root, "sources")
            result = subprocess.run(
                [harness.PACK, "--rc", os.path.join(sources, "product.rc"), "--main", "venvapp",
                 "--app", os.path.join(sources, "app"), "--name", "venvapp",
                 "--out", os.path.join(root, "refused"),
                 "--python", os.path.join(other, "bin", "python")], capture_output=True, text=True)
            self.assertEqual(result.returncode, 1)
            self.assertRegex(result.stderr, r"^launcher-pack: --python .*/other/bin/python is "
                                            r"Python 3\.\d+ but the launcher embeds Python "
                                            r"3\.11; pack with a Python 3\.11\n$")


if __name__ == "__main__":
    unittest.main()
