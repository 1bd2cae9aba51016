"""The launcher's importer of lib.dll, in a packed product: what an
application sees of the modules that the archive serves (their files and
specs, packages, namespace packages, package data, shipped sources in
tracebacks, pkgutil's listing) is what zipimport gives, sys.path decides
the order of the search, and a zip of the application's own still goes to
zipimport."""

import importlib.util
import json
import marshal
import os
import struct
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

# Each check gives a value that the test compares; the archive's path shows
# as ARCHIVE. Run by the standard boot script, in the folder it was started
# from, with the path of the other zip as its argument.
APP = r'''
import sys
ARCHIVE = sys.path[0]

import importlib.resources
import json
import os
import pkgutil
import traceback
import zipimport


def shown(value):
    return value.replace(ARCHIVE, "ARCHIVE") if isinstance(value, str) else value


def checks(other_zip):
    import pkgd
    import shipped
    import ns.portion
    import email.mime.text
    loader = json.__loader__
    yield "module", [shown(json.__file__), shown(json.__spec__.origin), shown(json.__spec__.cached),
                     type(loader).__name__, json.__spec__.loader is loader,
                     loader.is_package("json"), shown(loader.get_filename("json"))]
    yield "package", [shown(pkgd.__file__), [shown(p) for p in pkgd.__path__],
                      pkgd.__spec__.parent, email.mime.__spec__.parent,
                      shown(email.mime.__spec__.submodule_search_locations[0]),
                      shown(email.mime.text.__file__)]
    yield "namespace package", [[shown(p) for p in ns.__path__], ns.__spec__.origin,
                                shown(ns.portion.__file__), ns.portion.VALUE]
    data = importlib.resources.files("pkgd")
    yield "importlib.resources", [data.joinpath("data/settings.json").read_text(),
                                  sorted(p.name for p in data.joinpath("data").iterdir()),
                                  data.joinpath("data", "settings.json").is_file()]
    loader = pkgd.__loader__
    try:
        loader.get_data(os.path.join(pkgd.__path__[0], "missing"))
        missing = "read"
    except OSError:
        missing = "OSError"
    settings = os.path.join(pkgd.__path__[0], "data", "settings.json")
    yield "get_data", [loader.get_data(settings).decode(),
                       loader.get_data("pkgd/data/settings.json").decode(), missing]
    yield "get_source", [shipped.__loader__.get_source("shipped"),
                         json.__loader__.get_source("json")]
    try:
        shipped.fail()
    except ValueError:
        yield "traceback", traceback.format_exc().splitlines()[-3:]
    names = dict((m.name, m.ispkg) for m in pkgutil.iter_modules([ARCHIVE]))
    yield "pkgutil.iter_modules", [
        [(m.name, m.ispkg) for m in pkgutil.iter_modules(json.__path__, "json.")],
        {name: names.get(name) for name in ("json", "pkgd", "shipped", "checker", "ns")}]
    # The archive's entry replaced by one that names it another way serves
    # the same archive, its modules' files named as the entry names it.
    sys.path[0] = other_way = os.path.join(os.path.dirname(ARCHIVE), ".", "lib.dll")
    import colorsys
    yield "sys.path[0] replaced", [type(colorsys.__loader__).__name__,
                                   colorsys.__file__ == os.path.join(other_way, "colorsys.pyc")]
    # The application's own zip, first on the path: zipimport serves it.
    sys.path.insert(0, other_zip)
    import elsewhere
    yield "another zip", [type(elsewhere.__loader__).__name__, os.path.basename(elsewhere.__file__),
                          list(zipimport._zip_directory_cache) == [other_zip]]
    # Taken off the path, the archive serves no new import.
    sys.path.remove(other_way)
    try:
        import wave
        gone = "imported"
    except ImportError:
        gone = "ImportError"
    yield "sys.path decides", gone


def main():
    print(json.dumps(dict(checks(sys.argv[1]))))
'''

SETTINGS = '{"colour": "teal"}'
SHIPPED = "def fail():\n    raise ValueError('from a shipped source')\n"

EXPECTED = {
    "module": ["ARCHIVE/json/__init__.pyc", "ARCHIVE/json/__init__.pyc",
               "ARCHIVE/json/__init__.pyc", "archive_importer", True, True,
               "ARCHIVE/json/__init__.pyc"],
    "package": ["ARCHIVE/pkgd/__init__.pyc", ["ARCHIVE/pkgd"], "pkgd", "email.mime",
                "ARCHIVE/email/mime", "ARCHIVE/email/mime/text.pyc"],
    "namespace package": [["ARCHIVE/ns"], None, "ARCHIVE/ns/portion.pyc", 7],
    "importlib.resources": [SETTINGS, ["settings.json"], True],
    "get_data": [SETTINGS, SETTINGS, "OSError"],
    "get_source": [SHIPPED, None],
    "traceback": ['  File "shipped.py", line 2, in fail',
                  "    raise ValueError('from a shipped source')",
                  "ValueError: from a shipped source"],
    "pkgutil.iter_modules": [[["json.decoder", False], ["json.encoder", False],
                              ["json.scanner", False]],
                             {"json": True, "pkgd": True, "shipped": False, "checker": False,
                              "ns": None}],
    "sys.path[0] replaced": ["archive_importer", True],
    "another zip": ["zipimporter", "elsewhere.py", True],
    "sys.path decides": "ImportError",
}


def bytecode(source, name):
    code = compile(source, name, "exec", dont_inherit=True)
    return (importlib.util.MAGIC_NUMBER + struct.pack("<I", 1)
            + importlib.util.source_hash(source.encode()) + marshal.dumps(code))


class ArchiveImporter(unittest.TestCase):
    def test_what_zipimport_gives(self):
        with h.Sandbox() as box:
            exe = h.stamp(box.product, h.version_rc({**h.STRINGS, "__main_script": "checker"}),
                          main="checker", app={"checker.py": APP})
            # What launcher-pack puts beside the executable or leaves out, put
            # into the archive: a package with data, a namespace package's
            # portion and a module with its source.
            with zipfile.ZipFile(os.path.join(box.product, "lib.dll"), "a") as archive:
                archive.writestr("pkgd/__init__.pyc", bytecode("", "pkgd/__init__.py"))
                archive.writestr("pkgd/data/settings.json", SETTINGS)
                # A namespace package is a folder that the archive lists, as
                # zipimport requires.
                archive.writestr("ns/", "")
                archive.writestr("ns/portion.pyc", bytecode("VALUE = 7\n", "ns/portion.py"))
                archive.writestr("shipped.py", SHIPPED)
                archive.writestr("shipped.pyc", bytecode(SHIPPED, "shipped.py"))
            other = os.path.join(box.root, "other.zip")
            with zipfile.ZipFile(other, "w") as archive:
                archive.writestr("elsewhere.py", "")
            result = h.run(exe, box.data, box.home, args=[other], cwd=box.root)
        self.assertEqual(result.returncode, 0, result)
        report = json.loads(result.stdout)
        for name, expected in EXPECTED.items():
            with self.subTest(name):
                self.assertEqual(report[name], expected)


if __name__ == "__main__":
    unittest.main()
