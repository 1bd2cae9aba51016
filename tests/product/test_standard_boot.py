"""The standard boot script, run as whole processes on products packed with
launcher-pack --main: an argparse application that behaves as under
python3 (its arguments, its exits, the folder it was started from, its
imports after a change of folder), multiprocessing's start methods and
pools inside a product, and the command lines that look like an
interpreter's but that neither multiprocessing nor IDLE makes, refused unrun."""

import ast
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402
import test_sweep  # noqa: E402

PREFIX = "STUB:stub:"
MAIN = "kestrune.outer_application"

APPLICATION = '''\
import argparse
import ast
import os
import sys
import threading
import time

import stub


def square(x):
    return x * x


def wait_for(barrier):
    barrier.wait()


def pools(method):
    """Results of each kind of pool under multiprocessing's start method."""
    import concurrent.futures
    import multiprocessing

    context = multiprocessing.get_context(method)
    # Every worker has started before the work: leaving the "with" then
    # ends the pool by Pool.terminate(), SIGTERM to each worker, none of
    # which is still starting.
    barrier = context.Barrier(3)
    with context.Pool(2, initializer=wait_for, initargs=(barrier,)) as pool:
        barrier.wait()
        print("pool", pool.map(square, range(6)))
    with concurrent.futures.ProcessPoolExecutor(2, mp_context=context) as executor:
        print("executor", list(executor.map(square, range(6))))
    with context.Manager() as manager:
        shared = manager.dict()
        shared["key"] = manager.list(range(3))
        print("manager", dict(shared)["key"][:])


def main():
    stub.log("app: main")
    parser = argparse.ArgumentParser(prog="kestrune")
    parser.add_argument("--version", action="version", version="kestrune 1.2.0.5")
    parser.add_argument("--read", metavar="FILE")
    parser.add_argument("--chdir-then-import", metavar="FOLDER")
    parser.add_argument("--exit-leaving-thread", action="store_true")
    parser.add_argument("--system-exit", metavar="LITERAL")
    parser.add_argument("--fail", action="store_true")
    parser.add_argument("--pools", metavar="START_METHOD")
    parser.add_argument("--keep-logs", action="store_true")
    args = parser.parse_args()
    if args.keep_logs:
        stub.set_keep_logs(1)
    if args.read:
        with open(args.read, encoding="utf-8") as f:
            print("read", f.read())
    if args.chdir_then_import:
        os.chdir(args.chdir_then_import)
        import json
        from kestrune import late
        print("imported", json.dumps(late.VALUE))
    if args.exit_leaving_thread:
        def work():
            time.sleep(0.5)
            stub.log("app: the thread finished its work")
        threading.Thread(target=work).start()
        sys.exit(0)
    if args.system_exit is not None:
        raise SystemExit(ast.literal_eval(args.system_exit))
    if args.fail:
        raise RuntimeError("a real failure")
    if args.pools:
        pools(args.pools)
    print("done")
'''
APP = {"kestrune/__init__.py": "", "kestrune/outer_application.py": APPLICATION,
       "kestrune/late.py": 'VALUE = ["imported late"]\n'}

TRACEBACK = "Traceback (most recent call last):"


def run(exe, box, **kwargs):
    return h.run(exe, box.data, box.home, timeout=120, **kwargs)


def logged_lines(test, result):
    return h.log_lines(h.only_log(test, result)[1])


class ProductCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.box = h.Sandbox().__enter__()
        cls.exe = h.stamp(cls.box.product, h.version_rc(), main=MAIN, app=APP)

    @classmethod
    def tearDownClass(cls):
        cls.box.__exit__(None, None, None)


class OrdinaryPython(ProductCase):
    def test_each_way_an_application_runs_and_ends(self):
        # name, arguments, files in the folder it starts from, then what is
        # expected: the exit code, a text on standard output, and the lines
        # that the log holds in this order (an error report never but where
        # it says so).
        ended = [PREFIX + "Cleaning up", PREFIX + "A python error was not set",
                 PREFIX + "Finalizing", PREFIX + "Closing log"]
        rows = [
            ("--help", ["--help"], {}, 0, "usage: kestrune [-h] [--version]", ended),
            ("--version", ["--version"], {}, 0, "kestrune 1.2.0.5", ended),
            ("a bad option", ["--no-such-option"], {}, 2, "", ended),
            ("a relative file from the caller's folder", ["--read", "input.txt"],
             {"input.txt": "the caller's file"}, 0, "read the caller's file", ended),
            ("os.chdir, then a first import", ["--chdir-then-import", "/"], {}, 0,
             'imported ["imported late"]', ended),
            ("sys.exit(0) while a thread works", ["--exit-leaving-thread"], {}, 0, "",
             ["app: the thread finished its work"] + ended),
            ("SystemExit(None)", ["--system-exit", "None"], {}, 0, "", ended),
            ("SystemExit(0)", ["--system-exit", "0"], {}, 0, "", ended),
            ("SystemExit(3)", ["--system-exit", "3"], {}, 3, "", ended),
            ("SystemExit('message')", ["--system-exit", "'a message'"], {}, 1, "",
             ["a message"] + ended),
            ("a real failure", ["--fail"], {}, 1, "", [
                PREFIX + "EvalCode exited abnormally", PREFIX + "Contents of python stderr:",
                TRACEBACK, "RuntimeError: a real failure", PREFIX + "Finalizing",
                PREFIX + "Closing log"]),
        ]
        for name, args, files, code, output, lines in rows:
            with self.subTest(name), h.Sandbox() as box:
                caller = os.path.join(box.root, "caller")
                for path, text in files.items():
                    h.write(os.path.join(caller, path), text)
                os.makedirs(caller, exist_ok=True)
                result = run(self.exe, box, args=args, cwd=caller)
                self.assertEqual(result.returncode, code, result)
                self.assertIn(output, result.stdout)
                logged = logged_lines(self, result)
                self.assertIn("app: main", logged)
                self.assertEqual(TRACEBACK in logged, TRACEBACK in lines, logged)
                at = 0
                for line in lines:
                    self.assertIn(line, logged[at:], "\n".join(logged))
                    at = logged.index(line, at) + 1
                self.assertEqual(logged[-1], PREFIX + "Closing log")


class RemovedStartFolder(ProductCase):
    def test_the_application_runs_in_the_products_folder(self):
        # The folder is removed after the product is started in it, before
        # the launcher asks for it.
        with h.Sandbox() as box:
            caller = os.path.join(box.root, "caller")
            os.makedirs(caller)
            process = h.start(self.exe, box.data, box.home, caller,
                              preexec_fn=lambda: os.rmdir(caller))
            stdout, _ = h.wait(process, 60)
            self.assertEqual((process.returncode, stdout), (0, b"done\n"))
            (name,) = h.log_files(os.path.join(box.data, h.LOG_SUBPATH))
            with open(os.path.join(box.data, h.LOG_SUBPATH, name), "rb") as f:
                logged = h.log_lines(f.read())
        self.assertIn("boot: staying in the product's folder: the start folder None cannot be "
                      "entered (the system did not tell it)", logged)


class MainFunction(unittest.TestCase):
    def test_the_function_that_main_names(self):
        app = dict(APP)
        app["kestrune/outer_application.py"] += (
            'def other():\n    print("other ran", sys.argv[1:])\n')
        with h.Sandbox() as box:
            exe = h.stamp(box.product, h.version_rc(), main=MAIN + ":other", app=app)
            result = run(exe, box, args=["--fail"])
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(result.stdout, "other ran ['--fail']\n")


# Its first line runs before anything that it imports itself.
FIRST_IMPORT_APP = {"seer.py": """\
import sys
SEEN = sorted(sys.modules)


def main():
    print(SEEN)
"""}


class NothingBeforeTheApplication(unittest.TestCase):
    def test_the_first_import_finds_only_what_the_interpreter_loaded(self):
        # The floor, python3.11 -I -S, loads these before its first line
        # too; the product adds only stub, its own, and the main module.
        with h.Sandbox() as box:
            exe = h.stamp(box.product, h.version_rc({**h.STRINGS, "__main_script": "seer"}),
                          main="seer", app=FIRST_IMPORT_APP)
            result = run(exe, box)
            environment = h.environment(box.data, box.home)
        floor = subprocess.run([sys.executable, "-I", "-S", "-c",
                                "import sys; print(sorted(sys.modules))"],
                               capture_output=True, text=True, env=environment, check=True)
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(ast.literal_eval(result.stdout),
                         sorted(ast.literal_eval(floor.stdout) + ["seer", "stub"]))


TK_APP = {"kestrune/__init__.py": "", "kestrune/outer_application.py": """\
import tkinter


def main():
    root = tkinter.Tk()
    root.update()
    print("window", root.winfo_class(), root.winfo_exists())
    root.destroy()
"""}


class TkWindow(unittest.TestCase):
    @unittest.skipUnless(shutil.which("Xvfb"), "no virtual display (Xvfb)")
    def test_a_window_opens_and_closes(self):
        with h.Sandbox() as box:
            exe = h.stamp(box.product, h.version_rc(), main=MAIN, app=TK_APP)
            read_display, write_display = os.pipe()
            display = subprocess.Popen(["Xvfb", "-displayfd", str(write_display), "-nolisten",
                                        "tcp", "-nolisten", "unix"], pass_fds=[write_display],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(write_display)
            try:
                with os.fdopen(read_display) as f:
                    number = f.readline().strip()
                self.assertTrue(number.isdigit(), "Xvfb gave no display")
                result = run(exe, box, env={"DISPLAY": f":{number}"})
            finally:
                display.terminate()
                display.wait(10)
        self.assertEqual(result.returncode, 0, result)
        # tkinter.Tk() reads sys.argv[0] for the program's name.
        self.assertEqual(result.stdout, "window Tk 1\n")


class Multiprocessing(ProductCase):
    def test_pools_under_each_start_method(self):
        # The parent keeps its log, and uploads it with the one that an
        # earlier run left: a worker that swept as a run does would upload
        # and delete that one, and its own log would be left or sent.
        earlier = b"META:stub:version = 0.0.0.1\r\nan earlier run\r\n"
        for method in ("spawn", "forkserver"):
            with self.subTest(method), h.Sandbox() as box, test_sweep.Server() as server:
                pending = os.path.join(box.data, h.LOG_SUBPATH, h.run_log_name())
                h.write(pending, earlier)
                result = run(self.exe, box, args=["--pools", method, "--keep-logs"])
                self.assertEqual(result.returncode, 0, result)
                self.assertEqual(result.stdout.splitlines(), [
                    "pool [0, 1, 4, 9, 16, 25]", "executor [0, 1, 4, 9, 16, 25]",
                    "manager [0, 1, 2]", "done"])
                self.assertEqual(len(result.logs), 2, list(result.logs))
                self.assertEqual(result.logs.pop(os.path.basename(pending)), earlier)
                (parent,) = result.logs.values()
                logged = h.log_lines(parent)
                self.assertIn("app: main", logged)
                self.assertEqual(logged[-1], PREFIX + "Closing log")
                self.assertEqual(sorted(server.logs()), sorted([earlier, parent]))


class RefusedCommandLines(ProductCase):
    def test_interpreter_command_lines_that_neither_multiprocessing_nor_idle_makes(self):
        tracker = "from multiprocessing.resource_tracker import main;main(%s)"
        server = "from multiprocessing.forkserver import main; main(%s)"
        idle = "__import__('idlelib.run').run.main(%s)"
        ran = "open('ran', 'w').close()"
        rows = [
            ("code of anyone's", ["-c", ran]),
            ("after the interpreter's flags", ["-S", "-E", "-s", "-c", ran]),
            ("-c without a command", ["-c"]),
            ("a second argument after the command", ["-c", tracker % 5, ran]),
            ("the tracker's command with a statement more", ["-c", tracker % 5 + ";" + ran]),
            ("the tracker's command with a call for its descriptor",
             ["-c", tracker % f"[{ran}]"]),
            ("the tracker's command written otherwise", ["-c", tracker.replace(";", "; ") % 5]),
            ("the fork server's command with code for its modules",
             ["-c", server % f"3, 4, {ran}, **{{}}"]),
            ("the fork server's command with a keyword of its own",
             ["-c", server % "3, 4, ['__main__'], **{'preload': 1}"]),
            ("the fork server's command with a file for it to run",
             ["-c", server % "3, 4, ['__main__'], **{'main_path': 'ran.py'}"]),
            ("IDLE's command with a statement more",
             ["-c", idle % "False" + ";" + ran, "8833"]),
            ("IDLE's command with a port that is no number", ["-c", idle % "False", "os"]),
            ("IDLE's command without its port", ["-c", idle % "True"]),
            ("spawn's command line without its pipe", ["--multiprocessing-fork", "tracker_fd=5"]),
            ("spawn's command line with a value that is no number",
             ["--multiprocessing-fork", "pipe_handle=os"]),
        ]
        for name, args in rows:
            with self.subTest(name), h.Sandbox() as box:
                caller = os.path.join(box.root, "caller")
                os.makedirs(caller)
                result = run(self.exe, box, args=args, cwd=caller)
                self.assertEqual(result.returncode, 2, result)
                logged = logged_lines(self, result)
                self.assertIn(f"boot: refused the command line {args!r}: ",
                              "\n".join(logged), logged)
                self.assertNotIn("app: main", logged)
                for folder in (caller, box.product):
                    self.assertFalse(os.path.exists(os.path.join(folder, "ran")))


if __name__ == "__main__":
    unittest.main()
