"""The start-up sequence, run as a whole process on stamped products: the
run log's name and first lines, the failures of each step with what they
show, log and leave behind, and the interpreter that the boot script finds."""

import ast
import datetime
import marshal
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

# A boot script that leaves a mark in its folder (the working directory).
MARK_BOOT = 'open("ran", "wb").close()\n'
MARK_CODE = compile(MARK_BOOT, "boot.py", "exec")
BOOT_HEADER = bytes(h.BOOT_HEADER_SIZE)

# The start-up's progress lines after the working-directory line, up to the
# interpreter's first use of the boot script, and then its end.
BEFORE_EVAL = [
    "Loading boot script resource",
    "Decrypting boot script",
    "Initializing python interpreter variables",
    "Calling Py_Initialize",
    "Initializing extensions",
    "Modifying attributes of sys module",
    "Creating main module",
    "Unmarshalling boot script to code object",
]
NORMAL = BEFORE_EVAL + ["Redirecting stderr to pipe", "Calling EvalCode",
                        "EvalCode exited normally"]

LOG_NAME = re.compile(r"^(\d{4})-(\d\d)-(\d\d)_(\d\d)\.(\d\d)\.(\d\d)\.(\d{6})\.log$")
# The application-data folder's tree after a run that got its log open; and
# after one whose exit then swept the folder and found no server, where the
# folder's delivery state holds the wait.
LOG_TREE = ["Morvell/", "Morvell/Kestrune/", "Morvell/Kestrune/logs/",
            "Morvell/Kestrune/logs/<log>"]
SWEPT_TREE = LOG_TREE + ["Morvell/Kestrune/logs/delivery.state"]
LOG_DIR_TREE = LOG_TREE[:3]


def machine_context():
    """The context lines of this machine, as read here: what the system
    says of the distribution, the C library, the processor, the memory,
    and the locale of a run (LANG)."""
    with open("/etc/os-release", encoding="utf-8") as f:
        distribution = re.search(r'^PRETTY_NAME="?(.*?)"?$', f.read(), re.M).group(1)
    with open("/proc/cpuinfo", encoding="utf-8") as f:
        processor = re.search(r"^model name\s*:\s*(.*)$", f.read(), re.M)
    memory = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE") >> 20
    lines = [f"distribution = {distribution}",
             "libc = glibc " + os.confstr("CS_GNU_LIBC_VERSION").split()[1]]
    lines += [f"processor = {processor.group(1)}"] if processor else []
    lines += [f"processors = {os.sysconf('SC_NPROCESSORS_ONLN')}", f"memory_mib = {memory}",
              "locale = C.UTF-8"]
    return lines


def machine_header(context=True):
    """The header lines with this machine's facts: the seven of the system,
    then, with `context`, those of the machine."""
    uname = os.uname()
    major, minor = re.match(r"(\d+)\.(\d+)", uname.release).groups()
    bitness = 32 if re.fullmatch(r"i\d86|armv?\d.*", uname.machine) else 64
    return [f"META:stub:{line}" for line in (
        f"version = {h.FILE_VERSION}", f"product = {h.PRODUCT}",
        f"major_version = {int(major)}", f"minor_version = {int(minor)}",
        "product_type = 1", "suite_mask = 0", f"bitness = {bitness}",
        *(machine_context() if context else []))]


def tree(folder):
    """Every path under folder, folders with a trailing "/", a log file's
    name as "<log>", the log folder's sender's files left out; None when
    folder does not exist."""
    if not os.path.lexists(folder):
        return None
    found = []
    for top, dirs, files in os.walk(folder):
        rel = os.path.relpath(top, folder)
        prefix = "" if rel == "." else rel + "/"
        found += [prefix + d + "/" for d in dirs]
        found += [prefix + ("<log>" if LOG_NAME.match(f) else f) for f in files
                  if f not in h.SENDER_FILES]
    return sorted(found)


def stderr_of(boxes):
    return "".join(f"Error: {box}\n" for box in boxes)


class StartupCase(unittest.TestCase):
    def assert_log(self, result, folder, lines, context=True):
        """The one log holds the header (the machine's context with
        `context`), the working-directory line and then exactly `lines` of
        the start-up, after which the exit handler speaks; returns all its
        lines."""
        self.assertIsNotNone(result.logs, result)
        self.assertEqual(len(result.logs), 1, result.logs)
        (name, data), = result.logs.items()
        self.assertRegex(name, LOG_NAME)
        logged = h.log_lines(data)
        header = machine_header(context)
        self.assertEqual(logged[:len(header)], header)
        rest = logged[len(header):]
        expected = ["STUB:stub:Setting working directory to: " + folder]
        expected += ["STUB:stub:" + line for line in lines]
        self.assertEqual(rest[:len(expected) + 1], expected + ["STUB:stub:Cleaning up"],
                         "\n".join(logged))
        return logged


class NormalRun(StartupCase):
    def test_log_name_header_and_progress(self):
        with h.Sandbox() as box:
            exe = h.stamp(box.product, h.version_rc(), boot_source=MARK_BOOT)
            # The name has millisecond precision.
            before = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
            before = before.replace(microsecond=before.microsecond // 1000 * 1000)
            result = h.run(exe, box.data, box.home)
            after = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)

            self.assertEqual(result.returncode, 0, result)
            self.assertEqual((result.stdout, result.stderr), ("", ""))
            self.assertTrue(os.path.exists(os.path.join(box.product, "ran")))
            self.assertEqual(tree(box.data), SWEPT_TREE)
            self.assert_log(result, box.product, NORMAL)

            name, = result.logs
            year, month, day, hour, minute, second, ms = map(int, LOG_NAME.match(name).groups())
            self.assertLess(ms, 1000, name)
            opened = datetime.datetime(year, month, day, hour, minute, second, ms * 1000)
            # The run's time zone is UTC+14: a name from local time is far off.
            self.assertTrue(before <= opened <= after, f"{name} not in {before}..{after}")

            # The user's logs are the user's alone.
            log_dir = os.path.join(box.data, h.LOG_SUBPATH)
            for level in (h.COMPANY, os.path.join(h.COMPANY, h.PRODUCT), h.LOG_SUBPATH):
                self.assertEqual(os.stat(os.path.join(box.data, level)).st_mode & 0o777, 0o700)
            self.assertEqual(os.stat(os.path.join(log_dir, name)).st_mode & 0o777, 0o600)

            # A second run uses the levels there and adds its own log.
            again = h.run(exe, box.data, box.home)
            self.assertEqual(again.returncode, 0, again)
            self.assertEqual(len(again.logs), 2, again.logs)
            self.assertEqual(again.logs[name], result.logs[name])


class MachineContext(StartupCase):
    def test_left_out_when_the_product_says_so(self):
        # Any value but "0" keeps them, as the string's absence does.
        for value, context in (("0", False), ("1", True)):
            with self.subTest(value), h.Sandbox() as box:
                rc = h.version_rc({**h.STRINGS, "__log_context": value})
                exe = h.stamp(box.product, rc, boot_source=MARK_BOOT)
                result = h.run(exe, box.data, box.home)
                self.assertEqual((result.returncode, result.boxes), (0, []), result)
                self.assert_log(result, box.product, NORMAL, context=context)


class ApplicationDataFolder(StartupCase):
    def test_where_the_logs_go(self):
        # XDG_DATA_HOME when it is absolute, else HOME's .local/share, made
        # when missing.
        rows = [("absolute XDG_DATA_HOME", "{root}/data", "data"),
                ("relative XDG_DATA_HOME", "data", "home/.local/share"),
                ("empty XDG_DATA_HOME", "", "home/.local/share"),
                ("no XDG_DATA_HOME", None, "home/.local/share")]
        for name, xdg, expected in rows:
            with self.subTest(name), h.Sandbox() as box:
                exe = h.stamp(box.product, h.version_rc(), boot_source=MARK_BOOT)
                result = h.run(exe, os.path.join(box.root, expected), box.home,
                               env={"XDG_DATA_HOME": xdg and xdg.format(root=box.root)})
                self.assertEqual(result.returncode, 0, result)
                self.assert_log(result, box.product, NORMAL)


class FailureTable(StartupCase):
    def test_failures(self):
        def file_at(*parts):
            def make(data):
                path = os.path.join(data, *parts)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w") as f:
                    f.write("a file\n")
            return make

        def data_below_a_file(box):
            with open(os.path.join(box.root, "plain"), "w") as f:
                f.write("a file\n")
            return os.path.join(box.root, "plain", "data")

        def of_length(length):
            return lambda box: h.folder_of_length(box.root, length)

        def log_directory(length):
            return of_length(length - len("/" + h.LOG_SUBPATH))

        unmarshal_failed = BEFORE_EVAL + ["Failed to unmarshal boot script"]
        too_short = BEFORE_EVAL + ["Boot script is shorter than its header"]
        missing = ["VerQueryValue failed"]
        not_loaded = ["Failed to load one or more embedded strings"]
        no_path = ["Failed to initialize logging path"]
        no_log = ["Failed to open log"]
        code = marshal.dumps(MARK_CODE)
        # name, how the product and its run differ from a normal one, then what is
        # expected: the boxes, the failed run's report that follows them on
        # standard error, the standard output, the application-data folder's
        # tree, the start-up's lines after the working directory (None: no log),
        # the exit code, and whether the boot script ran.
        default = dict(rc=h.version_rc(), source=MARK_BOOT, script=None, folder=None, data=None,
                       prepare=None, boxes=[], report="", stdout="", tree=SWEPT_TREE, lines=NORMAL,
                       code=0, ran=True)

        def report(error):
            return ('Traceback (most recent call last):\r\n'
                    f'  File "boot.py", line 2, in <module>\r\n{error}\r\n')

        failed_at_strings = dict(tree=None, lines=None, code=1, ran=False)
        rows = [
            ("without __logging_url", dict(rc=h.version_rc(drop=["__logging_url"]),
                                           boxes=missing + not_loaded, **failed_at_strings)),
            ("without __main_script and FileVersion",
             dict(rc=h.version_rc(drop=["__main_script", "FileVersion"]),
                  boxes=missing * 2 + not_loaded, **failed_at_strings)),
            ("without any of the six keys", dict(rc=h.version_rc(strings={"ProductName": "K"}),
                                                 boxes=missing * 6 + not_loaded,
                                                 **failed_at_strings)),
            ("string table in another language",
             dict(rc=h.version_rc(table="040704E4", translation=(0x407, 1252)),
                  boxes=missing * 6 + not_loaded, **failed_at_strings)),
            ("no version block", dict(rc='LANGUAGE 0, 0\n1 DATA { "no version" }\n',
                                      boxes=["GetFileVersionInfoSize failed",
                                             "Failed to initialize AppStrings"],
                                      **failed_at_strings)),
            ("application-data folder cannot be made",
             dict(data=data_below_a_file, boxes=no_path, **failed_at_strings)),
            ("company level is a file", dict(prepare=file_at("Morvell"), boxes=no_path,
                                             **dict(failed_at_strings, tree=["Morvell"]))),
            # The directory step takes the file for the folder; the log cannot
            # be made in it, and the run goes on without a log.
            ("logs level is a file", dict(prepare=file_at("Morvell", "Kestrune", "logs"),
                                          boxes=no_log, lines=None,
                                          tree=["Morvell/", "Morvell/Kestrune/",
                                                "Morvell/Kestrune/logs"])),
            # 240 + "/Morvell/Kestrune" fits, "/logs" after it does not.
            ("log directory does not fit", dict(data=of_length(240), boxes=no_path,
                                                **dict(failed_at_strings,
                                                       tree=["Morvell/", "Morvell/Kestrune/"]))),
            ("no boot script", dict(source=None, stdout="FindResource failed 1813\n",
                                    lines=["Failed to get length of boot script resource"],
                                    code=1, ran=False, tree=LOG_TREE)),
            ("executable folder of 259 characters", dict(folder=of_length(259))),
            ("executable folder of 260 characters",
             dict(folder=of_length(260), boxes=["Failed to determine absolute path to executable"],
                  **failed_at_strings)),
            ("log directory of 228 characters", dict(data=log_directory(228))),
            # 229 passes the length test and fails the join, 230 fails the test.
            ("log directory of 229 characters", dict(data=log_directory(229), boxes=no_log,
                                                     tree=LOG_DIR_TREE, lines=None)),
            ("log directory of 230 characters", dict(data=log_directory(230), boxes=no_log,
                                                     tree=LOG_DIR_TREE, lines=None)),
            ("empty boot script", dict(source=None, script=b"", lines=too_short, code=1,
                                       ran=False)),
            ("boot script of 7 bytes", dict(source=None, script=BOOT_HEADER[:7], lines=too_short,
                                            code=1, ran=False)),
            ("boot script of its header alone", dict(source=None, script=BOOT_HEADER,
                                                     lines=unmarshal_failed, code=1, ran=False)),
            ("unknown marshal type", dict(source=None, script=BOOT_HEADER + b"\x7f\x00\x00",
                                          lines=unmarshal_failed, code=1, ran=False)),
            ("truncated code object", dict(source=None, script=BOOT_HEADER + code[:len(code) // 2],
                                           lines=unmarshal_failed, code=1, ran=False)),
            ("not a code object", dict(source=None,
                                       script=BOOT_HEADER + marshal.dumps(("not", "code")),
                                       lines=BEFORE_EVAL + ["Boot script is not a code object"],
                                       code=1, ran=False)),
            # Any exception, SystemExit with its own status included, gives 1.
            ("boot script raises", dict(source=MARK_BOOT + 'raise ValueError("raised")\n',
                                        lines=NORMAL[:-1] + ["EvalCode exited abnormally"],
                                        report=report("ValueError: raised"), code=1)),
            ("boot script raises SystemExit(5)",
             dict(source=MARK_BOOT + "raise SystemExit(5)\n",
                  lines=NORMAL[:-1] + ["EvalCode exited abnormally"],
                  report=report("SystemExit: 5"), code=1)),
            # The header is skipped, never checked.
            ("any 8 header bytes", dict(source=None, script=b"\xa5" * 8 + code)),
        ]
        for name, changes in rows:
            with self.subTest(name), h.Sandbox() as box:
                c = dict(default, **changes)
                product = c["folder"](box) if c["folder"] else box.product
                data = c["data"](box) if c["data"] else box.data
                if c["prepare"]:
                    c["prepare"](data)
                exe = h.stamp(product, c["rc"], boot_source=c["source"], script=c["script"])
                result = h.run(exe, data, box.home)

                self.assertEqual(result.boxes, c["boxes"], result.stderr)
                self.assertEqual(result.stderr, stderr_of(c["boxes"]) + c["report"])
                self.assertEqual(result.stdout, c["stdout"])
                self.assertEqual(tree(data), c["tree"])
                if c["lines"] is not None:
                    logged = self.assert_log(result, product, c["lines"])
                    # Only an interpreter that was started is finalised.
                    self.assertEqual("STUB:stub:Finalizing" in logged,
                                     "Calling Py_Initialize" in c["lines"], "\n".join(logged))
                self.assertEqual(result.returncode, c["code"])
                self.assertEqual(os.path.exists(os.path.join(product, "ran")), c["ran"])


class HeaderFallbacks(unittest.TestCase):
    """System facts that cannot be read, put in through the seam."""

    def test_fallback_lines(self):
        version_failed = "STUB:stub:Failed to get OSVERIONINFO"
        no_native = ("STUB:stub:Kernel32 doesn't have GetNativeSystemInfo, "
                     "using GetSystemInfo instead")
        normal = machine_header()
        # The launcher's own architecture stands in for the native one: the
        # same on this machine.
        rows = [
            ("os_version", normal[:2] + [version_failed] + normal[6:]),
            ("native_info", normal[:6] + [no_native] + normal[6:]),
            ("os_version,native_info", normal[:2] + [version_failed, no_native] + normal[6:]),
        ]
        for faults, header in rows:
            with self.subTest(faults), h.Sandbox() as box:
                exe = h.stamp(box.product, h.version_rc(), boot_source=MARK_BOOT,
                              launcher=h.FAULT_LAUNCHER)
                result = h.run(exe, box.data, box.home, env={"LAUNCHER_TEST_FAULTS": faults})
                self.assertEqual(result.returncode, 0, result)
                self.assertEqual(result.stderr, "")
                (data,) = result.logs.values()
                logged = h.log_lines(data)
                self.assertEqual(logged[:len(header) + 2], header + [
                    "STUB:stub:Setting working directory to: " + box.product,
                    "STUB:stub:" + NORMAL[0]], "\n".join(logged))


# Writes what the boot script finds next to the executable; only sys and the
# built-in modules are there to use.
SEES_BOOT = """\
import sys, posix
seen = {
    "name": __name__,
    "path": sys.path,
    "frozen": getattr(sys, "frozen", None),
    "executable": sys.executable,
    "argv": hasattr(sys, "argv"),
    "cwd": posix.getcwd(),
    "site": "site" in sys.modules,
    "flags": (sys.flags.ignore_environment, sys.flags.no_site, sys.flags.inspect,
              sys.flags.verbose),
}
with open(sys.executable.rpartition("/")[0] + "/seen", "wb") as f:
    f.write(repr(seen).encode("utf-8"))
"""


class WhatTheBootScriptSees(unittest.TestCase):
    def test_interpreter_state(self):
        # A product folder that is not valid UTF-8 reaches Python as the str
        # that os.fsdecode gives, and the log shows its bad byte as U+FFFD.
        for folder in ("product", os.fsdecode(b"pr\xc3\xb4duct-\xff")):
            with self.subTest(ascii(folder)), h.Sandbox() as box:
                product = os.path.join(box.root, folder)
                exe = h.stamp(product, h.version_rc(), boot_source=SEES_BOOT)
                result = h.run(exe, box.data, box.home, env=self.traps(box.root),
                               args=["first", "--second"])

                self.assertEqual(result.returncode, 0, result)
                self.assertEqual(result.stderr, "")
                self.assertEqual(os.listdir(os.path.join(box.root, "marks")), [])
                with open(os.path.join(product, "seen"), encoding="utf-8") as f:
                    seen = ast.literal_eval(f.read())
                self.assertEqual(seen, {
                    "name": "__main__",
                    "path": ["lib.dll", "."],
                    "frozen": True,
                    "executable": exe,
                    "argv": False,
                    "cwd": product,
                    "site": False,
                    "flags": (1, 1, 1, 0),
                })
                (data,) = result.logs.values()
                shown = re.sub("[\udc80-\udcff]", "\ufffd", product)
                self.assertIn("STUB:stub:Setting working directory to: " + shown,
                              h.log_lines(data))

    @staticmethod
    def traps(root):
        """The interpreter's variables, each set to a trap: an encodings
        package on PYTHONPATH that would shadow the standard library's and a
        start-up file, both of which leave a mark in root/marks when run,
        and a home without a standard library, where the interpreter would
        not start."""
        traps = os.path.join(root, "traps")
        marks = os.path.join(root, "marks")
        os.makedirs(marks)
        mark = 'open({!r}, "w").close()\n'
        files = {
            "path/encodings/__init__.py": mark.format(os.path.join(marks, "PYTHONPATH")),
            "startup.py": mark.format(os.path.join(marks, "PYTHONSTARTUP")),
            "home/README": "no standard library here\n",
        }
        for rel, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(traps, rel)), exist_ok=True)
            with open(os.path.join(traps, rel), "w") as f:
                f.write(text)
        return {"PYTHONPATH": os.path.join(traps, "path"),
                "PYTHONHOME": os.path.join(traps, "home"),
                "PYTHONSTARTUP": os.path.join(traps, "startup.py")}


if __name__ == "__main__":
    unittest.main()
