"""A product folder carries everything it needs: packed, moved elsewhere and
run where the system's Python (its standard-library folders, libpython, the
python3 programs) and libsqlite3 are hidden, in a private mount namespace,
it still does what real applications do. And where they are not hidden, it
reads nothing of them."""

import glob
import json
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402  (first: it isolates the network before any thread starts)

EXT_SUFFIX = sysconfig.get_config_var("EXT_SUFFIX")

# Run by the standard boot script. Each check gives a value that the test
# compares; the report goes to the file named by the first argument.
APP = """\
import bz2, ctypes, decimal, hashlib, importlib.resources, json, lzma, os, sqlite3, ssl
import sys, sysconfig, threading, zipimport, zlib

import nativepkg
import selfdata
import stub


def checks():
    # The standard boot script makes the entries absolute: the product's own.
    yield "path", [os.path.relpath(entry, os.path.dirname(sys.executable)) for entry in sys.path]
    yield "json", [json.decoder.c_scanstring is not None, json.scanner.c_make_scanner is not None,
                   json.loads('{"a": [1, 2.5]}')]
    with sqlite3.connect(":memory:") as db:
        db.execute("create table t (x)")
        db.executemany("insert into t values (?)", [(1,), (2,)])
        yield "sqlite3", db.execute("select sum(x) from t").fetchone()[0]
    context = ssl.create_default_context()
    yield "ssl", [context.verify_mode == ssl.CERT_REQUIRED, context.check_hostname]
    yield "decimal", [str(decimal.Decimal("1.10") + decimal.Decimal("2.205")),
                      "_decimal" in sys.modules, "_pydecimal" in sys.modules]
    yield "ctypes", ctypes.CDLL(None).getpid() == os.getpid()
    ran = []
    thread = threading.Thread(target=ran.append, args=("thread",))
    thread.start()
    thread.join()
    yield "threads", ran
    data = b"self-contained " * 100
    yield "compression", [m.decompress(m.compress(data)) == data for m in (zlib, lzma, bz2)]
    yield "hashlib", [hashlib.sha256(b"abc").hexdigest()[:16],
                      hashlib.new("md5", b"abc").hexdigest()[:16],
                      hashlib.blake2b(b"abc").hexdigest()[:16]]
    # Named only at run time: nothing that scans the imports sees them.
    yield "codecs", ["\\u00e9".encode("cp" + "1252").hex(),
                     "\\u65e5".encode("shift" + "_jis").hex()]
    yield "sysconfig", sysconfig.get_config_var("EXT_SUFFIX")
    own, native = importlib.resources.files("selfdata"), importlib.resources.files("nativepkg")
    with open(os.path.join(os.path.dirname(selfdata.__file__), "data", "settings.json")) as f:
        beside = json.load(f)
    yield "package data", [json.loads(own.joinpath("data/settings.json").read_text()), beside,
                           native.joinpath("greeting.txt").read_text()]
    yield "extension module of its own", nativepkg.answer()
    # Modules and codecs came through the launcher's importer of the
    # archive, which read its index once: zipimport read no archive. (The
    # frozen start-up codecs name the archive as their package's place.)
    archive = sys.path[0] + os.sep
    loaders = {type(m.__spec__.loader).__name__ for m in list(sys.modules.values())
               if getattr(m, "__spec__", None) and (m.__spec__.origin or "").startswith(archive)}
    yield "archives read", [sorted(loaders), list(zipimport._zip_directory_cache)]


def main():
    stub.set_upload_logs(0)
    stub.set_keep_logs(1)
    report = {}
    for name, value in checks():
        report[name] = value
    with open(stub.get_argv()[1], "w") as f:
        json.dump(report, f)
"""

NATIVE_INIT = "from ._native import answer\n"
NATIVE_C = """\
#include <Python.h>
static PyObject* answer(PyObject* self, PyObject* unused) { return PyLong_FromLong(42); }
static PyMethodDef methods[] = {{"answer", answer, METH_NOARGS, NULL}, {NULL, NULL, 0, NULL}};
static struct PyModuleDef module = {PyModuleDef_HEAD_INIT, "_native", NULL, -1, methods};
PyMODINIT_FUNC PyInit__native(void) { return PyModule_Create(&module); }
"""

EXPECTED = {
    "path": ["lib.dll", "."],
    "json": [True, True, {"a": [1, 2.5]}],
    "sqlite3": 3,
    "ssl": [True, True],
    "decimal": ["3.305", True, False],
    "ctypes": True,
    "threads": ["thread"],
    "compression": [True, True, True],
    "hashlib": ["ba7816bf8f01cfea", "900150983cd24fb0", "ba80a53f981c4d0d"],
    "codecs": ["e9", "93fa"],
    "sysconfig": EXT_SUFFIX,
    "package data": [{"colour": "teal"}, {"colour": "teal"}, "hello from a folder\n"],
    "extension module of its own": 42,
    "archives read": [["archive_importer"], []],
}


def needed_libraries(path):
    result = subprocess.run(["readelf", "-d", path], check=True, capture_output=True, text=True)
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", result.stdout)


class SelfContainedProduct(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = os.path.realpath(tempfile.mkdtemp(prefix="self-contained-"))
        native = os.path.join(cls.root, "native")
        harness.write(native + ".c", NATIVE_C)
        # Linked against the shared interpreter library, as some build tools
        # do: the product must not load it beside the launcher's own.
        subprocess.run(["cc", "-shared", "-fPIC", "-I", sysconfig.get_paths()["include"],
                        native + ".c", "-o", native + EXT_SUFFIX,
                        "-L" + sysconfig.get_config_var("LIBDIR"),
                        "-lpython" + sysconfig.get_config_var("VERSION")],
                       check=True, capture_output=True)
        with open(native + EXT_SUFFIX, "rb") as f:
            extension = f.read()
        cls.folder, cls.pack_output = harness.pack_moved(cls.root, "selfcheck", None, {
            "selfcheck.py": APP,
            "selfdata/__init__.py": "",
            "selfdata/data/settings.json": '{"colour": "teal"}',
            "nativepkg/__init__.py": NATIVE_INIT,
            "nativepkg/greeting.txt": "hello from a folder\n",
            "nativepkg/_native" + EXT_SUFFIX: extension,
        })
        cls.exe = os.path.join(cls.folder, "selfcheck")
        cls.empty = os.path.join(cls.root, "empty")
        harness.write(cls.empty, b"")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def run_product(self, wrap, env=None):
        """Runs the product under `wrap` (a function of its command line);
        returns the report, the log's lines and the run's standard error."""
        report = os.path.join(self.root, "report.json")
        if os.path.exists(report):
            os.unlink(report)
        data = tempfile.mkdtemp(dir=self.root)
        env = harness.environment(data, os.path.join(self.root, "home"), env)
        result = subprocess.run(wrap([self.exe, report]), cwd=self.root, env=env,
                                capture_output=True, text=True, timeout=120)
        logs = glob.glob(os.path.join(data, harness.LOG_SUBPATH, "*.log"))
        lines = []
        for log in logs:
            with open(log, "rb") as f:
                lines = harness.log_lines(f.read())
        self.assertEqual(result.returncode, 0, (result, lines))
        with open(report, encoding="utf-8") as f:
            return json.load(f), lines, result.stderr

    def test_runs_without_the_system_python(self):
        folders, files = harness.system_python_files()
        self.assertIn("/usr/lib/python3.11", folders)
        self.assertTrue(any("libsqlite3" in f for f in files), files)
        report, _, _ = self.run_product(lambda command: harness.hidden(command, self.empty))
        self.assertEqual(report, EXPECTED)

    def test_opens_nothing_of_the_system_python(self):
        trace = os.path.join(self.root, "trace")
        # The sanitizer build's leak check cannot run under a tracer.
        self.run_product(
            lambda command: ["strace", "-f", "-qq", "-e", "trace=file", "-o", trace, *command],
            env={"ASAN_OPTIONS": "detect_leaks=0"})
        with open(trace, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
        self.assertTrue(any("lib.dll" in line for line in lines), lines[:20])
        touched = [line for line in lines if re.search(r'"/usr/(local/)?lib/python3', line)]
        self.assertEqual(touched, [])

    def test_the_folder_carries_what_a_base_system_lacks(self):
        # The interpreter and LZO are inside the executable, and no extension
        # module asks for the interpreter's shared library.
        for name in needed_libraries(self.exe):
            self.assertNotRegex(name, r"^lib(python|lzo2|curl)", name)
        native = os.path.join(self.folder, "nativepkg", "_native" + EXT_SUFFIX)
        self.assertEqual([n for n in needed_libraries(native) if n.startswith("libpython")], [])
        # SQLite beside the extension module that needs it, which finds it
        # there; the package with an extension module as a folder.
        self.assertTrue(os.path.isfile(os.path.join(self.folder, "libsqlite3.so.0")))
        for name, depth in (("_sqlite3" + EXT_SUFFIX, 0), ("libsqlite3.so.0", 0),
                            (os.path.join("nativepkg", "_native" + EXT_SUFFIX), 1)):
            with self.subTest(name):
                result = subprocess.run(["readelf", "-d", os.path.join(self.folder, name)],
                                        check=True, capture_output=True, text=True)
                self.assertIn(f"Library runpath: [$ORIGIN{'/..' * depth}]", result.stdout)
        self.assertEqual(sorted(os.listdir(os.path.join(self.folder, "nativepkg"))),
                         ["__init__.pyc", "_native" + EXT_SUFFIX, "greeting.txt"])
        self.assertIn("2 packages as folders beside it (nativepkg, selfdata)", self.pack_output)

    def test_exports_what_every_extension_module_imports(self):
        """Every Py* or _Py* symbol that an extension module of the standard
        library imports is in the launcher's dynamic symbol table."""
        def symbols(path, which):
            result = subprocess.run(["nm", "-D", which, path], check=True,
                                    capture_output=True, text=True)
            return {line.split()[-1].partition("@")[0] for line in result.stdout.splitlines()}

        exported = symbols(self.exe, "--defined-only")
        dynload = sysconfig.get_config_var("DESTSHARED")
        for module in sorted(glob.glob(os.path.join(dynload, "*.so"))):
            wanted = {s for s in symbols(module, "--undefined-only") if re.match(r"_?Py", s)}
            with self.subTest(os.path.basename(module)):
                self.assertEqual(wanted - exported, set())


if __name__ == "__main__":
    unittest.main()
