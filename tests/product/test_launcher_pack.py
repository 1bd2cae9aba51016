"""launcher-pack: what a packed product holds, and how packing fails."""

import importlib.machinery
import importlib.util
import marshal
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reslib  # noqa: E402

BUILD = os.environ["LAUNCHER_BUILD"]
PACK = os.path.join(BUILD, "tools", "launcher-pack")
KEY = bytes(range(0x10, 0x20))
BOOT_HEADER = importlib.util.MAGIC_NUMBER + b"\0\0\0\0"

FIXTURE_RC = """\
LANGUAGE 0, 0
1 VERSIONINFO
FILEVERSION 3,1,4,1
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904B0"
    BEGIN
      VALUE "__product", "Fixture"
    END
  END
END
7 DATA "assets/blob.bin"
"""

FIXTURE_BOOT = """\
import sys
__import__("pkg.inner.deep")
__import__("single")
print(sys.modules["pkg.inner.deep"].WHO, sys.modules["single"].WHO)
"""

FIXTURE_SOURCES = {
    "app/pkg/__init__.py": "",
    "app/pkg/inner/__init__.py": "",
    "app/pkg/inner/deep.py": "WHO = 'deep'\n",
    "app/single.py": "WHO = 'single'\n"
                     "try:\n    import optional_helper\nexcept ImportError:\n    pass\n",
    "extra/more.py": "WHO = 'more'\n",
    # A package with data, which goes beside the executable as a folder.
    "app/datapkg/__init__.py": "",
    "app/datapkg/notes.txt": "notes\n",
    "app/datapkg/templates/page.html": "<p>page</p>\n",
    # Not of the application: left out of the archive.
    "app/loose/stray.py": "WHO = 'stray'\n",
    "app/top-level.txt": "not in a package\n",
    "app/pkg/__pycache__/deep.cpython-311.pyc": "junk",
    "app/pkg/stale.pyc": "junk",
}
FIXTURE_ARCHIVE = {
    "more.pyc", "pkg/__init__.pyc", "pkg/inner/__init__.pyc", "pkg/inner/deep.pyc", "single.pyc",
}
FIXTURE_BESIDE = {"datapkg/__init__.pyc", "datapkg/notes.txt", "datapkg/templates/page.html"}
# The archive's entries that come from the application's folders; the rest
# are the standard library's.
APP_TOP_LEVEL = {"more.pyc", "pkg", "single.pyc", "loose", "top-level.txt", "datapkg"}


def is_shared_object(name):
    return name.endswith(".so") or ".so." in name


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


class Fixture:
    """A product's sources in a fresh folder; OUTDIR starts empty."""

    def __init__(self, root):
        self.root = root
        self.rc = os.path.join(root, "res", "product.rc")
        self.boot = os.path.join(root, "boot.py")
        self.launcher = os.path.join(root, "generic")
        self.key_file = os.path.join(root, "key")
        self.out = os.path.join(root, "out")
        self.blob = bytes(range(256)) * 3 + b"odd"
        write(self.rc, FIXTURE_RC)
        os.makedirs(os.path.join(root, "res", "assets"))
        with open(os.path.join(root, "res", "assets", "blob.bin"), "wb") as f:
            f.write(self.blob)
        self.decoy = os.path.join(root, "elsewhere", "cwd")
        write(os.path.join(self.decoy, "assets", "blob.bin"), "decoy")
        write(self.boot, FIXTURE_BOOT)
        for name, text in FIXTURE_SOURCES.items():
            write(os.path.join(root, name), text)
        shutil.copy(shutil.which("true"), self.launcher)
        write(self.key_file, KEY.hex() + "\n")
        os.makedirs(self.out)

    def pack(self, *extra, out=None):
        paths = {"--rc": self.rc, "--boot-script": self.boot, "--out": out or self.out,
                 "--launcher": self.launcher, "--key-file": self.key_file}
        if "--main" in extra:
            del paths["--boot-script"]
        args = [PACK, "--name", "product",
                "--app", os.path.join(self.root, "app"), "--app", os.path.join(self.root, "extra")]
        for option, path in paths.items():
            # Relative to where the tool runs, as a command line usually gives them.
            args += [option, os.path.relpath(path, self.decoy)]
        args += extra
        # The .rc's file references resolve from its own folder, not from the
        # working directory, even where one of the same name is found there.
        return subprocess.run(args, cwd=self.decoy, capture_output=True, text=True)


def run_boot_script(code, folder):
    """Run a boot script's code object as the launcher does, with sys.path
    exactly lib.dll and "." in folder; return the finished process."""
    runner = ("import marshal, sys\n"
              "code = marshal.loads(sys.stdin.buffer.read())\n"
              "sys.path[:] = ['lib.dll', '.']\n"
              "sys.path_importer_cache.clear()\n"
              "exec(code, {'__name__': '__main__', '__builtins__': __builtins__})\n")
    return subprocess.run([sys.executable, "-I", "-S", "-c", runner], cwd=folder,
                          input=marshal.dumps(code), capture_output=True)


def unpacked_boot_script(resources, key):
    script = reslib.find_resource(resources, "SCRIPT", 1)
    plain = reslib.xor_crypt(script.data, key)
    return script, plain[:8], marshal.loads(plain[8:])


class PackErrors(unittest.TestCase):
    def test_errors(self):
        def remove(attr):
            return lambda fx: os.remove(getattr(fx, attr))

        def rewrite(attr, text):
            return lambda fx: write(getattr(fx, attr), text)

        def break_module(fx):
            write(os.path.join(fx.root, "app/pkg/inner/deep.py"), "WHO = 1\ndef broken(:\n")

        # (case, change to the fixture, extra arguments, fragments of the message)
        cases = [
            ("missing rc", remove("rc"), [], ["resource script", "product.rc", "no such file"]),
            ("missing boot script", remove("boot"), [], ["boot script", "boot.py", "no such file"]),
            ("missing app folder", lambda fx: shutil.rmtree(os.path.join(fx.root, "extra")), [],
             ["application folder", "extra", "no such folder"]),
            ("syntax error in boot script", rewrite("boot", "import sys\n\nx = = 1\n"), [],
             ["boot.py:3:", "invalid syntax"]),
            ("syntax error in app module", break_module, [],
             ["app/pkg/inner/deep.py:2:", "invalid syntax"]),
            ("rc does not compile", rewrite("rc", "LANGUAGE 0, 0\n1 VERSIONINFO\nBEGIN oops\n"), [],
             ["product.rc does not compile", "expected BLOCK or VALUE, got oops"]),
            ("rc names a missing file", rewrite("rc", 'LANGUAGE 0, 0\n7 DATA "gone.bin"\n'), [],
             ["product.rc does not compile", "file not found", "gone.bin"]),
            ("rc declares the boot script",
             rewrite("rc", 'LANGUAGE 0, 0\n1 SCRIPT "assets/blob.bin"\n'), [],
             ["declares SCRIPT 1"]),
            ("python version mismatch", lambda fx: None, ["--embedded-version", "2.6"],
             [f"Python {sys.version_info.major}.{sys.version_info.minor} runs", "embeds Python 2.6"]),
            ("--main where the rc names no main module", lambda fx: None, ["--main", "single"],
             ["--main single is not the main module that", "product.rc", "None in __main_script"]),
            ("--main of another module than the rc's",
             rewrite("rc", FIXTURE_RC.replace('"Fixture"\n', '"Fixture"\n'
                                              '      VALUE "__main_script", "pkg.inner.deep"\n')),
             ["--main", "single:main"], ["--main single is not the main module that",
                                         "'pkg.inner.deep' in __main_script"]),
            ("--main of a module that the application lacks", lambda fx: None,
             ["--main", "nowhere"], ["--main nowhere: no such module where this Python finds"]),
            ("--main that names no function", lambda fx: None, ["--main", "single:no-name"],
             ["--main single:no-name: expected MODULE[:FUNCTION]"]),
        ]
        for case, change, extra, fragments in cases:
            with self.subTest(case), tempfile.TemporaryDirectory() as root:
                fx = Fixture(root)
                change(fx)
                result = fx.pack(*extra)
                self.assertEqual(result.returncode, 1, result.stderr)
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertTrue(lines[0].startswith("launcher-pack: "), lines[0])
                for fragment in fragments:
                    self.assertIn(fragment, lines[0])
                self.assertEqual(os.listdir(fx.out), [])


class PackedProduct(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.fx = Fixture(cls.tmp.name)
        result = cls.fx.pack()
        if result.returncode != 0:
            raise AssertionError(f"launcher-pack failed: {result.stderr}")
        cls.pack_output = result.stdout
        cls.exe = os.path.join(cls.fx.out, "product")
        cls.archive = os.path.join(cls.fx.out, "lib.dll")

    def test_says_what_it_added_and_what_it_could_not_find(self):
        # Without --verbose too: such a product fails when the import runs.
        lines = self.pack_output.splitlines()
        self.assertRegex(lines[0], r"^launcher-pack: .*: 6 application, \d+ standard-library and "
                                   r"0 other modules, \d+ of them in lib\.dll; .*; 1 packages as "
                                   r"folders beside it \(datapkg\); install-desktop-entry$")
        # Inside a try that handles ImportError: the product does without it.
        self.assertEqual(lines[1:],
                         ["  conditional, not found: optional_helper (imported by single)"])

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_outdir_holds_the_executable_and_the_archive(self):
        # Beside them only the extension modules of the codecs and what they
        # need.
        self.assertEqual([name for name in sorted(os.listdir(self.fx.out))
                          if not is_shared_object(name)],
                         ["datapkg", "install-desktop-entry", "lib.dll", "product"])
        mode = os.stat(self.exe).st_mode
        self.assertEqual(mode & 0o111, 0o111, oct(mode))
        self.assertTrue(stat.S_ISREG(mode))
        # Still the program it was stamped from.
        self.assertEqual(subprocess.run([self.exe]).returncode, 0)

    def test_resources(self):
        sections = reslib.elf_sections(self.exe)
        self.assertIn(".rsrc", sections)
        resources = reslib.read_res(sections[".rsrc"])
        self.assertEqual([(r.type, r.name, r.language) for r in resources],
                         [(reslib.RT_VERSION, 1, 0), ("DATA", 7, 0), ("SCRIPT", 1, 0)])
        self.assertEqual(reslib.find_resource(resources, "DATA", 7).data, self.fx.blob)
        version = reslib.version_info(reslib.find_resource(resources, reslib.RT_VERSION, 1).data)
        self.assertEqual(version.fixed["file_version"], (3, 1, 4, 1))

    def test_boot_script_resource(self):
        _, header, code = unpacked_boot_script(reslib.image_resources(self.exe), KEY)
        self.assertEqual(header, BOOT_HEADER)
        with open(self.fx.boot, "rb") as f:
            self.assertEqual(code, compile(f.read(), "boot.py", "exec", dont_inherit=True))
        # The build folder does not leak into the product.
        self.assertEqual(code.co_filename, "boot.py")

    def test_modules_as_unchecked_pycs_in_the_archive_and_beside_it(self):
        with zipfile.ZipFile(self.archive) as archive:
            infos = [i for i in archive.infolist() if i.filename.split("/")[0] in APP_TOP_LEVEL]
            self.assertEqual([i.filename for i in infos], sorted(FIXTURE_ARCHIVE))
            self.assertEqual({i.date_time for i in infos}, {(1980, 1, 1, 0, 0, 0)})
            files = {info.filename: archive.read(info) for info in infos}
        for folder, _, names in os.walk(os.path.join(self.fx.out, "datapkg")):
            for name in names:
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    files[os.path.relpath(path, self.fx.out)] = f.read()
        self.assertEqual(set(files) - FIXTURE_ARCHIVE, FIXTURE_BESIDE)
        for name, pyc in files.items():
            with self.subTest(name):
                if not name.endswith(".pyc"):
                    with open(os.path.join(self.fx.root, "app", name), "rb") as f:
                        self.assertEqual(pyc, f.read())
                    continue
                self.assertEqual(pyc[:4], importlib.util.MAGIC_NUMBER)
                self.assertEqual(int.from_bytes(pyc[4:8], "little"), 0b01)
                source_path = name[:-1]
                top = "extra" if source_path == "more.py" else "app"
                with open(os.path.join(self.fx.root, top, source_path), "rb") as f:
                    source = f.read()
                self.assertEqual(pyc[8:16], importlib.util.source_hash(source))
                self.assertEqual(marshal.loads(pyc[16:]), compile(source, source_path, "exec"))

    def test_boot_script_runs_from_the_archive(self):
        _, _, code = unpacked_boot_script(reslib.image_resources(self.exe), KEY)
        result = run_boot_script(code, self.fx.out)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, b"deep single\n")

    def test_archive_is_reproducible(self):
        again = os.path.join(self.fx.root, "again")
        result = self.fx.pack(out=again)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.archive, "rb") as first, open(os.path.join(again, "lib.dll"), "rb") as second:
            self.assertEqual(first.read(), second.read())


    def test_stamping_a_product_replaces_its_resources(self):
        other = os.path.join(self.fx.root, "other")
        other_rc = os.path.join(self.fx.root, "res", "other.rc")
        write(other_rc, 'LANGUAGE 0, 0\n9 DATA "assets/blob.bin"\n')
        # The later option wins.
        result = self.fx.pack("--launcher", self.exe, "--rc", other_rc, out=other)
        self.assertEqual(result.returncode, 0, result.stderr)
        resources = reslib.image_resources(os.path.join(other, "product"))
        self.assertEqual([(r.type, r.name) for r in resources], [("DATA", 9), ("SCRIPT", 1)])


# The .rc that --product and the rest stand for, written by hand.
EQUIVALENT_RC = '''\
LANGUAGE 0, 0
1 VERSIONINFO
FILEVERSION 2,1,0,0
PRODUCTVERSION 2,1,0,0
FILEFLAGSMASK 0x3F
FILEFLAGS 0
FILEOS 0x40004
FILETYPE 1
FILESUBTYPE 0
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904B0"
    BEGIN
      VALUE "FileVersion", "2.1.0.0"
      VALUE "ProductVersion", "2.1.0.0"
      VALUE "__product", "Tally"
      VALUE "__company", "Morvell"
      VALUE "__logging_host", "logs.internal"
      VALUE "__logging_url", "/log/v5/"
      VALUE "__main_script", "tally.main"
      VALUE "ProductName", "Tally"
      VALUE "CompanyName", "Morvell"
      VALUE "OriginalFilename", "tally"
      VALUE "FileDescription", "Tallies ""things"""
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200
  END
END
'''
FIELDS = ["--product", "Tally", "--company", "Morvell", "--version", "2.1",
          "--logging-host", "logs.internal", "--description", 'Tallies "things"']
PYPROJECT = """\
[project]
name = "Tally"
version = "VERSION"
description = 'Tallies "things"'

[project.gui-scripts]
tally = "tally.main:run"

[tool.launcher-pack]
company = "Morvell"
logging-host = "logs.internal"
icon = "art/icon.png"
"""


class ProductFields(unittest.TestCase):
    """A product packed without an .rc, from its fields on the command line
    or from its pyproject.toml, has the version block of the equivalent .rc."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        self.project = os.path.join(self.root, "project")
        write(os.path.join(self.project, "src", "tally", "__init__.py"), "")
        write(os.path.join(self.project, "src", "tally", "main.py"), "def run():\n    pass\n")
        self.icon = reslib.png(48, 48)
        os.makedirs(os.path.join(self.project, "art"))
        with open(os.path.join(self.project, "art", "icon.png"), "wb") as f:
            f.write(self.icon)
        self.launcher = os.path.join(self.root, "generic")
        shutil.copy(shutil.which("true"), self.launcher)
        self.key_file = os.path.join(self.root, "key")
        write(self.key_file, KEY.hex() + "\n")
        self.addCleanup(self.tmp.cleanup)

    def pack(self, out, *args):
        return subprocess.run([PACK, "--out", os.path.join(self.root, out), "--launcher",
                               self.launcher, "--key-file", self.key_file, *args],
                              capture_output=True, text=True)

    def packed(self, out, *args):
        result = self.pack(out, *args)
        self.assertEqual(result.returncode, 0, result.stderr)
        return reslib.image_resources(os.path.join(self.root, out, "tally"))

    def write_pyproject(self, version):
        write(os.path.join(self.project, "pyproject.toml"), PYPROJECT.replace("VERSION", version))

    def test_fields_and_pyproject_give_the_equivalent_rc_version_block(self):
        rc = os.path.join(self.root, "tally.rc")
        write(rc, EQUIVALENT_RC)
        app = ["--app", os.path.join(self.project, "src"), "--name", "tally"]
        by_rc = self.packed("by-rc", "--rc", rc, "--main", "tally.main:run", *app)
        by_fields = self.packed("by-fields", *FIELDS, "--main", "tally.main:run", *app,
                                "--icon", os.path.join(self.project, "art", "icon.png"))
        self.write_pyproject("2.1")
        by_project = self.packed("by-project", "--project", self.project)
        version = reslib.find_resource(by_rc, reslib.RT_VERSION, 1).data
        for resources in (by_fields, by_project):
            self.assertEqual(reslib.find_resource(resources, reslib.RT_VERSION, 1).data, version)
            self.assertEqual(reslib.find_resource(resources, 3, 1).data, self.icon)
            self.assertEqual(reslib.find_resource(resources, 14, 0).data[4:8], b"\x01\x00\x30\x30")
        for out in ("by-fields", "by-project"):
            with open(os.path.join(self.root, out, "tally.png"), "rb") as f:
                self.assertEqual(f.read(), self.icon)
            # The .rc that it was stamped from, for the record.
            self.assertTrue(os.path.isfile(os.path.join(self.root, out, "tally.rc")))

    def test_versions_and_hosts_refused_with_a_sentence(self):
        app = ["--main", "tally.main:run", "--app", os.path.join(self.project, "src"),
               "--name", "tally"]
        rc = os.path.join(self.root, "port.rc")
        write(rc, EQUIVALENT_RC.replace('"logs.internal"', '"logs.internal:8080"'))
        self.write_pyproject("2.1.dev3")
        cases = [
            ("a pre-release", ["--version", "2.1rc1"], "'2.1rc1' is not a release of at most four"),
            ("five numbers", ["--version", "2.1.0.0.1"], "'2.1.0.0.1' has more than four numbers"),
            ("a number over 16 bits", ["--version", "70000"], "or one over 65535"),
            ("a port", ["--logging-host", "logs.internal:8080"],
             "names a port without a scheme: the launcher takes http://HOST[:PORT]"),
            ("no company", ["--company", ""], "a product without --rc needs --company"),
        ]
        for case, change, fragment in cases:
            with self.subTest(case):
                args = list(FIELDS)
                args[args.index(change[0]) + 1] = change[1]
                result = self.pack("out", *args, *app)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertIn(fragment, result.stderr)
        for case, args, fragment in [
                ("an .rc's host with a port", ["--rc", rc, *app],
                 "__logging_host 'logs.internal:8080' names a port without a scheme"),
                ("an .rc and a field", ["--rc", rc, "--product", "Tally", *app],
                 "--rc and --product: the resource script holds the product's fields"),
                ("a dev-release in the project", ["--project", self.project],
                 "'2.1.dev3' is not a release of at most four numbers")]:
            with self.subTest(case):
                result = self.pack("out", *args)
                self.assertEqual((result.returncode, len(result.stderr.splitlines())), (1, 1),
                                 result.stderr)
                self.assertIn(fragment, result.stderr)
        # Unless --version gives the four numbers.
        self.packed("out", "--project", self.project, "--version", "2.1.0.3")


class DestinationGrammar(unittest.TestCase):
    """The logging host, pin and upload key that launcher-pack lets through:
    the same grammar as the launcher's, each refusal one sentence."""

    @classmethod
    def setUpClass(cls):
        sys.path.insert(0, os.path.join(BUILD, "tools"))
        from launcher_pack import product_fields
        from launcher_pack.pack_error import PackError
        cls.fields, cls.PackError = product_fields, PackError

    def refusal(self, check, *args):
        try:
            check(*args, "--x")
        except self.PackError as e:
            self.assertEqual(len(str(e).splitlines()), 1)
            return str(e)
        return None

    def test_hosts(self):
        pin = "sha256//" + "q" * 42 + "w="
        for host, fragment in [
                ("logs.internal", None), ("10.0.0.7", None), ("logs.internal.", None),
                ("http://logs.internal", None), ("https://logs.internal:8443", None),
                ("HTTPS://10.0.0.7:1", None), ("https://[::1]:65535", None),
                ("http://[2001:db8::7]", None),
                ("logs.internal:8080", "names a port without a scheme"),
                ("[::1]", "a bracketed address without a scheme"),
                ("ftp://logs.internal", "names the scheme 'ftp'"),
                ("https://user:pw@logs.internal", "names user information"),
                ("https://logs.internal/log/", "names a path"),
                ("https://logs.internal?x", "names a path, a query"),
                ("https://logs.internal:0", "outside 1-65535"),
                ("https://logs.internal:65536", "outside 1-65535"),
                ("https://logs.internal:http", "a port that is not a number"),
                ("https://logs.internal:", "a port that is not a number"),
                ("https://[logs.internal]", "not an IPv6 address"),
                ("https://", "not a host name"), ("https://-logs.internal", "not a host name"),
                ("https://logs_internal", "not a host name"),
                ("logs internal", "is not a host name or an address")]:
            with self.subTest(host):
                refused = self.refusal(self.fields.check_logging_host, host)
                if fragment is None:
                    self.assertIsNone(refused)
                else:
                    self.assertIn(fragment, refused or "")
                    self.assertIn("http://HOST[:PORT], https://HOST[:PORT] or a bare host",
                                  refused)
        for value, host, fragment in [
                (pin, "https://logs.internal", None),
                (pin, "http://logs.internal", "a pin needs an https:// logging host"),
                ("sha256//" + "q" * 43, "https://logs.internal", "is not sha256//"),
                ("sha256//" + "q" * 42 + "x=", "https://logs.internal", "is not sha256//"),
                ("sha1//" + "q" * 42 + "w=", "https://logs.internal", "is not sha256//")]:
            with self.subTest(pin=value, host=host):
                refused = self.refusal(self.fields.check_logging_pin, value, host)
                self.assertIsNone(refused) if fragment is None else self.assertIn(fragment,
                                                                                  refused or "")
        for key, good in [("k" * 256, True), ("a!~Z", True), ("k" * 257, False),
                          ("two words", False), ("caf\u00e9", False), ("tab\tkey", False)]:
            with self.subTest(key=key[:20]):
                refused = self.refusal(self.fields.check_upload_key, key)
                self.assertEqual(refused is None, good, refused)
                # The key is the product's: never repeated in a message.
                if refused:
                    self.assertNotIn(key, refused)


class DemoProduct(unittest.TestCase):
    """The Kestrune product of the build tree."""

    folder = os.path.join(BUILD, "products", "kestrune")

    def setUp(self):
        self.resources = reslib.image_resources(os.path.join(self.folder, "kestrune"))

    def test_version_block(self):
        version = reslib.find_resource(self.resources, reslib.RT_VERSION, 1)
        self.assertEqual(version.language, 0)
        info = reslib.version_info(version.data)
        self.assertEqual(info.fixed, {
            "signature": 0xFEEF04BD, "struc_version": 0x00010000,
            "file_version": (1, 2, 0, 5), "product_version": (1, 2, 0, 5),
            "flags_mask": 0x3F, "flags": 0, "os": 0x00040004, "type": 1, "subtype": 0,
            "date": 0})
        self.assertEqual(list(info.string_tables), ["040904B0"])
        strings = info.string_tables["040904B0"]
        self.assertEqual([k for k, _ in strings], [
            "FileVersion", "ProductVersion", "__product", "FileDescription",
            "__logging_host", "__company", "OriginalFilename", "LegalCopyright",
            "__logging_url", "__main_script", "ProductName"])
        values = dict(strings)
        for key, value in [("FileVersion", "1.2.0.5"), ("ProductVersion", "1.2.0.5"),
                           ("__product", "Kestrune"), ("__logging_host", "127.0.0.1"),
                           ("__company", "Morvell"), ("OriginalFilename", "kestrune"),
                           ("__logging_url", "/log/v5/"),
                           ("__main_script", "kestrune.outer_application")]:
            self.assertEqual(values[key], value, key)
        for key in ("FileDescription", "LegalCopyright", "ProductName"):
            self.assertTrue(values[key], key)
        self.assertEqual(info.translations, [(0x409, 1200)])

    def test_boot_script_and_archive(self):
        key = reslib.read_key(os.path.join(BUILD, "cipher_key"))
        _, header, _ = unpacked_boot_script(self.resources, key)
        self.assertEqual(header, BOOT_HEADER)
        with zipfile.ZipFile(os.path.join(self.folder, "lib.dll")) as archive:
            names = archive.namelist()
        for name in ["kestrune/__init__.pyc", "kestrune/image_resources.pyc",
                     "kestrune/outer_application.pyc"]:
            self.assertIn(name, names)

    def test_folder_holds_the_product_alone(self):
        # The folder is what ships, so nothing of the build may sit in it.
        product = {"kestrune", "lib.dll", "install-desktop-entry", "kestrune.png"}
        names = sorted(os.listdir(self.folder))
        self.assertLessEqual(product, set(names))
        others = [name for name in names if name not in product
                  and not name.endswith(tuple(importlib.machinery.EXTENSION_SUFFIXES))
                  and not re.fullmatch(r"lib.+\.so\.[0-9]+", name)]
        self.assertEqual(others, [])
        for name in names:
            path = os.path.join(self.folder, name)
            self.assertTrue(os.path.isfile(path) and not os.path.islink(path), name)


if __name__ == "__main__":
    unittest.main()
