"""The ways a run ends, as whole processes of a product packed with the
standard boot script: fatal signals (faults in Python's own modules, in a C
extension module that the fixture builds, unbounded C recursion, an abort),
each reported into the run log and ending by its signal."""

import fcntl
import os
import pty
import re
import resource
import signal
import subprocess
import sys
import sysconfig
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402
import test_sweep  # noqa: E402

PREFIX = "STUB:stub:"
MAIN = "kestrune.outer_application"
EXT_SUFFIX = sysconfig.get_config_var("EXT_SUFFIX")
FIXTURE_MODULE = "fixture" + EXT_SUFFIX

# Two calls deep to the NULL dereference, and a recursion with no end: each
# function is kept as a frame of its own, named in the dynamic symbols.
FIXTURE_C = r"""
#include <Python.h>

__attribute__((noinline)) int crash_inner(volatile int* p) { return *p + 1; }
__attribute__((noinline)) int crash_outer(volatile int* p) { return crash_inner(p) + 1; }
/* The caller's frame pointer and return address overwritten: the return
   address inside crash_outer, past its prologue, whose frame is then found
   by a frame pointer that points at nothing. */
__attribute__((noinline)) int smashed(void) {
  void** frame = (void**)__builtin_frame_address(0);
  frame[0] = (void*)8;
  frame[1] = (char*)&crash_outer + 16;
  return crash_inner(NULL);
}
__attribute__((noinline)) int recurse_deeper(int depth) {
  volatile char pad[512];
  pad[0] = (char)depth;
  return recurse_deeper(depth + 1) + pad[0];
}

static PyObject* crash(PyObject* self, PyObject* args) {
  return PyLong_FromLong(crash_outer(NULL));
}
static PyObject* smash(PyObject* self, PyObject* args) {
  return PyLong_FromLong(smashed());
}
static PyObject* recurse(PyObject* self, PyObject* args) {
  return PyLong_FromLong(recurse_deeper(0));
}
static PyMethodDef methods[] = {
  {"crash", crash, METH_NOARGS, NULL}, {"recurse", recurse, METH_NOARGS, NULL},
  {"smash", smash, METH_NOARGS, NULL},
  {NULL, NULL, 0, NULL}};
static struct PyModuleDef module = {PyModuleDef_HEAD_INIT, "fixture", NULL, -1, methods};
PyMODINIT_FUNC PyInit_fixture(void) { return PyModule_Create(&module); }
"""

APPLICATION = '''\
import ctypes
import os
import signal
import sys
import threading

import fixture


def null_read():
    ctypes.string_at(0)


def fixture_crash():
    fixture.crash()


def fixture_recursion():
    fixture.recurse()


def fixture_smash():
    fixture.smash()


def in_thread(target):
    def run():
        target()
    worker = threading.Thread(target=run, name="worker")
    worker.start()
    worker.join()


CASES = {
    "string_at": null_read,
    "string_at in a thread": lambda: in_thread(null_read),
    "abort": lambda: os.abort(),
    "SIGBUS": lambda: signal.raise_signal(signal.SIGBUS),
    "fixture": fixture_crash,
    "corrupted stack": fixture_smash,
    "recursion": fixture_recursion,
    "recursion in a thread": lambda: in_thread(fixture_recursion),
}


def wait(default=()):
    for number in default:
        signal.signal(number, signal.SIG_DFL)
    # Unbuffered: a signal that comes while a buffered stream is being
    # flushed makes the exit's own flush of it fail.
    os.write(1, b"ready\\n")
    threading.Event().wait(120)


def thread_error():
    def fail():
        raise ValueError("raised in the worker thread")
    in_thread(fail)


class Finalised:
    def __del__(self):
        raise ValueError("raised in __del__")


def unraisable():
    Finalised()


def fail_in_worker():
    raise ValueError("raised in the worker process")


def worker_error(method=None):
    import multiprocessing
    context = multiprocessing.get_context(method) if method else multiprocessing
    worker = context.Process(target=fail_in_worker)
    worker.start()
    worker.join()


def warning():
    for i in range(2000):
        sys.stderr.write(f"line {i:05}\\n")
    import warnings
    warnings.warn("a warning for the user")


def usage_error():
    import argparse
    argparse.ArgumentParser(prog="kestrune").parse_args(["--bogus"])


def outlived(mark):
    import subprocess
    # Writes to standard error once the product has ended, then says how
    # that went.
    subprocess.Popen(["/bin/sh", "-c", 'while kill -0 "$0" 2>/dev/null; do sleep 0.05; done; '
                      'echo "written late" >&2 && echo written > "$1" || echo failed > "$1"',
                      str(os.getpid()), mark], stdout=subprocess.DEVNULL)


CASES.update({
    "warning": warning,
    "usage error": usage_error,
    "thread error": thread_error,
    "unraisable": unraisable,
    "worker error": worker_error,
    "worker error, spawned": lambda: worker_error("spawn"),
    "wait": wait,
    "wait with SIGTERM at SIG_DFL": lambda: wait([signal.SIGTERM]),
})


def main():
    case = sys.argv[1]
    if case == "outlived":
        return outlived(sys.argv[2])
    sys.stderr.write(f"written before the end: {case}\\n")
    sys.stderr.flush()
    CASES[case]()
'''


def build_fixture(folder):
    """The fixture's extension module, built into `folder`: its bytes."""
    source = os.path.join(folder, "fixture.c")
    h.write(source, FIXTURE_C)
    target = os.path.join(folder, FIXTURE_MODULE)
    subprocess.run(["cc", "-shared", "-fPIC", "-O0", "-I", sysconfig.get_paths()["include"],
                    source, "-o", target], check=True, capture_output=True)
    with open(target, "rb") as f:
        return f.read()


def no_core():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def run_case(exe, box, args, timeout=120):
    """(exit code, stderr, log lines) of a run that ends however it ends;
    the lines are None when the run's log has left the folder."""
    with tempfile.TemporaryDirectory() as elsewhere:
        process = h.start(exe, box.data, box.home, elsewhere, args=args, preexec_fn=no_core)
        _, stderr = h.wait(process, timeout)
    log_dir = os.path.join(box.data, h.LOG_SUBPATH)
    names = h.log_files(log_dir)
    if not names:
        return process.returncode, stderr, None
    if len(names) != 1:
        raise AssertionError(f"{len(names)} logs: {names}")
    with open(os.path.join(log_dir, names[0]), "rb") as f:
        return process.returncode, stderr, h.log_lines(f.read())


class ProductCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.box = h.Sandbox().__enter__()
        with tempfile.TemporaryDirectory() as work:
            app = {"kestrune/__init__.py": "", "kestrune/outer_application.py": APPLICATION,
                   FIXTURE_MODULE: build_fixture(work)}
        cls.exe = h.stamp(cls.box.product, h.version_rc(), main=MAIN, app=app)

    @classmethod
    def tearDownClass(cls):
        cls.box.__exit__(None, None, None)


def report(lines):
    """{part: its lines} of the log's fatal signal report, by its marker
    lines; None when the log holds none."""
    starts = [i for i, line in enumerate(lines) if line.startswith(PREFIX + "Fatal signal ")]
    if not starts:
        return None
    parts, part = {"signal": [lines[starts[0]]]}, None
    for line in lines[starts[0] + 1:]:
        if line.startswith(PREFIX):
            part = line[len(PREFIX):]
            parts[part] = []
        else:
            parts[part].append(line)
    return parts


class FatalSignals(ProductCase):
    def test_each_fatal_end(self):
        # case, signal, the code's name, the Python function on the stack,
        # and native frames that must be there (module, symbol or None); a
        # walk that a corrupted stack stops says so as its last line.
        rows = [
            ("string_at", signal.SIGSEGV, "SEGV_MAPERR", "null_read", [("libc.so.6", None)]),
            ("string_at in a thread", signal.SIGSEGV, "SEGV_MAPERR", "null_read",
             [("libc.so.6", None)]),
            ("abort", signal.SIGABRT, "SI_TKILL", "<lambda>", [("libc.so.6", "abort")]),
            ("SIGBUS", signal.SIGBUS, "SI_TKILL", "<lambda>", [("kestrune", None)]),
            ("fixture", signal.SIGSEGV, "SEGV_MAPERR", "fixture_crash",
             [(FIXTURE_MODULE, "crash_inner"), (FIXTURE_MODULE, "crash_outer")]),
            ("corrupted stack", signal.SIGSEGV, "SEGV_MAPERR", "fixture_smash",
             [(FIXTURE_MODULE, "crash_inner"), (FIXTURE_MODULE, "smashed")]),
            # A thread's stack ends at a guard page that is mapped, the main
            # thread's at one that is not.
            ("recursion", signal.SIGSEGV, "SEGV_(MAPERR|ACCERR)", "fixture_recursion",
             [(FIXTURE_MODULE, "recurse_deeper")]),
            ("recursion in a thread", signal.SIGSEGV, "SEGV_(MAPERR|ACCERR)", "fixture_recursion",
             [(FIXTURE_MODULE, "recurse_deeper")]),
        ]
        # The sanitizers' run-time cannot follow the walk's way back from a
        # fault of its own reading on the alternate stack: there the walk's
        # faults end the process, its frames so far written.
        if h._cache_value("SANITIZE") in ("ON", "1", "TRUE"):
            rows = [row for row in rows if row[0] != "corrupted stack"]
        for case, number, code, function, frames in rows:
            with self.subTest(case), h.Sandbox() as box:
                status, stderr, lines = run_case(self.exe, box, [case])
                self.assertEqual(status, -number, stderr)
                parts = report(lines)
                self.assertIsNotNone(parts, "\n".join(lines))
                self.assertRegex(parts["signal"][0],
                                 rf"^{PREFIX}Fatal signal {number.name} \({int(number)}\), "
                                 rf"code -?\d+ \({code}\), address 0x[0-9a-f]{{16}}$")
                self.assertEqual(list(parts), ["signal", "Python stacks:", "Native stack:",
                                               "Contents of python stderr:",
                                               "End of fatal signal report"])
                stacks = parts["Python stacks:"]
                self.assertTrue(any(line.endswith(f" in {function}") for line in stacks), stacks)
                self.assertTrue(stacks[0].startswith(("Current thread 0x", "Thread 0x")), stacks)
                native = parts["Native stack:"]
                cut = "  (stack unreadable past this frame)"
                self.assertEqual(native[-1] == cut, case == "corrupted stack", native)
                for i, line in enumerate(native[:-1] if native[-1] == cut else native):
                    self.assertRegex(line, rf"^  #{i} \S+\+0x[0-9a-f]+( \S+\+0x[0-9a-f]+)?$")
                for module, symbol in frames:
                    wanted = [line for line in native if f" {module}+0x" in line
                              and (symbol is None or f" {symbol}+0x" in line)]
                    self.assertTrue(wanted, (module, symbol, native))
                self.assertEqual(parts["Contents of python stderr:"],
                                 [f"written before the end: {case}"])
                self.assertEqual(lines[-1], PREFIX + "End of fatal signal report")

    def test_the_crash_is_delivered_at_once(self):
        with h.Sandbox() as box, test_sweep.Server() as server:
            status, _, lines = run_case(self.exe, box, ["fixture"])
            self.assertEqual((status, lines), (-signal.SIGSEGV, None))
            logs = [request.log for request in server.requests if request.log is not None]
        self.assertEqual(len(logs), 1, server.requests)
        self.assertIn(b"\r\n" + PREFIX.encode() + b"End of fatal signal report\r\n", logs[0])


class NonFatalErrors(ProductCase):
    def test_each_error_is_reported_and_the_run_goes_on(self):
        # case, the marker's title (a pattern), the exception's line.
        rows = [
            ("thread error", "thread worker", "ValueError: raised in the worker thread"),
            ("unraisable", "unraisable hook", "ValueError: raised in __del__"),
            ("worker error", r"worker process Process-1 \(pid \d+\)",
             "ValueError: raised in the worker process"),
            ("worker error, spawned", r"worker process SpawnProcess-1 \(pid \d+\)",
             "ValueError: raised in the worker process"),
        ]
        for case, title, error in rows:
            with self.subTest(case), h.Sandbox() as box:
                result = h.run(self.exe, box.data, box.home, args=[case])
                self.assertEqual(result.returncode, 0, result)
                lines = h.log_lines(h.only_log(self, result)[1])
                starts = [i for i, line in enumerate(lines)
                          if re.fullmatch(rf"(\[pid \d+\] )?{PREFIX}Non-fatal error in {title}",
                                          line)]
                self.assertEqual(len(starts), 1, "\n".join(lines))
                end = lines.index(re.sub(r"STUB:stub:.*", PREFIX + "End of non-fatal error",
                                         lines[starts[0]]), starts[0])
                block = lines[starts[0] + 1:end]
                self.assertIn("Traceback (most recent call last):", block)
                self.assertEqual(block[-1], error)
                self.assertEqual(lines[-1], PREFIX + "Closing log")

    def test_threading_is_watched_not_imported(self):
        boot = ("import sys\nimport stub\n"
                "stub.log('threading at start: %s' % ('threading' in sys.modules))\n"
                "import threading\n"
                "def fail():\n    raise KeyError('late')\n"
                "t = threading.Thread(target=fail, name='late')\nt.start()\nt.join()\n")
        with h.Sandbox() as box:
            exe = h.stamp(box.product, h.version_rc(), boot_source=boot)
            result = h.run(exe, box.data, box.home)
        lines = h.log_lines(h.only_log(self, result)[1])
        self.assertIn("threading at start: False", lines)
        self.assertIn(PREFIX + "Non-fatal error in thread late", lines)


class StandardError(ProductCase):
    def test_every_byte_reaches_a_pipe_and_a_file(self):
        numbered = "".join(f"line {i:05}\r\n" for i in range(2000))
        usage = ("usage: kestrune [-h]\r\n"
                 "kestrune: error: unrecognized arguments: --bogus\r\n")
        for case, code in (("warning", 0), ("usage error", 2)):
            for target in ("pipe", "file"):
                with self.subTest(case, target=target), h.Sandbox() as box:
                    os.makedirs(box.root, exist_ok=True)
                    path = os.path.join(box.root, "stderr")
                    with open(path, "wb") as f, tempfile.TemporaryDirectory() as elsewhere:
                        process = subprocess.Popen(
                            [self.exe, case], cwd=elsewhere, env=h.environment(box.data, box.home),
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE if target == "pipe" else f)
                        process.data_home = box.data
                        _, piped = h.wait(process, 120)
                    with open(path, "rb") as f:
                        shown = (piped if target == "pipe" else f.read()).decode()
                    self.assertEqual(process.returncode, code, shown)
                    shown = shown.partition("\r\n")[2]  # the line "written before the end"
                    if case == "warning":
                        self.assertTrue(shown.startswith(numbered), shown[:200])
                        self.assertIn("UserWarning: a warning for the user\r\n", shown)
                    else:
                        self.assertEqual(shown, usage)

    def test_a_child_that_outlives_the_product_still_writes(self):
        with h.Sandbox() as box:
            os.makedirs(box.root, exist_ok=True)
            mark = os.path.join(box.root, "mark")
            result = h.run(self.exe, box.data, box.home, args=["outlived", mark])
            self.assertEqual(result.returncode, 0, result)
            while not os.path.exists(mark):
                time.sleep(0.05)
            time.sleep(0.1)
            with open(mark, encoding="ascii") as f:
                self.assertEqual(f.read(), "written\n")


def wait_ready(stream):
    """Reads `stream` up to the application's "ready" line."""
    seen = b""
    while b"ready\n" not in seen.replace(b"\r", b""):
        chunk = os.read(stream, 4096)
        if not chunk:
            raise AssertionError(f"the product ended before it was ready: {seen!r}")
        seen += chunk


def in_terminal():
    """A session of its own whose controlling terminal is its standard input."""
    os.setsid()
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)
    no_core()


class Terminations(ProductCase):
    EXIT = [PREFIX + "Cleaning up", PREFIX + "A python error was not set",
            PREFIX + "Finalizing", PREFIX + "Closing log"]

    def test_signals_from_outside(self):
        # case, the signal sent, and the log's lines from the terminated line
        # on (None: the log ends where the signal found it).
        rows = [
            ("wait", signal.SIGTERM, [PREFIX + "Terminated by signal SIGTERM (15)"] + self.EXIT),
            ("wait", signal.SIGHUP, [PREFIX + "Terminated by signal SIGHUP (1)"] + self.EXIT),
            ("wait with SIGTERM at SIG_DFL", signal.SIGTERM, None),
            ("wait", signal.SIGKILL, None),
        ]
        for case, number, ending in rows:
            with self.subTest(case, signal=number.name), h.Sandbox() as box:
                with tempfile.TemporaryDirectory() as elsewhere:
                    process = h.start(self.exe, box.data, box.home, elsewhere, args=[case],
                                      preexec_fn=no_core)
                    wait_ready(process.stdout.fileno())
                    process.send_signal(number)
                    h.wait(process, 120)
                self.assertEqual(process.returncode, -number)
                (name,) = h.log_files(os.path.join(box.data, h.LOG_SUBPATH))
                with open(os.path.join(box.data, h.LOG_SUBPATH, name), "rb") as f:
                    lines = h.log_lines(f.read())
                terminated = [i for i, line in enumerate(lines) if "Terminated by signal" in line]
                if ending is None:
                    self.assertEqual(terminated, [])
                    self.assertNotIn(PREFIX + "Closing log", lines)
                else:
                    self.assertEqual(lines[terminated[0]:], ending)

    def test_ctrl_c_in_a_terminal(self):
        with h.Sandbox() as box, tempfile.TemporaryDirectory() as elsewhere:
            controller, terminal = pty.openpty()
            process = subprocess.Popen(
                [self.exe, "wait"], cwd=elsewhere, env=h.environment(box.data, box.home),
                stdin=terminal, stdout=terminal, stderr=terminal, preexec_fn=in_terminal)
            process.data_home = box.data
            os.close(terminal)
            try:
                wait_ready(controller)
                os.write(controller, b"\x03")
                h.wait(process, 120)
            finally:
                os.close(controller)
            self.assertEqual(process.returncode, -signal.SIGINT)
            (name,) = h.log_files(os.path.join(box.data, h.LOG_SUBPATH))
            with open(os.path.join(box.data, h.LOG_SUBPATH, name), "rb") as f:
                lines = h.log_lines(f.read())
        at = lines.index(PREFIX + "Terminated by signal SIGINT (2)")
        self.assertEqual(lines[at + 1], PREFIX + "Cleaning up")
        report = lines.index(PREFIX + "Contents of python stderr:", at)
        self.assertIn("KeyboardInterrupt", lines[report:])
        self.assertEqual(lines[-1], PREFIX + "Closing log")


if __name__ == "__main__":
    unittest.main()
