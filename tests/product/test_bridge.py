"""The bridge between the launcher and the hosted code, run as whole
processes on stamped products: the stub module's methods as a boot script
calls them, the exit handler's lines for each way a run ends, and the
capture of standard error into the run log."""

import ast
import os
import select
import subprocess
import sys
import time
import tty
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402
import reslib  # noqa: E402

PREFIX = "STUB:stub:"
# A boot script that needs threads takes them from the system's standard
# library, which a product does not ship yet.
WITH_STDLIB = 'import sys\nsys.path.insert(0, "/usr/lib/python3.11")\nimport stub\n'


def run(exe, box, **kwargs):
    """h.run of a run in `box` that must end within a minute."""
    return h.run(exe, box.data, box.home, timeout=60, **kwargs)


only_log = h.only_log


def assert_same_bytes(test, actual, expected):
    """assertEqual for large byte strings: names the first difference
    instead of printing both."""
    if actual == expected:
        return
    at = next((i for i, (a, b) in enumerate(zip(actual, expected)) if a != b),
              min(len(actual), len(expected)))
    around = slice(max(0, at - 20), at + 20)
    test.fail(f"{len(actual)} bytes where {len(expected)} were expected; first difference at "
              f"{at}: {actual[around]!r} for {expected[around]!r}")


# -- The method table -------------------------------------------------------

# Runs each expression of CASES in order, each behind a marker line of its
# own in the run log, and writes (expression, outcome) for each as a line of
# "results" in the working directory, the executable's folder.
TABLE_BOOT = """\
import stub

def unchanged(data):
    stub.crypt(data)
    return data

with open("results", "w", encoding="ascii") as results:
    for expression in CASES:
        stub.log(MARK + expression)
        try:
            outcome = ("ok", ascii(eval(expression)))
        except Exception as e:
            outcome = ("raise", type(e).__name__)
        results.write(ascii((expression, outcome)) + "\\n")
        results.flush()
    stub.log(MARK + "end")
"""
MARK = "case: "

# Calls that the argument parsing refuses: (expression, exception). Each
# leaves no line in the log.
ARGUMENT_ERRORS = [
    (f"stub.{setter}({args})", error)
    for setter in ("set_upload_logs", "set_keep_logs")
    for args, error in [
        ("", "TypeError"), ("256", "OverflowError"), ("-1", "OverflowError"),
        ("'1'", "TypeError"), ("1.0", "TypeError"), ("None", "TypeError"),
        ("1, 1", "TypeError"), ("value=1", "TypeError"),
    ]
] + [
    ("stub.crt_exit()", "TypeError"),
    ("stub.crt_exit('3')", "TypeError"),
    ("stub.crt_exit(3.0)", "TypeError"),
    ("stub.crt_exit(2**31)", "OverflowError"),
    ("stub.crt_exit(-2**31 - 1)", "OverflowError"),
    ("stub.crt_exit(3, 3)", "TypeError"),
    ("stub.log()", "TypeError"),
    ("stub.log(1)", "TypeError"),
    ("stub.log(None)", "TypeError"),
    ("stub.log('a', 'b')", "TypeError"),
    ("stub.log(text='a')", "TypeError"),
    (r"stub.log('a\0b')", "ValueError"),
    (r"stub.log(b'a\0b')", "ValueError"),
    (r"stub.log('\udc80')", "UnicodeEncodeError"),
    ("stub.crypt()", "TypeError"),
    ("stub.crypt(1)", "TypeError"),
    ("stub.crypt(None)", "TypeError"),
    ("stub.crypt(b'a', b'b')", "TypeError"),
    (r"stub.crypt('\udc80')", "UnicodeEncodeError"),
    ("stub.get_log_path(x=1)", "TypeError"),
    ("stub.get_main_module(1)", "TypeError"),
    ("stub.get_archive_name(1)", "TypeError"),
    ("stub.get_argv(1)", "TypeError"),
    ("stub.get_argv(None)", "TypeError"),
    ("stub.get_start_directory(1)", "TypeError"),
]

# Data that the boot script also defines under these names.
DATA = {
    "SEVENTEEN": bytes(range(0xA0, 0xB1)),
    "LONG": bytes(range(256)) * 2 + b"not a multiple of sixteen",
    "WITH_NULS": b"\0\0\0nul\0after\0",
}
# Stand for what only the run knows.
LOG_PATH = "<this run's log file>"
ARGV = "<the executable's path alone>"
START = "<the folder that the run was started from>"


def crypted(data):
    return reslib.xor_crypt(data, h.KEY)


# Calls that succeed: (expression, result, what they write to the log).
CALLS = [
    ("stub.set_upload_logs(0)", None, b"STUB:stub:Setting upload_logs flag to 0\r\n"),
    ("stub.set_keep_logs(2)", None, b"STUB:stub:Setting keep_logs flag to 2\r\n"),
    ("stub.set_keep_logs(255)", None, b"STUB:stub:Setting keep_logs flag to 255\r\n"),
    ("stub.set_upload_logs(1)", None, b"STUB:stub:Setting upload_logs flag to 1\r\n"),
    ("stub.get_log_path()", LOG_PATH, b""),
    ("stub.get_log_path(1, 'two')", LOG_PATH, b""),
    ("stub.crypt(b'')", b"", b""),
    ("stub.crypt(SEVENTEEN)", crypted(DATA["SEVENTEEN"]), b""),
    ("stub.crypt(stub.crypt(SEVENTEEN))", DATA["SEVENTEEN"], b""),
    ("stub.crypt(stub.crypt(LONG))", DATA["LONG"], b""),
    ("stub.crypt(WITH_NULS)", crypted(DATA["WITH_NULS"]), b""),
    ("stub.crypt(bytearray(b'a bytearray'))", crypted(b"a bytearray"), b""),
    ("stub.crypt(memoryview(b'a memoryview'))", crypted(b"a memoryview"), b""),
    (r"stub.crypt('t\xe9xt')", crypted("t\xe9xt".encode("utf-8")), b""),
    ("unchanged(bytearray(b'left as it is'))", bytearray(b"left as it is"), b""),
    ("stub.log('')", None, b"\r\n"),
    (r"stub.log('two\nlines')", None, b"two\nlines\r\n"),
    (r"stub.log('caf\xe9')", None, b"caf\xc3\xa9\r\n"),
    (r"stub.log(b'raw \xff bytes')", None, b"raw \xff bytes\r\n"),
    ("stub.log(bytearray(b'from a bytearray'))", None, b"from a bytearray\r\n"),
    ("stub.get_main_module()", "kestrune.outer_application", b""),
    ("stub.get_archive_name()", "lib.dll", b""),
    ("stub.get_argv()", ARGV, b""),
    ("stub.get_start_directory()", START, b""),
]

CASES = [(e, ("raise", error), b"") for e, error in ARGUMENT_ERRORS] + \
        [(e, ("ok", value), logged) for e, value, logged in CALLS]


def table_boot():
    expressions = [expression for expression, _, _ in CASES]
    data = "".join(f"{name} = {value!r}\n" for name, value in DATA.items())
    return f"CASES = {expressions!r}\nMARK = {MARK!r}\n{data}" + TABLE_BOOT


def read_results(folder):
    with open(os.path.join(folder, "results"), encoding="ascii") as f:
        return dict(ast.literal_eval(line) for line in f)


class MethodTable(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.box = h.Sandbox().__enter__()
        cls.exe = h.stamp(cls.box.product, h.version_rc(), boot_source=table_boot())

    @classmethod
    def tearDownClass(cls):
        cls.box.__exit__(None, None, None)

    def run_table(self, args=(), cwd=None):
        """One run of the product, with an application-data folder of its
        own; returns the run and the results of its calls."""
        stale = os.path.join(self.box.product, "results")
        if os.path.exists(stale):
            os.unlink(stale)
        with h.Sandbox() as own:
            result = run(self.exe, own, args=args, cwd=cwd)
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(result.stderr, "")
        return result, read_results(self.box.product)

    def test_each_call_its_result_and_its_log_lines(self):
        started_in = os.path.join(self.box.root, "caller's folder")
        os.makedirs(started_in)
        result, results = self.run_table(cwd=started_in)
        log_path, data = only_log(self, result)

        # What each call wrote: the log from its marker line to the next one.
        markers = [(MARK + e).encode("ascii") + b"\r\n" for e, _, _ in CASES]
        markers.append((MARK + "end").encode("ascii") + b"\r\n")
        found, at = [], 0
        for marker in markers:
            found.append(data.find(marker, at))
            if found[-1] != -1:
                at = found[-1] + len(marker)
        known = {LOG_PATH: log_path, ARGV: [self.exe], START: started_in}
        for i, (expression, (kind, value), logged) in enumerate(CASES):
            with self.subTest(expression):
                if kind == "ok":
                    value = ascii(known.get(value, value) if isinstance(value, str) else value)
                self.assertEqual(results.get(expression), (kind, value))
                self.assertNotEqual(found[i], -1, "no marker line")
                following = next((p for p in found[i + 1:] if p != -1), len(data))
                self.assertEqual(data[found[i] + len(markers[i]):following], logged)
        self.assertNotEqual(found[-1], -1, data)
        self.assertEqual(data[found[-1] + len(markers[-1]):].split(b"\r\n")[0],
                         b"STUB:stub:EvalCode exited normally")

        # The cipher restarts the key at the 17th byte.
        seventeen = ast.literal_eval(results["stub.crypt(SEVENTEEN)"][1])
        self.assertEqual(seventeen[16], DATA["SEVENTEEN"][16] ^ h.KEY[0])

    def test_get_argv(self):
        raw = b"caf\xe9 \xff\xfe not UTF-8"
        rows = [
            ("no argument", [], []),
            ("blanks", ["two words", "  padded  ", ""], ["two words", "  padded  ", ""]),
            ("non-UTF-8 bytes", [raw, "\u00e9t\u00e9 \U0001F600"],
             [raw.decode("utf-8", "surrogateescape"), "\u00e9t\u00e9 \U0001F600"]),
        ]
        for name, args, expected in rows:
            with self.subTest(name):
                _, results = self.run_table(args)
                argv = ast.literal_eval(results["stub.get_argv()"][1])
                self.assertEqual(argv, [self.exe] + expected)
                self.assertEqual([os.fsencode(a) for a in argv[1:]],
                                 [os.fsencode(a) for a in args])


# Sets the two flags from its arguments, makes the call that its third
# argument gives, and ends normally; the sweep at exit then shows what the
# flags were: with nothing to upload to, the log is deleted only when both
# are off.
FLAGS_BOOT = """\
import stub
upload, keep, expression = stub.get_argv()[1:]
stub.set_upload_logs(int(upload))
stub.set_keep_logs(int(keep))
try:
    eval(expression)
except Exception:
    pass
"""


class FlagsAfterArgumentErrors(unittest.TestCase):
    def test_refused_calls_leave_the_flags(self):
        # A refused call that stored anything would turn a flag on from
        # both off, or off from the one that is on.
        setter_errors = [e for e, _ in ARGUMENT_ERRORS if e.startswith("stub.set_")]
        with h.Sandbox() as box:
            exe = h.stamp(box.product, h.version_rc(), boot_source=FLAGS_BOOT)
            for expression in ["None"] + setter_errors:
                flag_on = ("1", "0") if "upload" in expression else ("0", "1")
                for flags in [("0", "0"), flag_on]:
                    with self.subTest(expression, flags=flags), h.Sandbox() as own:
                        result = run(exe, own, args=[*flags, expression])
                        self.assertEqual(result.returncode, 0, result)
                        self.assertIsNotNone(result.logs, result)
                        self.assertEqual(len(result.logs), 0 if flags == ("0", "0") else 1,
                                         list(result.logs))


# -- The exit handler -------------------------------------------------------

def stub_lines(*lines):
    return [PREFIX + line for line in lines]


def traceback_lines(line, error):
    return ["Traceback (most recent call last):",
            f'  File "boot.py", line {line}, in <module>', error]


def text_of(lines, end="\r\n"):
    """The lines as a stream writes them: through the capture, whose text
    mode ends each with CR LF, or straight to the original standard error,
    with LF."""
    return "".join(line + end for line in lines)


def report_of(stderr):
    """A run's standard error without the message boxes' lines."""
    return "".join(line for line in stderr.splitlines(keepends=True)
                   if not line.startswith("Error: "))


ENDED_NORMALLY = stub_lines("Calling EvalCode", "EvalCode exited normally", "Cleaning up",
                            "A python error was not set", "Finalizing", "Closing log")
RAISED = stub_lines("Calling EvalCode", "EvalCode exited abnormally", "Cleaning up",
                    "Reading stack trace from stderr", "Contents of python stderr:")
NO_TRACEBACK = stub_lines("Calling EvalCode", "EvalCode exited abnormally", "Cleaning up",
                          "No stack trace available, since stderr redirection was a failure",
                          "Finalizing", "Closing log")
FINALIZED = stub_lines("Finalizing", "Closing log")
CRT_EXIT = stub_lines("Calling EvalCode", "Cleaning up", "A python error was not set",
                      "Finalizing", "Closing log")

RAISE_BOOT = 'raise RuntimeError("the boot script failed")\n'
# Marks its folder if the code after the exit ever runs; what it wrote to
# standard error stays out of the log, and reaches standard error.
RESUMED = 'open("resumed", "wb").close()\n'
BEFORE_EXIT = 'sys.stderr.write("not for the log\\n")\n'
BEFORE_EXIT_SHOWN = "not for the log\r\n"


class ExitHandler(unittest.TestCase):
    def test_each_way_a_run_ends(self):
        # name, boot script, faults of the fault launcher (None: the generic
        # launcher), resource script, then what is expected: the lines from
        # "Redirecting stderr to pipe" on (None: no log), the message boxes,
        # the rest of the process's standard error (not a terminal: all of
        # it, as written) and the exit code.
        default = dict(faults=None, rc=h.version_rc(), boxes=[], stderr="")
        redirect_failed = stub_lines("Redirection failed") + NO_TRACEBACK
        raised = traceback_lines(1, "RuntimeError: the boot script failed")
        # The exception of an atexit callback, printed while the interpreter
        # shuts down.
        in_atexit = ["Exception ignored in atexit callback: <class 'int'>",
                     "ValueError: invalid literal for int() with base 10: 'not a number'"]
        full_stdout = ["Exception ignored in: <_io.TextIOWrapper name='<stdout>' mode='w' "
                       "encoding='utf-8'>", "OSError: [Errno 28] No space left on device"]
        # ...and reported into the log as it happens.
        in_atexit_reported = (stub_lines("Non-fatal error in unraisable hook") + in_atexit
                              + stub_lines("End of non-fatal error"))
        rows = [
            # What the application logs while the interpreter shuts down
            # still reaches the log; what it writes to standard error then
            # does not, after a normal end.
            ("normal end", dict(
                boot='import atexit, stub\natexit.register(stub.log, "logged at shutdown")\n'
                     'atexit.register(int, "not a number")\n',
                lines=ENDED_NORMALLY[:-1] + in_atexit_reported + ["logged at shutdown"]
                + ENDED_NORMALLY[-1:], stderr=text_of(in_atexit), code=0)),
            ("raise", dict(boot=RAISE_BOOT, lines=RAISED + raised + FINALIZED,
                           stderr=text_of(raised), code=1)),
            ("SystemExit(5)", dict(boot="raise SystemExit(5)\n",
                                   lines=RAISED + traceback_lines(1, "SystemExit: 5") + FINALIZED,
                                   stderr=text_of(traceback_lines(1, "SystemExit: 5")), code=1)),
            # After the drain, what the finalisation writes follows it, before
            # "Closing log".
            ("raise, then an exception in an atexit callback", dict(
                boot='import atexit\natexit.register(int, "not a number")\n' + RAISE_BOOT,
                lines=RAISED + traceback_lines(3, raised[-1]) + FINALIZED[:1] + in_atexit_reported
                + in_atexit + FINALIZED[1:],
                stderr=text_of(traceback_lines(3, raised[-1]) + in_atexit),
                code=1)),
            # Standard error stayed where it was: the report is printed there.
            ("capture file not created", dict(
                boot=RAISE_BOOT, faults="capture", code=1, stderr=text_of(raised, "\n"),
                lines=stub_lines("Failed to create named pipe") + redirect_failed)),
            ("standard error not redirected", dict(
                boot=RAISE_BOOT, faults="redirect", code=1, stderr=text_of(raised, "\n"),
                lines=stub_lines("Could not redirect stream") + redirect_failed)),
            ("start-up failure before the log", dict(
                boot=RAISE_BOOT, rc=h.version_rc(drop=["__logging_url"]), lines=None, code=1,
                boxes=["VerQueryValue failed", "Failed to load one or more embedded strings"])),
            ("crt_exit(3) from the main thread", dict(
                boot=WITH_STDLIB + BEFORE_EXIT + "stub.crt_exit(3)\n" + RESUMED,
                lines=CRT_EXIT, stderr=BEFORE_EXIT_SHOWN, code=3)),
            ("crt_exit(3) from a thread that the main thread joins", dict(
                boot=WITH_STDLIB + BEFORE_EXIT + "import threading\n"
                     "thread = threading.Thread(target=stub.crt_exit, args=(3,))\n"
                     "thread.start()\nthread.join()\n" + RESUMED,
                lines=CRT_EXIT, stderr=BEFORE_EXIT_SHOWN, code=3)),
            ("crt_exit(3) while a thread sleeps for ever", dict(
                boot=WITH_STDLIB + BEFORE_EXIT + "import threading, time\n"
                     "threading.Thread(target=time.sleep, args=(10**6,)).start()\n"
                     "stub.crt_exit(3)\n" + RESUMED,
                lines=CRT_EXIT, stderr=BEFORE_EXIT_SHOWN, code=3)),
            # The exit that is already under way still finishes its work.
            ("crt_exit(3) from a thread that the ended main thread waits for", dict(
                boot=WITH_STDLIB + "import threading\n"
                     "def after_main():\n"
                     "    threading.main_thread().join()\n"
                     "    stub.crt_exit(3)\n"
                     "threading.Thread(target=after_main).start()\n",
                lines=ENDED_NORMALLY, code=3)),
            ("crt_exit(7) while the interpreter shuts down", dict(
                boot="import atexit, stub\natexit.register(stub.crt_exit, 7)\n",
                lines=ENDED_NORMALLY, code=7,
                stderr="Exception ignored in atexit callback: <built-in function crt_exit>\r\n"
                       "SystemExit: \r\n")),
            # Standard output that cannot take what was printed when the
            # interpreter flushes it at the end: the error is not lost, the
            # status is python3's.
            ("standard output on a full disk", dict(
                boot='import posix\nposix.dup2(posix.open("/dev/full", posix.O_WRONLY), 1)\n'
                     'print("hello")\n',
                lines=ENDED_NORMALLY[:-1] + stub_lines("Non-fatal error in unraisable hook")
                + full_stdout + stub_lines("End of non-fatal error") + ENDED_NORMALLY[-1:],
                stderr=text_of(full_stdout), code=120)),
        ]
        for name, changes in rows:
            with self.subTest(name), h.Sandbox() as box:
                c = dict(default, **changes)
                if c["faults"] is None:
                    exe = h.stamp(box.product, c["rc"], boot_source=c["boot"])
                    env = None
                else:
                    exe = h.stamp_packed(box.product, c["rc"], c["boot"], h.FAULT_LAUNCHER)
                    env = {"LAUNCHER_TEST_FAULTS": c["faults"]}
                result = run(exe, box, env=env)

                self.assertEqual(result.returncode, c["code"], result)
                self.assertEqual(result.boxes, c["boxes"], result.stderr)
                self.assertEqual(report_of(result.stderr), c["stderr"])
                self.assertFalse(os.path.exists(os.path.join(box.product, "resumed")))
                if c["lines"] is None:
                    self.assertFalse(os.path.exists(box.data), result)
                    continue
                _, data = only_log(self, result)
                logged = h.log_lines(data)
                start = PREFIX + "Redirecting stderr to pipe"
                self.assertIn(start, logged)
                self.assertEqual(logged[logged.index(start) + 1:], c["lines"], "\n".join(logged))


# Logs what three stub methods give once the boot script has ended, while
# the exit handler finalises the interpreter.
AT_EXIT_CALLS = """\
import atexit, threading, stub

def calls(where):
    stub.log(where + " argv " + repr(stub.get_argv()))
    stub.log(where + " log path " + repr(stub.get_log_path()))

def after_main():
    threading.main_thread().join()
    calls("thread")
"""


class StubCallsDuringFinalisation(unittest.TestCase):
    def test_calls_from_inside_the_exit(self):
        rows = [
            ("atexit callback", 'atexit.register(calls, "atexit")\n', "atexit", 0),
            ("non-daemon thread that outlives the boot script",
             "threading.Thread(target=after_main).start()\n", "thread", 0),
            ("atexit callback after crt_exit(7)",
             'atexit.register(calls, "atexit")\nstub.crt_exit(7)\n', "atexit", 7),
        ]
        for name, boot, where, code in rows:
            with self.subTest(name), h.Sandbox() as box:
                exe = h.stamp(box.product, h.version_rc(), boot_source=AT_EXIT_CALLS + boot)
                result = run(exe, box)
                self.assertEqual(result.returncode, code, result)
                log_path, data = only_log(self, result)
                logged = h.log_lines(data)
                finalizing = logged.index(PREFIX + "Finalizing")
                self.assertEqual(logged[finalizing + 1:],
                                 [f"{where} argv {[exe]!r}", f"{where} log path {log_path!r}",
                                  PREFIX + "Closing log"], "\n".join(logged))


class LogPathWithoutALog(unittest.TestCase):
    def test_no_log_open_gives_none(self):
        # The log cannot be made (a file where the log folder goes: the
        # "Failed to open log" box), or is not made (the folder a link):
        # no path names a log of this run.
        def file_there(log_dir):
            h.write(log_dir, "a file\n")

        def link_there(log_dir):
            os.makedirs(log_dir + "-elsewhere")
            os.symlink(log_dir + "-elsewhere", log_dir)

        boot = "import posix, stub\nposix.write(1, repr(stub.get_log_path()).encode())\n"
        for prepare, boxes in ((file_there, ["Failed to open log"]), (link_there, [])):
            with self.subTest(prepare.__name__), h.Sandbox() as box:
                exe = h.stamp(box.product, h.version_rc(), boot_source=boot)
                prepare(os.path.join(box.data, h.LOG_SUBPATH))
                result = run(exe, box)
                self.assertEqual((result.returncode, result.stdout, result.boxes),
                                 (0, "None", boxes), result.stderr)


# -- Standard-error capture -------------------------------------------------

class Capture(unittest.TestCase):
    def run_boot(self, boot):
        with h.Sandbox() as box:
            exe = h.stamp(box.product, h.version_rc(), boot_source=boot)
            result = run(exe, box)
            _, data = only_log(self, result)
        return result, data

    def assert_copied(self, result, data, copied, shown=None):
        """The log ends with the drain: `copied` under one heading, then
        the last two lines of the exit handler; the process's standard
        error, not a terminal, received every byte as written, once (`shown`,
        by default the same bytes)."""
        self.assertEqual(data.count(b"Contents of python stderr:"), 1)
        heading = (b"STUB:stub:Reading stack trace from stderr\r\n"
                   b"STUB:stub:Contents of python stderr:\r\n")
        at = data.find(heading)
        self.assertNotEqual(at, -1)
        assert_same_bytes(self, data[at + len(heading):],
                          copied + b"STUB:stub:Finalizing\r\nSTUB:stub:Closing log\r\n")
        assert_same_bytes(self, result.stderr.encode("utf-8"), copied if shown is None else shown)

    def test_text_before_the_traceback(self):
        result, data = self.run_boot(
            "import sys\n"
            'sys.stderr.write("written early\\n")\n'
            'print("printed", "early", file=sys.stderr)\n'
            'sys.stderr.write("nul\\0after the nul\\n")\n'
            'sys.stderr.write("lone \\udc80 surrogate\\n")\n'
            'sys.stderr.write("no line end, ")\n'
            'raise ValueError("last")\n')
        self.assertEqual(result.returncode, 1)
        self.assert_copied(result, data, b"written early\r\nprinted early\r\nnul\0after the nul\r\n"
                                 b"lone \\udc80 surrogate\r\nno line end, "
                                 b"Traceback (most recent call last):\r\n"
                                 b'  File "boot.py", line 7, in <module>\r\n'
                                 b"ValueError: last\r\n")

    def test_ten_megabytes_before_a_raise(self):
        # 2**20 lines of 10 characters, written in blocks of 1024 lines: far
        # more than any pipe holds, and than the log keeps (its head and its
        # tail, with a line for what lies between).
        result, data = self.run_boot(
            "import sys\n"
            "for block in range(1024):\n"
            '    sys.stderr.write("".join("%09d\\n" % (block * 1024 + i) for i in range(1024)))\n'
            'raise ValueError("after ten megabytes")\n')
        self.assertEqual(result.returncode, 1)
        written = b"".join(b"%09d\r\n" % i for i in range(1 << 20))
        shown = written + (b"Traceback (most recent call last):\r\n"
                           b'  File "boot.py", line 4, in <module>\r\n'
                           b"ValueError: after ten megabytes\r\n")
        head, tail = 64 << 10, 256 << 10
        kept = (shown[:head] + b"\r\n[%d bytes of standard error left out here]\r\n"
                % (len(shown) - head - tail) + shown[-tail:])
        self.assert_copied(result, data, kept, shown)

    def test_normal_end_copies_nothing_into_the_log(self):
        # Standard error has it all as written, the finalisation's too.
        result, data = self.run_boot('import atexit, sys\nsys.stderr.write("not for the log\\n")\n'
                                     'atexit.register(sys.stderr.write, "nor this\\n")\n')
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stderr, "not for the log\r\nnor this\r\n")
        self.assertNotIn(b"not for the log", data)
        self.assertNotIn(b"nor this", data)
        self.assertEqual(h.log_lines(data)[-len(ENDED_NORMALLY):], ENDED_NORMALLY)


class ClosedStandardStreams(unittest.TestCase):
    def test_a_stream_closed_at_start_takes_none_of_the_launcher_files(self):
        # A stream closed when the process starts is one that nobody reads:
        # what goes there stays out of the log (no file of the launcher's
        # takes its number), the capture of standard error works as ever,
        # and the run ends. The streams left open get what they always do.
        boot = ('import sys\nprint("to standard output", flush=True)\n'
                'sys.stderr.write("to standard error\\n")\nraise ValueError("closed")\n')
        copied = (b"to standard error\r\nTraceback (most recent call last):\r\n"
                  b'  File "boot.py", line 4, in <module>\r\nValueError: closed\r\n')
        for closed in ((1,), (2,), (0, 1, 2)):
            with self.subTest(closed=closed), h.Sandbox() as box:
                exe = h.stamp(box.product, h.version_rc(), boot_source=boot)
                process = h.start(exe, box.data, box.home, box.root,
                                  preexec_fn=lambda: [os.close(fd) for fd in closed])
                stdout, stderr = h.wait(process, 60)
                self.assertEqual(process.returncode, 1, stderr)
                self.assertEqual(stdout, b"" if 1 in closed else b"to standard output\n")
                self.assertEqual(stderr, b"" if 2 in closed else copied)
                log_dir = os.path.join(box.data, h.LOG_SUBPATH)
                (log,) = h.log_files(log_dir)
                with open(os.path.join(log_dir, log), "rb") as f:
                    data = f.read()
                self.assertNotIn(b"to standard output", data)
                assert_same_bytes(self, data[data.index(b"STUB:stub:Contents of python stderr:"):],
                                  b"STUB:stub:Contents of python stderr:\r\n" + copied
                                  + b"STUB:stub:Finalizing\r\nSTUB:stub:Closing log\r\n")


# Writes a line to standard error and waits until the test has seen it on
# the terminal, then fails; its report says when the line did not show
# within 20 s.
TERMINAL_BOOT = """\
import posix, sys, time
sys.stderr.write("written early\\n")
for _ in range(2000):
    try:
        posix.stat(posix.environ[b"TERMINAL_MARK"])
        break
    except OSError:
        time.sleep(0.01)
else:
    raise RuntimeError("the terminal did not show the line")
raise RuntimeError("the boot script failed")
"""


class Terminal(unittest.TestCase):
    def test_standard_error_on_a_terminal(self):
        # The process's standard error is a pseudo-terminal, in raw mode so
        # that it shows the bytes as written. What the application writes
        # there appears while the run goes on, and the failed run's report
        # follows, each once; when the capture failed, the report is printed
        # there all the same. The log keeps its copy.
        raised = traceback_lines(11, "RuntimeError: the boot script failed")
        rows = [
            ("captured", None, text_of(["written early"] + raised), True),
            ("capture file not created", "capture", text_of(["written early"] + raised, "\n"),
             False),
        ]
        for name, faults, shown, logged in rows:
            with self.subTest(name), h.Sandbox() as box:
                launcher = h.LAUNCHER if faults is None else h.FAULT_LAUNCHER
                exe = h.stamp_packed(box.product, h.version_rc(), TERMINAL_BOOT, launcher)
                mark = os.path.join(box.root, "seen")
                env = {"TERMINAL_MARK": mark, "LAUNCHER_TEST_FAULTS": faults}
                terminal, code = self.run_on_terminal(exe, box, env, mark)
                self.assertEqual(code, 1)
                self.assertEqual(terminal.decode("utf-8"), shown)
                log_dir = os.path.join(box.data, h.LOG_SUBPATH)
                (log,) = h.log_files(log_dir)
                with open(os.path.join(log_dir, log), "rb") as f:
                    self.assertEqual(shown.encode() in f.read(), logged)

    @staticmethod
    def run_on_terminal(exe, box, env, mark):
        """Runs the product with a pseudo-terminal as its standard error and
        makes `mark` once the terminal shows the first line. Returns what
        the terminal showed and the exit code."""
        master, slave = os.openpty()
        try:
            tty.setraw(slave)
            process = subprocess.Popen([exe], cwd=box.root,
                                       env=h.environment(box.data, box.home, env),
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=slave)
            process.data_home = box.data
            os.close(slave)
            slave = None
            shown = bytearray()
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                if select.select([master], [], [], 0.1)[0]:
                    try:
                        chunk = os.read(master, 65536)
                    except OSError:  # every writer has gone
                        break
                    if not chunk:
                        break
                    shown += chunk
                if not os.path.exists(mark) and shown.startswith(b"written early"):
                    open(mark, "wb").close()
            h.wait(process, 10)
            return bytes(shown), process.returncode
        finally:
            os.close(master)
            if slave is not None:
                os.close(slave)


# Writes 1 MiB to standard error in lines of 1 KiB, far more than a terminal
# or a pipe holds unread, then fails.
FLOOD_BOOT = """\
import sys
for i in range(1024):
    sys.stderr.write("%07d " % i + "x" * 1015 + "\\n")
raise RuntimeError("after the flood")
"""


class StalledStandardError(unittest.TestCase):
    def test_a_standard_error_that_takes_nothing_holds_nothing(self):
        # The original standard error is a terminal or a pipe that nobody
        # reads: the run and its exit go on regardless (the exit gives up on
        # it after a second without progress), and the log has its head and
        # its tail.
        flood = b"".join(b"%07d " % i + b"x" * 1015 + b"\r\n" for i in range(1024))
        for name in ("terminal", "pipe"):
            with self.subTest(name), h.Sandbox() as box:
                exe = h.stamp(box.product, h.version_rc(), boot_source=FLOOD_BOOT)
                unread, writer = os.openpty() if name == "terminal" else os.pipe()
                try:
                    if name == "terminal":
                        tty.setraw(writer)
                    began = time.monotonic()
                    process = subprocess.Popen([exe], cwd=box.root,
                                               env=h.environment(box.data, box.home),
                                               stdin=subprocess.DEVNULL,
                                               stdout=subprocess.DEVNULL, stderr=writer)
                    process.data_home = box.data
                    os.close(writer)
                    writer = None
                    h.wait(process, 60)
                    code, seconds = process.returncode, time.monotonic() - began
                finally:
                    os.close(unread)
                    if writer is not None:
                        os.close(writer)
                self.assertEqual(code, 1)
                self.assertLess(seconds, 20)
                log_dir = os.path.join(box.data, h.LOG_SUBPATH)
                (log,) = h.log_files(log_dir)
                with open(os.path.join(log_dir, log), "rb") as f:
                    data = f.read()
                at = data.index(b"STUB:stub:Contents of python stderr:\r\n")
                self.assertTrue(data[at:].startswith(b"STUB:stub:Contents of python stderr:\r\n"
                                                     + flood[:64 << 10] + b"\r\n["),
                                data[at:at + 200])
                self.assertRegex(data, rb" bytes of standard error left out here\]\r\n")
                self.assertIn(flood[-(200 << 10):] + b"Traceback", data)
                self.assertTrue(data.endswith(b"RuntimeError: after the flood\r\n"
                                              b"STUB:stub:Finalizing\r\nSTUB:stub:Closing log\r\n"))


if __name__ == "__main__":
    unittest.main()
