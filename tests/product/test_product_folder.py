"""What a product folder holds beside its executable, and that it is enough:
the standard-library modules that launcher-pack ships, and the desktop
entry with its icon."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402  (first: it isolates the network before any thread starts)
import reslib  # noqa: E402

BUILD = os.environ["LAUNCHER_BUILD"]
SOURCE = os.environ["LAUNCHER_SOURCE"]

# Notes what start-up already loaded, then runs the main module.
BOOT = """\
import sys
import stub
startup_modules = set(sys.modules)
__import__(stub.get_main_module())
sys.modules[stub.get_main_module()].main()
"""

# Uses each module, then writes what it found to the file named by its
# argument: sys.path, the results, and where every module that was not
# loaded at start-up came from.
APP = """\
import json, zipfile, threading, decimal, asyncio
import io, socket, sys

import stub


def main():
    results = {"json": json.loads(json.dumps({"a": [1, 2.5]}))}
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("note.txt", "zipped")
    with zipfile.ZipFile(buffer) as archive:
        results["zipfile"] = archive.read("note.txt").decode()
    ran = []
    thread = threading.Thread(target=ran.append, args=("thread",))
    thread.start()
    thread.join()
    results["threading"] = ran
    results["decimal"] = str(decimal.Decimal("1.10") + decimal.Decimal("2.205"))

    async def gather():
        return await asyncio.gather(asyncio.sleep(0, "slept"), asyncio.to_thread(sum, [1, 2]))
    results["asyncio"] = asyncio.run(gather())
    # A host name goes through the idna codec, whatever the name resolves to.
    try:
        socket.getaddrinfo("localhost", None)
    except OSError:
        pass

    startup = sys.modules["__main__"].startup_modules
    origins = {}
    for name in sorted(set(sys.modules) - startup):
        spec = getattr(sys.modules[name], "__spec__", None)
        origins[name] = getattr(spec, "origin", None)
    with open(stub.get_argv()[1], "w") as f:
        json.dump({"path": sys.path, "results": results, "origins": origins}, f)
"""

EXPECTED_RESULTS = {"json": {"a": [1, 2.5]}, "zipfile": "zipped", "threading": ["thread"],
                    "decimal": "3.305", "asyncio": ["slept", 3]}
# Where each module is in lib.dll.
TAKEN_OUT = {"json": "json/__init__.pyc", "zipfile": "zipfile.pyc", "threading": "threading.pyc",
             "decimal": "decimal.pyc", "asyncio": "asyncio/__init__.pyc"}


def pack(sources, out, *extra):
    return harness.pack_sources(sources, out, "standalone",
                                ["--boot-script", os.path.join(sources, "boot.py")], *extra)


class StandaloneProduct(unittest.TestCase):
    """A product whose application imports json, zipfile, threading, decimal
    and asyncio, packed, moved to another folder and run there."""

    @classmethod
    def setUpClass(cls):
        cls.root = os.path.realpath(tempfile.mkdtemp(prefix="standalone-"))
        cls.folder, cls.pack_output = harness.pack_moved(
            cls.root, "standalone", BOOT, {"standalone.py": APP}, "--verbose")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def run_product(self, folder):
        report = os.path.join(self.root, "report.json")
        if os.path.exists(report):
            os.unlink(report)
        data = tempfile.mkdtemp(dir=self.root)
        run = harness.run(os.path.join(folder, "standalone"), data, os.path.join(self.root, "home"),
                          args=[report])
        self.assertEqual(len(run.logs), 1, run)
        log = harness.log_lines(next(iter(run.logs.values())))
        if not os.path.exists(report):
            return run, log, None
        with open(report, encoding="utf-8") as f:
            return run, log, json.load(f)

    def test_pack_says_what_it_added(self):
        lines = self.pack_output.splitlines()
        self.assertRegex(lines[0], r"^launcher-pack: .*/standalone: 1 application, \d+ standard-"
                                   r"library and 0 other modules, \d+ of them in lib\.dll; \d+ "
                                   r"extension modules")
        for line in ("  lib.dll: json (json/__init__.pyc)", "  lib.dll: zipfile (zipfile.pyc)",
                     "  lib.dll: stringprep (stringprep.pyc)",
                     "  beside: _json (_json.cpython-311-x86_64-linux-gnu.so)",
                     "  beside: _decimal (_decimal.cpython-311-x86_64-linux-gnu.so)"):
            self.assertTrue(line in lines, f"{line!r} is not in the --verbose list")
        # Built in, frozen in the interpreter or in the launcher: nothing to ship.
        for name in ("sys", "os", "posixpath", "encodings", "encodings.aliases",
                     "encodings.utf_8", "stub"):
            self.assertFalse(any(f": {name} (" in line for line in lines), name)
        # Every other codec, whether the application names it or not.
        for name in ("idna", "cp1252", "latin_1"):
            self.assertIn(f"  lib.dll: encodings.{name} (encodings/{name}.pyc)", lines)

    def test_runs_from_its_own_folder_alone(self):
        run, log, report = self.run_product(self.folder)
        self.assertEqual(run.returncode, 0, (run, log))
        self.assertEqual(report["path"], ["lib.dll", "."])
        self.assertEqual(report["results"], EXPECTED_RESULTS)
        origins = report["origins"]
        for name, origin in origins.items():
            with self.subTest(module=name):
                if name.startswith("encodings."):
                    # The frozen codec registry finds the codecs in lib.dll,
                    # by its absolute path.
                    self.assertEqual(os.path.dirname(origin),
                                     os.path.join(self.folder, "lib.dll", "encodings"))
                elif origin not in (None, "built-in", "frozen"):
                    self.assertTrue(origin.startswith("lib.dll/")
                                    or os.path.dirname(origin) == self.folder, origin)
        self.assertEqual(origins["json"], "lib.dll/json/__init__.pyc")
        self.assertEqual(origins["stringprep"], "lib.dll/stringprep.pyc")
        # The accelerators, not their pure-Python stand-ins.
        for name in ("_json", "_decimal", "_asyncio"):
            self.assertEqual(os.path.dirname(origins[name]), self.folder, name)
        self.assertNotIn("_pydecimal", origins)

    def test_fails_clearly_without_a_module(self):
        for name, entry in TAKEN_OUT.items():
            with self.subTest(module=name):
                folder = os.path.join(self.root, "without-" + name)
                shutil.copytree(self.folder, folder)
                archive = os.path.join(folder, "lib.dll")
                with zipfile.ZipFile(archive) as full:
                    self.assertIn(entry, full.namelist())
                harness.without_entry(archive, entry)
                run, log, report = self.run_product(folder)
                self.assertEqual(run.returncode, 1, run)
                self.assertIsNone(report)
                self.assertIn("STUB:stub:EvalCode exited abnormally", log)
                trace = log[log.index("STUB:stub:Contents of python stderr:") + 1:]
                self.assertEqual(trace[0], "Traceback (most recent call last):")
                self.assertIn(f"ModuleNotFoundError: No module named '{name}'", trace)


class ResourceFolders(unittest.TestCase):
    """--resource-dir: where the .rc's file names are looked for after its own folder."""

    def test_lookup_order_and_a_missing_folder(self):
        with tempfile.TemporaryDirectory() as root:
            sources = os.path.join(root, "sources")
            harness.write(os.path.join(sources, "product.rc"), harness.version_rc()
                  + '5 DATA "both.txt"\n6 DATA "generated/only.txt"\n')
            harness.write(os.path.join(sources, "boot.py"), "")
            os.makedirs(os.path.join(sources, "app"))
            harness.write(os.path.join(sources, "both.txt"), "the script's own")
            generated = os.path.join(root, "generated-tree")
            harness.write(os.path.join(generated, "both.txt"), "generated")
            harness.write(os.path.join(generated, "generated", "only.txt"), "only generated")
            out = os.path.join(root, "out")
            pack(sources, out, "--resource-dir", generated)
            resources = reslib.image_resources(os.path.join(out, "standalone"))
            self.assertEqual(reslib.find_resource(resources, "DATA", 5).data, b"the script's own")
            self.assertEqual(reslib.find_resource(resources, "DATA", 6).data, b"only generated")

            missing = os.path.join(root, "missing")
            result = subprocess.run([harness.PACK, "--rc", os.path.join(sources, "product.rc"),
                                     "--boot-script", os.path.join(sources, "boot.py"),
                                     "--app", os.path.join(sources, "app"), "--name", "other",
                                     "--out", out, "--resource-dir", missing],
                                    capture_output=True, text=True)
            self.assertEqual(result.returncode, 1)
            self.assertEqual(result.stderr,
                             f"launcher-pack: resource folder {missing}: no such folder\n")


def desktop_unescape(value):
    """A string value of a desktop entry as its format reads it."""
    out, chars = [], iter(value)
    for c in chars:
        if c == "\\":
            c = {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}[next(chars)]
        out.append(c)
    return "".join(out)


def exec_arguments(value):
    """The arguments of an Exec value: unescaped, split, unquoted, with %%
    read as %."""
    text, args, current, quoted, at = desktop_unescape(value), [], None, False, 0
    while at < len(text):
        c = text[at]
        if quoted:
            if c == "\\":
                at += 1
                c = text[at]
                assert c in '"`$\\', f"a backslash before {c!r} in a quoted argument"
            elif c == '"':
                quoted = False
                at += 1
                continue
            current += c
        elif c == '"':
            quoted, current = True, current or ""
        elif c == " ":
            if current is not None:
                args.append(current)
            current = None
        else:
            assert c not in "\\'`$<>|&;*?#()~\t\n", f"{c!r} outside quotes"
            current = (current or "") + c
        at += 1
    assert not quoted, "an unterminated quote"
    if current is not None:
        args.append(current)
    return [arg.replace("%%", "%") for arg in args]


def desktop_keys(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    assert lines[0] == "[Desktop Entry]", lines
    return dict(line.split("=", 1) for line in lines[1:])


def install_entry(folder, target):
    """Runs the folder's install-desktop-entry into `target`."""
    return subprocess.run([os.path.join(folder, "install-desktop-entry"), target],
                          capture_output=True, text=True, errors="backslashreplace",
                          env={"PATH": os.environ["PATH"]})


class DesktopEntry(unittest.TestCase):
    """install-desktop-entry writes the entry for where the folder is when it
    runs: a folder that moved, or was handed to a user, is started from there."""

    def test_demo(self):
        folder = os.path.join(BUILD, "products", "kestrune")
        exe = os.path.join(folder, "kestrune")
        with tempfile.TemporaryDirectory() as target:
            result = install_entry(folder, target)
            self.assertEqual(result.returncode, 0, result.stderr)
            keys = desktop_keys(os.path.join(target, "kestrune.desktop"))
        self.assertEqual(keys, {
            "Type": "Application", "Version": "1.5", "Name": "Morvell Kestrune",
            "Comment": "Kestrune, a demo application made by Morvell",
            "Exec": f'"{exe}"', "Icon": exe + ".png", "Terminal": "false"})
        icon = reslib.find_resource(reslib.image_resources(exe), 3, 1).data
        with open(exe + ".png", "rb") as f:
            self.assertEqual(f.read(), icon)

    def sources(self, root):
        sources = os.path.join(root, "sources")
        harness.write(os.path.join(sources, "product.rc"), harness.version_rc())
        harness.write(os.path.join(sources, "boot.py"), "")
        os.makedirs(os.path.join(sources, "app"))
        return sources

    def test_exec_of_a_moved_folder_whatever_its_name(self):
        with tempfile.TemporaryDirectory() as root:
            root = os.path.realpath(root)
            packed = os.path.join(root, "packed")
            pack(self.sources(root), packed, "--console")
            moved = os.path.join(root, 'a b"c`d$e\\f%g\'h;i\tj\nk')
            os.rename(packed, moved)
            target = os.path.join(root, "applications")
            result = install_entry(moved, target)
            self.assertEqual(result.returncode, 0, result.stderr)
            keys = desktop_keys(os.path.join(target, "standalone.desktop"))
            self.assertEqual(exec_arguments(keys["Exec"]), [os.path.join(moved, "standalone")])
            # No icon group 0: no icon; a command-line product opens a terminal.
            self.assertNotIn("Icon", keys)
            self.assertFalse(os.path.exists(os.path.join(moved, "standalone.png")))
            self.assertEqual((keys["Name"], keys["Terminal"]), ("standalone", "true"))

    def test_no_entry_for_a_path_it_cannot_hold(self):
        with tempfile.TemporaryDirectory() as root:
            out = os.path.join(root, os.fsdecode(b"odd-\xff"))
            pack(self.sources(root), out)
            target = os.path.join(root, "applications")
            result = install_entry(out, target)
            self.assertEqual(result.returncode, 1)
            self.assertIn("is not valid UTF-8, which a desktop entry needs", result.stderr)
            self.assertFalse(os.path.exists(target))


if __name__ == "__main__":
    unittest.main()
