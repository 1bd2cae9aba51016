"""Faults that a product meets in the field, each made for real around a
whole process, with what must hold afterwards: the disk filling while the log
is written, a log directory that cannot be written, an application-data
folder of another user, the process killed in the middle of a run and in the
middle of its exit's uploads, servers that answer slowly or not wholly, and
hosted code that floods the log and standard error or logs from many
threads at once. Last, the start-up's failures that nothing real makes on
this system, put in by the fault launcher before or inside the interpreter's
start.

The uploads go to a log-collection server of the test's own on port 80 of
127.0.0.1 in the harness's private network. The file-system faults are made
in a private mount namespace that this module enters when it is imported, so
that its mounts are seen by no other process: a small tmpfs that fills up,
a read-only bind mount. Both need root's privilege over mounts, which a
process has in the user namespace that the harness makes for a user other
than root; running the product as another user needs root itself."""

import collections
import ctypes
import inspect
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "product"))
import harness as h  # noqa: E402

# -- A mount namespace of this process's own ----------------------------------

CLONE_NEWNS = 0x00020000
MS_RDONLY, MS_REMOUNT, MS_BIND, MS_REC, MS_PRIVATE = 1, 32, 4096, 16384, 1 << 18
MNT_DETACH = 2
_libc = ctypes.CDLL(None, use_errno=True)


def _check(result, what):
    if result != 0:
        error = ctypes.get_errno()
        raise OSError(error, f"{what}: {os.strerror(error)}")


def _enter_private_mounts():
    """Moves this process into a mount namespace of its own in which no
    mount propagates back. Returns the reason when that is not possible."""
    # The namespace is per process only while no other thread shares the
    # process's file-system context: this runs at import, before any thread.
    if _libc.unshare(CLONE_NEWNS) != 0:
        return os.strerror(ctypes.get_errno())
    _check(_libc.mount(None, b"/", None, MS_REC | MS_PRIVATE, None), "mount --make-rprivate /")
    return None


MOUNTS_UNAVAILABLE = _enter_private_mounts()


def mount_tmpfs(path, size):
    """A tmpfs of `size` bytes at `path` (made if missing)."""
    os.makedirs(path, exist_ok=True)
    _check(_libc.mount(b"tmpfs", os.fsencode(path), b"tmpfs", 0, b"size=%d,mode=0700" % size),
           f"mount tmpfs on {path}")


def bind_read_only(path):
    """`path` mounted on itself, read-only."""
    target = os.fsencode(path)
    _check(_libc.mount(target, target, None, MS_BIND, None), f"bind {path}")
    _check(_libc.mount(None, target, None, MS_BIND | MS_REMOUNT | MS_RDONLY, None),
           f"remount {path} read-only")


def unmount(path):
    """Detaches the mount at `path` and every mount below it."""
    _check(_libc.umount2(os.fsencode(path), MNT_DETACH), f"umount {path}")


def bind_into(root, path, read_only):
    """The folder `path` (and the mounts below it) also at root + path."""
    target = os.fsencode(root + path)
    os.makedirs(target, exist_ok=True)
    _check(_libc.mount(os.fsencode(path), target, None, MS_BIND | MS_REC, None), f"bind {path}")
    if read_only:
        _check(_libc.mount(None, target, None, MS_BIND | MS_REMOUNT | MS_RDONLY, None),
               f"remount {root + path} read-only")


# -- The hosted code ----------------------------------------------------------

def numbered(kind, i, width):
    """Line i of a kind, `width` characters: what the boot script logs and
    the test expects."""
    head = "%s %07d " % (kind, i)
    return head + "abcdefghijklmnopqrstuvwxyz0123456789"[i % 36] * (width - len(head))


# One product for every case: FAULT_CASE chooses what the boot script does.
# Only built-in modules and threading, which launcher-pack ships.
BLOCK = 1 << 20

BOOT = inspect.getsource(numbered) + "BLOCK = %d\n" % BLOCK + """
import posix
import sys
import time

import stub

env = posix.environ
count = int(env.get(b"FAULT_LINES", b"0"))


def say(text):
    sys.stdout.write(text + "\\n")
    sys.stdout.flush()


def lines():
    for i in range(count):
        stub.log(numbered("line", i, 100))


def fill():
    # Lines, then the file system filled to its last byte, lines that
    # cannot be written, the space freed again, and more lines.
    lines()
    filler = posix.open(env[b"FAULT_FILLER"], posix.O_WRONLY | posix.O_CREAT | posix.O_EXCL, 0o600)
    for size in (1 << 16, 1 << 12, 1):
        while True:
            try:
                if posix.write(filler, bytes(size)) < size:
                    break
            except OSError:
                break
    posix.close(filler)
    say("full")
    for i in range(count):
        stub.log(numbered("lost", i, 5000))
    posix.unlink(env[b"FAULT_FILLER"])
    say("freed")
    for i in range(count):
        stub.log(numbered("after", i, 100))


def wait():
    # Lines, then a mark for the test, then nothing until it kills us.
    lines()
    open(env[b"FAULT_MARK"], "wb").close()
    time.sleep(120)


def flood_until_killed():
    i = 0
    while True:
        stub.log(numbered("flood", i, 1000))
        i += 1
        if i == 1000:
            open(env[b"FAULT_MARK"], "wb").close()


def flood_log():
    for i in range(count):
        stub.log(numbered("flood", i, 1000))


def flood_stderr():
    for i in range(count):
        sys.stderr.write(numbered("stderr", i, 1000) + "\\n")
    if b"FAULT_RAISE" in env:
        raise RuntimeError("raised after the flood")


def stderr_blocks():
    # Says where standard error goes, then writes FAULT_BLOCKS blocks of
    # 1 MiB to its descriptor, each behind a numbered line, and fails. The
    # writes allocate nothing: the filler is one object. A write that fails
    # ends the run with its own error.
    say("capture in memory %s" % posix.readlink("/proc/self/fd/2").startswith("/memfd:"))
    filler = bytes(BLOCK)
    for i in range(int(env[b"FAULT_BLOCKS"])):
        for data in ((numbered("block", i, 30) + "\\n").encode(), filler):
            view = memoryview(data)
            while view:
                view = view[posix.write(2, view):]
    raise RuntimeError("raised after the blocks")


def threads():
    # Every thread starts logging at the same moment; the boot script ends
    # while they run, and the exit waits for them.
    import threading
    start = threading.Barrier(50)

    def work(t):
        start.wait()
        for i in range(count):
            stub.log(numbered("thread%02d" % t, i, 60))

    for t in range(50):
        threading.Thread(target=work, args=(t,)).start()


if b"FAULT_KEEP" in env:
    stub.set_keep_logs(1)
if b"FAULT_UPLOAD" in env:
    stub.set_upload_logs(int(env[b"FAULT_UPLOAD"]))
stub.log("run " + env[b"FAULT_LABEL"].decode())
globals()[env[b"FAULT_CASE"].decode()]()
say("done")
"""

WRITE_BOX = "Failed to write to the log, even though it was opened successfully"
LOG_END = b"STUB:stub:Closing log\r\n"
# What the exit handler writes after a boot script that ended normally.
NORMAL_END = (b"STUB:stub:EvalCode exited normally\r\nSTUB:stub:Cleaning up\r\n"
              b"STUB:stub:A python error was not set\r\nSTUB:stub:Finalizing\r\n" + LOG_END)
# How long the request waits for a byte before it gives up.
STALL_TIMEOUT = 30
NOBODY = 65534


def expected(kind, count, width):
    return b"".join(numbered(kind, i, width).encode() + b"\r\n" for i in range(count))


# -- The log-collection server ------------------------------------------------

# What the server does with a request. Its answers are the collector's
# when it has stored the log.
ANSWER = "reads the request and answers"
TRICKLE_STATUS = "reads the request and sends the status line of its answer one byte a second"
TRICKLE_REST = ("reads the request, sends a whole status line, then the rest of its answer (the "
                "mark first) one byte a second")
CLOSE_AFTER_REQUEST_HEAD = "reads the request's head and closes the connection"
CLOSE_AFTER_ANSWER_HEAD = "reads the request, sends the head of an answer with a body, closes"
HOLD = "reads the request and answers nothing until released"

# At one byte a second, longer than the stall time-out, and so is the rest
# of the collector's answer after its status line.
SLOW_STATUS_LINE = b"HTTP/1.1 200 OK, a status line that comes one byte a second\r\n"


class Server(h.LoopbackServer):
    """A log-collection server on 127.0.0.1:80. `behaviour(index)` gives
    what it does with the index-th request (from 0). `answered` lists, in
    order, the logs of the requests that it answered whole; `received` those
    of every request whose body it read."""

    def __init__(self, behaviour=lambda index: ANSWER):
        super().__init__()
        self.behaviour = behaviour
        self.received, self.answered = [], []
        self.held = threading.Event()      # set when a request is being held
        self.release = threading.Event()   # set by the test to end the hold

    def __exit__(self, *exc):
        self.release.set()
        super().__exit__(*exc)

    def _serve(self, conn, index):
        behaviour = self.behaviour(index)
        with conn:
            conn.settimeout(60)
            data = bytearray()
            while b"\r\n\r\n" not in data:
                chunk = conn.recv(65536)
                if not chunk:
                    return
                data += chunk
            if behaviour == CLOSE_AFTER_REQUEST_HEAD:
                return
            head, _, body = bytes(data).partition(b"\r\n\r\n")
            length = next(int(line.split(b":", 1)[1]) for line in head.split(b"\r\n")
                          if line.lower().startswith(b"content-length:"))
            body = bytearray(body)
            while len(body) < length:
                chunk = conn.recv(1 << 20)
                if not chunk:
                    return
                body += chunk
            log = h.unframe(bytes(body))
            self.received.append(log)
            if behaviour == HOLD:
                self.held.set()
                self.release.wait(120)
                return
            answer = h.collector_answer(200, bytes(body))
            if behaviour == CLOSE_AFTER_ANSWER_HEAD:
                conn.sendall(answer[:answer.index(b"\r\n\r\n") + 4])
                return
            if behaviour in (TRICKLE_STATUS, TRICKLE_REST):
                status_line = answer[:answer.index(b"\r\n") + 2]
                if behaviour == TRICKLE_REST:
                    conn.sendall(status_line)
                try:
                    for byte in (SLOW_STATUS_LINE if behaviour == TRICKLE_STATUS
                                 else answer[len(status_line):]):
                        conn.sendall(bytes([byte]))
                        time.sleep(1)
                except OSError:
                    return  # the launcher went, as it may
            else:
                conn.sendall(answer)
            self.answered.append(log)


# -- Runs -----------------------------------------------------------------------

Result = collections.namedtuple("Result", "returncode stdout boxes stderr seconds")


class Sandbox(h.Sandbox):
    def __enter__(self):
        super().__enter__()
        self.log_dir = os.path.join(self.data, h.LOG_SUBPATH)
        return self

    def logs(self):
        """{name: bytes} of the log directory's logs (not the sender's files
        and the delivery state beside them); None without one."""
        if not os.path.isdir(self.log_dir):
            return None
        found = {}
        for name in h.log_files(self.log_dir):
            with open(os.path.join(self.log_dir, name), "rb") as f:
                found[name] = f.read()
        return found

    def logs_names(self):
        return h.log_files(self.log_dir)

    def put(self, logs):
        os.makedirs(self.log_dir, mode=0o700, exist_ok=True)
        for name, data in logs.items():
            with open(os.path.join(self.log_dir, name), "wb") as f:
                f.write(data)


PRODUCT = {}


def setUpModule():
    PRODUCT["folder"] = tempfile.mkdtemp(prefix="faults-product-")
    # Readable by every user: one case runs the product as another.
    os.chmod(PRODUCT["folder"], 0o755)
    PRODUCT["exe"] = h.stamp(os.path.join(PRODUCT["folder"], "product"), h.version_rc(),
                             boot_source=BOOT)


def tearDownModule():
    shutil.rmtree(PRODUCT["folder"], ignore_errors=True)


class FaultCase(unittest.TestCase):
    def variables(self, case, label, lines=0, **more):
        variables = {"FAULT_CASE": case, "FAULT_LABEL": label, "FAULT_LINES": str(lines)}
        variables.update({f"FAULT_{k.upper()}": str(v) for k, v in more.items()})
        return variables

    def start(self, box, case, label, lines=0, preexec_fn=None, **more):
        return h.start(PRODUCT["exe"], box.data, box.home, cwd=box.root,
                       env=self.variables(case, label, lines, **more), preexec_fn=preexec_fn)

    def finish(self, process, began, timeout):
        stdout, stderr = h.wait(process, timeout)
        stderr = stderr.decode("utf-8", "backslashreplace")
        return Result(process.returncode, stdout.decode("utf-8", "backslashreplace"),
                      h.boxes_of(stderr), stderr, time.monotonic() - began)

    def run_case(self, box, case, label, lines=0, timeout=120, preexec_fn=None, **more):
        began = time.monotonic()
        return self.finish(self.start(box, case, label, lines, preexec_fn, **more), began, timeout)

    def assert_clean(self, result):
        """The run ended by itself with exit code 0, said it was done and
        showed no message box."""
        self.assertEqual(result.returncode, 0, result)
        self.assertTrue(result.stdout.endswith("done\n"), result)
        self.assertEqual(result.stderr, "", result)

    def only_log(self, box):
        logs = box.logs()
        self.assertIsNotNone(logs)
        self.assertEqual(len(logs), 1, list(logs))
        return next(iter(logs.values()))

    def wait_for(self, path, process, timeout=60):
        deadline = time.monotonic() + timeout
        while not os.path.exists(path):
            self.assertIsNone(process.poll(), "the run ended before it was ready")
            self.assertLess(time.monotonic(), deadline, "the run did not get ready")
            time.sleep(0.02)

    def kill(self, process):
        process.send_signal(signal.SIGKILL)
        process.communicate(timeout=30)
        self.assertEqual(process.returncode, -signal.SIGKILL)


def needs_mounts(test):
    return unittest.skipIf(MOUNTS_UNAVAILABLE, f"no private mount namespace: {MOUNTS_UNAVAILABLE}")(test)


class FileSystem(FaultCase):
    @needs_mounts
    def test_the_disk_fills_while_the_log_is_written(self):
        # The application-data folder is a tmpfs of 256 KiB; the boot script
        # fills it to its last byte between two series of lines and frees it
        # again. Each line while it is full is two failing writes (text, line
        # end), of which only the first of the run shows its box; the run goes
        # on with its exit code, every line before and after is in the log
        # whole, and of the lines that did not fit only the part that filled
        # the log's last page is there.
        lines = 20
        with Sandbox() as box:
            mount_tmpfs(box.data, 256 << 10)
            try:
                filler = os.path.join(box.data, "filler")
                with Server() as server:
                    result = self.run_case(box, "fill", "full", lines, filler=filler, keep=1)
                log = self.only_log(box)
            finally:
                unmount(box.data)
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(result.stdout, "full\nfreed\ndone\n")
        self.assertEqual(result.stderr, f"Error: {WRITE_BOX}\n")

        before, after = expected("line", lines, 100), expected("after", lines, 100)
        start = log.index(b"run full\r\n" + before) + len(b"run full\r\n" + before)
        end = log.index(after, start)
        part = log[start:end]
        self.assertTrue(numbered("lost", 0, 5000).encode().startswith(part), part[:80])
        self.assertLess(len(part), 4096)
        self.assertEqual(log[end + len(after):], NORMAL_END)
        # The log, as the disk kept it, is what the exit uploaded.
        self.assertEqual(server.answered, [log])

    @needs_mounts
    def test_a_disk_that_is_full_from_the_start(self):
        # Not one byte of the log can be written: the run goes on to its
        # end with its exit code, the first failed write shows the one box
        # of the run, and the empty log is still uploaded and deleted at the
        # exit.
        with Sandbox() as box:
            mount_tmpfs(box.data, 64 << 10)
            try:
                os.makedirs(box.log_dir)
                with open(os.path.join(box.data, "filler"), "wb", buffering=0) as f:
                    try:
                        while True:
                            f.write(bytes(4096))
                    except OSError:
                        pass
                with Server() as server:
                    result = self.run_case(box, "lines", "full", 5)
                left = box.logs()
            finally:
                unmount(box.data)
        self.assertEqual(result.returncode, 0, result)
        self.assertTrue(result.stdout.endswith("done\n"), result)
        self.assertEqual(result.stderr, f"Error: {WRITE_BOX}\n")
        self.assertEqual(server.answered, [b""])
        self.assertEqual(left, {})

    @needs_mounts
    def test_a_read_only_log_directory(self):
        # The log directory is there but mounted read-only, with a log of an
        # earlier run in it: the run goes on without a log of its own (one
        # box), the earlier log is uploaded but cannot be deleted, so it
        # stays for the next exit, and nothing else changes. The capture of
        # standard error, which the folder cannot hold either, is kept in
        # memory: a failed run still has its report written to standard
        # error at exit.
        earlier = {h.run_log_name(): b"an earlier run\r\n"}
        with Sandbox() as box:
            box.put(earlier)
            bind_read_only(box.log_dir)
            try:
                with Server() as server:
                    result = self.run_case(box, "lines", "read-only", 5)
                failed = self.run_case(box, "flood_stderr", "read-only", 2, **{"raise": 1})
                left = box.logs()
            finally:
                unmount(box.log_dir)
        self.assertEqual(result.returncode, 0, result)
        self.assertTrue(result.stdout.endswith("done\n"), result)
        self.assertEqual(result.boxes, ["Failed to open log"])
        self.assertEqual(server.answered, list(earlier.values()))
        self.assertEqual(left, earlier)
        self.assertEqual(failed.returncode, 1, failed)
        report = failed.stderr.partition("Error: Failed to open log\n")[2]
        self.assertTrue(report.startswith(expected("stderr", 2, 1000).decode()
                                          + "Traceback (most recent call last):\r\n"), failed)
        self.assertTrue(report.endswith("\r\nRuntimeError: raised after the flood\r\n"), failed)

    @needs_mounts
    def test_a_read_only_application_data_folder(self):
        # No log directory can be made: the start-up stops with its box and
        # exit code 1, before the interpreter starts, and leaves nothing.
        with Sandbox() as box:
            os.makedirs(box.data)
            bind_read_only(box.data)
            try:
                result = self.run_case(box, "lines", "read-only", 5)
                self.assertEqual(os.listdir(box.data), [])
            finally:
                unmount(box.data)
        self.assertEqual((result.returncode, result.stdout), (1, ""), result)
        self.assertEqual(result.boxes, ["Failed to initialize logging path"])

    @needs_mounts
    def test_an_executable_in_the_root_folder(self):
        # The product's executable is /probe in a root of the test's own: a
        # tmpfs holding the product and the system's /usr, /proc and /dev
        # (and the build, where a sanitizer build writes its reports), bound
        # in read-only. Its folder, and so the working directory, is "/",
        # and the run goes on normally. Only the tmpfs is ever removed, by
        # detaching it with everything bound below it.
        root = tempfile.mkdtemp(prefix="faults-root-")
        try:
            mount_tmpfs(root, 64 << 20)
            try:
                for name in ("bin", "sbin", "lib", "lib32", "lib64", "libx32"):
                    if os.path.islink("/" + name):
                        os.symlink(os.readlink("/" + name), os.path.join(root, name))
                for path in ("/usr", "/proc", "/dev", h.BUILD):
                    bind_into(root, path, read_only=path != h.BUILD)
                product = os.path.dirname(PRODUCT["exe"])
                for name in os.listdir(product):
                    shutil.copy2(os.path.join(product, name),
                                 os.path.join(root, "probe" if name == "kestrune" else name))
                env = h.environment("/data", root + "/home", self.variables("lines", "root", 1))
                env["HOME"] = "/home"

                def enter_root():
                    os.chroot(root)
                    os.chdir("/")

                began = time.monotonic()
                process = subprocess.Popen(
                    ["/probe"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE, preexec_fn=enter_root)
                # The sender runs in the same root, known by the folder it names.
                process.data_home = "/data"
                result = self.finish(process, began, 60)
                log_dir = os.path.join(root, "data", h.LOG_SUBPATH)
                logs = [os.path.join(log_dir, name) for name in h.log_files(log_dir)]
                self.assertEqual(len(logs), 1, logs)
                with open(logs[0], "rb") as f:
                    log = f.read()
            finally:
                unmount(root)
        finally:
            os.rmdir(root)
        self.assert_clean(result)
        self.assertIn(b"\r\nSTUB:stub:Setting working directory to: /\r\n", log)
        self.assertTrue(log.endswith(b"\r\nrun root\r\n" + expected("line", 1, 100) + NORMAL_END),
                        log[-300:])

    @unittest.skipIf(os.geteuid() != 0, "running the product as another user needs root")
    def test_an_application_data_folder_of_another_user(self):
        # The product runs as nobody against a data folder of root's, which
        # nobody may write (0755) or not even enter (0700): a clear failure
        # (its box, exit code 1), no crash, and nothing written anywhere,
        # neither there nor in nobody's own home, nor in its working folder.
        def as_nobody():
            os.setgroups([])
            os.setgid(NOBODY)
            os.setuid(NOBODY)

        for mode in (0o755, 0o700):
            with self.subTest(mode=oct(mode)), Sandbox() as box:
                os.chmod(box.root, 0o755)
                os.makedirs(box.data, mode)
                os.chmod(box.data, mode)
                os.makedirs(box.home)
                os.chown(box.home, NOBODY, NOBODY)
                result = self.run_case(box, "lines", "nobody", 5, preexec_fn=as_nobody)
                self.assertEqual((result.returncode, result.stdout), (1, ""), result)
                self.assertEqual(result.boxes, ["Failed to initialize logging path"])
                self.assertEqual(os.listdir(box.data), [])
                self.assertEqual(os.listdir(box.home), [])
                self.assertEqual(sorted(os.listdir(box.root)), ["data", "home"])


class Killed(FaultCase):
    def test_kill_in_the_middle_of_a_run(self):
        # Every line written before the kill is in the file, whole, and
        # nothing after it; the next run's exit uploads that log as it is,
        # with its own, and deletes both.
        with Sandbox() as box:
            mark = os.path.join(box.root, "ready")
            process = self.start(box, "wait", "killed", 200, mark=mark)
            self.wait_for(mark, process)
            self.kill(process)
            killed = self.only_log(box)
            self.assertTrue(killed.endswith(b"STUB:stub:Calling EvalCode\r\nrun killed\r\n"
                                            + expected("line", 200, 100)), killed[-300:])
            with Server() as server:
                self.assert_clean(self.run_case(box, "lines", "next", 1))
            self.assertEqual(len(server.answered), 2)
            self.assertIn(killed, server.answered)
            self.assertEqual(box.logs(), {})

    def test_kill_while_the_log_is_flooded(self):
        # Killed at any moment of a flood of lines: the boot script's part of
        # the log is exactly what it had written, a prefix of its lines that
        # ends where a write ended; the next exit uploads it unchanged.
        with Sandbox() as box:
            mark = os.path.join(box.root, "ready")
            process = self.start(box, "flood_until_killed", "killed", mark=mark)
            self.wait_for(mark, process)
            time.sleep(0.2)
            self.kill(process)
            killed = self.only_log(box)
            start = killed.index(b"run killed\r\n") + len(b"run killed\r\n")
            written = killed[start:]
            complete = written.count(b"\r\n")
            self.assertGreaterEqual(complete, 1000)
            # Whole lines, then perhaps a part of the next one.
            whole = expected("flood", complete + 1, 1000)
            self.assertTrue(whole.startswith(written))
            self.assertGreaterEqual(len(written), len(whole) - 1002)
            with Server() as server:
                self.assert_clean(self.run_case(box, "lines", "next", 1))
            self.assertIn(killed, server.answered)
            self.assertEqual(box.logs(), {})

    def test_kill_during_the_senders_uploads(self):
        # Twelve logs wait; the server answers four requests and holds the
        # fifth; the product has ended, and its sender is killed while it
        # waits for that answer. Exactly the four answered logs are gone: the
        # one in flight and all the others stay unchanged, and the next
        # exit's sender delivers every one.
        pending = {h.run_log_name(24 * 3600 - i, 0): b"pending log %d\r\n" % i * (i + 1)
                   for i in range(12)}
        with Sandbox() as box:
            box.put(pending)
            with Server(lambda index: ANSWER if index < 4 else HOLD) as server:
                process = self.start(box, "lines", "killed", 3)
                self.assertTrue(server.held.wait(60), "the fifth upload did not come")
                h.wait(process, 60, sender=False)
                (sender,) = h.senders(box.data)
                os.kill(sender, signal.SIGKILL)
                h.wait_sender(box.data)
            left = box.logs()
            own = [d for d in left.values() if b"\r\nrun killed\r\n" in d]
            if not own:  # the run's own log was among the four answered
                own = [d for d in server.answered if b"\r\nrun killed\r\n" in d]
            every = list(pending.values()) + own
            self.assertEqual(len(server.answered), 4)
            self.assertEqual(len(server.received), 5)
            in_flight = server.received[4]
            self.assertIn(in_flight, left.values())
            self.assertEqual(sorted(left.values()),
                             sorted(d for d in every if d not in server.answered))
            with Server() as again:
                self.assert_clean(self.run_case(box, "lines", "next", 1))
            self.assertEqual(box.logs(), {})
            delivered = server.answered + again.answered
            for data in every:
                self.assertIn(data, delivered)


class SlowAndBrokenServers(FaultCase):
    def test_a_server_that_sends_one_byte_a_second(self):
        # Once the request is sent, the answer's status line must come
        # within the stall time-out, and once it has come, the rest of its
        # head too. An answer that comes one byte a second fails then,
        # though it is the collector's, its mark a minute and a half away:
        # the exit ends, however long the rest would take, and the log stays
        # for the next exit.
        for behaviour in (TRICKLE_STATUS, TRICKLE_REST):
            with self.subTest(behaviour), Sandbox() as box:
                with Server(lambda index: behaviour):
                    result = self.run_case(box, "lines", "slow", 5, timeout=3 * STALL_TIMEOUT)
                self.assert_clean(result)
                self.assertGreaterEqual(result.seconds, STALL_TIMEOUT)
                self.assertLess(result.seconds, STALL_TIMEOUT + 10)
                kept = box.logs()
                self.assertEqual(len(kept), 1)
                h.wait_out(box.log_dir)  # the time-out set a back-off
                with Server() as server:
                    self.assert_clean(self.run_case(box, "lines", "next", 1))
                for log in kept.values():
                    self.assertIn(log, server.answered)
                self.assertEqual(box.logs(), {})

    def test_servers_that_close_the_connection_early(self):
        # A server that hangs up after the request's head, without reading
        # the body, has not answered: the log is kept and the next exit
        # delivers it. A collector whose answer's head comes, and the
        # connection closes before the body it announced, has given its
        # mark: the log is delivered and deleted. Either way the exit ends
        # at once.
        for behaviour, delivered in ((CLOSE_AFTER_REQUEST_HEAD, False),
                                     (CLOSE_AFTER_ANSWER_HEAD, True)):
            with self.subTest(behaviour), Sandbox() as box:
                with Server(lambda index: behaviour) as server:
                    result = self.run_case(box, "lines", "cut", 5, timeout=STALL_TIMEOUT)
                self.assert_clean(result)
                self.assertLess(result.seconds, 10)
                if delivered:
                    self.assertEqual(box.logs(), {})
                    log, = server.received
                    self.assertTrue(log.endswith(LOG_END))
                    continue
                kept = self.only_log(box)
                self.assertTrue(kept.endswith(LOG_END))
                with Server() as server:
                    self.assert_clean(self.run_case(box, "lines", "next", 1))
                self.assertIn(kept, server.answered)
                self.assertEqual(box.logs(), {})


class Floods(FaultCase):
    def test_a_hundred_megabytes_through_stub_log(self):
        # 100 000 lines of 1000 bytes: every one is in the log, in order, and
        # the exit uploads the whole log (kept, so that the two can be
        # compared).
        lines = 100_000
        with Sandbox() as box, Server() as server:
            result = self.run_case(box, "flood_log", "flood", lines, timeout=300, keep=1)
            log = self.only_log(box)
        self.assert_clean(result)
        self.assertIn(b"\r\nrun flood\r\n" + expected("flood", lines, 1000) + NORMAL_END, log)
        self.assertGreater(len(log), 100_000_000)
        self.assertEqual(server.answered, [log])

    def test_a_hundred_megabytes_to_standard_error(self):
        # Standard error never blocks the writer, however much is written
        # and however little is read, and the process's standard error (not
        # a terminal) gets all of it, in order and with its line ends as the
        # runtime's text mode writes them. A run that ends normally copies
        # none of it into the log; one that ends with an error copies its
        # head and its tail, the error's report at its end.
        lines = 100_000
        flood = expected("stderr", lines, 1000)
        for failing in (False, True):
            with self.subTest(failing=failing), Sandbox() as box:
                more = {"raise": 1} if failing else {}
                result = self.run_case(box, "flood_stderr", "flood", lines, timeout=300, **more)
                log = self.only_log(box)
                if not failing:
                    self.assertEqual(result.stderr.encode(), flood)
                    self.assertEqual(result.returncode, 0)
                    self.assertLess(len(log), 10_000)
                    self.assertTrue(log.endswith(NORMAL_END))
                    continue
                self.assertEqual(result.returncode, 1)
                shown = result.stderr.encode()
                self.assertTrue(shown.startswith(flood + b"Traceback (most recent call last):\r\n"))
                self.assertTrue(shown.endswith(b"RuntimeError: raised after the flood\r\n"))
                self.assert_kept(log, shown)

    def assert_kept(self, log, shown):
        """The log's copy of standard error, which showed `shown`: its head
        and its tail, with the line for what was left out, then the exit's
        last lines."""
        head, tail = 64 << 10, 256 << 10
        kept = (b"STUB:stub:Contents of python stderr:\r\n" + shown[:head]
                + b"\r\n[%d bytes of standard error left out here]\r\n"
                % (len(shown) - head - tail) + shown[-tail:])
        self.assertTrue(log.endswith(kept + b"STUB:stub:Finalizing\r\n" + LOG_END), log[-300:])

    def test_a_gigabyte_to_standard_error_costs_neither_disk_nor_memory(self):
        # The capture is in memory, released as the copy to the original
        # standard error (/dev/null here) passes it: the process's peak
        # memory is that of a run that writes 4 MiB, and the log of the
        # failed run holds the head and the tail.
        peaks = {}
        for blocks in (4, 1000):
            with self.subTest(blocks=blocks), Sandbox() as box:
                result, peaks[blocks] = self.run_measured(box, "stderr_blocks", "blocks",
                                                          blocks=blocks)
                self.assertEqual(result.returncode, 1, result)
                self.assertEqual(result.stdout, "capture in memory True\n")
                self.assert_blocks_kept(self.only_log(box), blocks)
        self.assertLess(peaks[1000] - peaks[4], 16 << 20, peaks)

    @needs_mounts
    def test_thirty_two_megabytes_to_standard_error_on_a_disk_of_sixteen(self):
        # The log folder's file system is smaller than what standard error
        # gets: no write of the application fails, and the log still gets
        # the head and the tail with the error's report.
        with Sandbox() as box:
            mount_tmpfs(box.data, 16 << 20)
            try:
                result, _ = self.run_measured(box, "stderr_blocks", "blocks", blocks=32)
                log = self.only_log(box)
            finally:
                unmount(box.data)
        self.assertEqual(result.returncode, 1, result)
        self.assert_blocks_kept(log, 32)

    def run_measured(self, box, case, label, **more):
        """run_case with standard error to /dev/null; returns the result and
        the process's peak resident memory in bytes."""
        env = h.environment(box.data, box.home, self.variables(case, label, keep=1, **more))
        env["FAULT_UPLOAD"] = "0"
        began = time.monotonic()
        code, stdout, peak = h.run_measured([PRODUCT["exe"]], 300, cwd=box.root, env=env,
                                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                            stderr=subprocess.DEVNULL)
        return Result(code, stdout.decode(), [], "", time.monotonic() - began), peak

    def assert_blocks_kept(self, log, blocks):
        """The log holds the head of the blocks of stderr_blocks, the line
        for what was left out, and their tail with the report: the report
        of the error that the run raised, not of a failed write."""
        filler = bytes(BLOCK)
        first = (numbered("block", 0, 30) + "\n").encode() + filler
        heading = b"STUB:stub:Contents of python stderr:\r\n"
        at = log.index(heading) + len(heading)
        self.assertEqual(log[at:at + (64 << 10)], first[:64 << 10])
        self.assertRegex(log[at:at + (70 << 10)],
                         rb"\r\n\[\d+ bytes of standard error left out here\]\r\n")
        self.assertLess(len(log), 400 << 10)
        self.assertIn(b"\x00" * 1024 + b"Traceback (most recent call last):\r\n", log)
        self.assertTrue(log.endswith(b"RuntimeError: raised after the blocks\r\n"
                                     b"STUB:stub:Finalizing\r\n" + LOG_END), log[-300:])

    def test_fifty_threads_that_all_log(self):
        # Fifty threads log 2000 lines each at once while the boot script
        # ends and the exit waits for them: every line is in the log once,
        # whole, and each thread's lines in their order.
        lines = 2000
        with Sandbox() as box:
            result = self.run_case(box, "threads", "threads", lines, timeout=300)
            log = self.only_log(box)
        self.assert_clean(result)
        by_thread = collections.defaultdict(list)
        launcher = []
        for line in h.log_lines(log):
            if line.startswith("thread"):
                by_thread[line[:8]].append(line)
            else:
                launcher.append(line)
        self.assertEqual(sorted(by_thread), [f"thread{t:02}" for t in range(50)])
        for name, got in by_thread.items():
            self.assertEqual(got, [numbered(name, i, 60) for i in range(lines)], name)
        self.assertEqual(launcher[-1], "STUB:stub:Closing log")
        self.assertIn("run threads", launcher)


class StartupFailures(FaultCase):
    """Each start-up failure whose line the collector counts as a start-up
    crash, made by the fault launcher: seam entries that fail, or the
    interpreter's own API failing once, at the launcher's call."""

    @classmethod
    def setUpClass(cls):
        folder = tempfile.mkdtemp(prefix="faults-startup-")
        cls.addClassCleanup(shutil.rmtree, folder, ignore_errors=True)
        cls.exe = h.stamp(os.path.join(folder, "product"), h.version_rc(), boot_source=BOOT,
                          launcher=h.FAULT_LAUNCHER)

    def assert_start_up_ends(self, fault, lines, stdout=""):
        """A run with `fault` ends with exit code 1, `stdout` and no box;
        `lines` end the start-up, the exit handler's follow and close the
        log, and the boot script, which would log its "run" line and say
        "done", never ran."""
        with Sandbox() as box:
            env = dict(self.variables("lines", "startup", 1), LAUNCHER_TEST_FAULTS=fault)
            result = h.run(self.exe, box.data, box.home, env=env)
            self.assertEqual((result.returncode, result.stdout, result.stderr),
                             (1, stdout, ""), result)
            logged = h.log_lines(self.only_log(box))
        failure = ["STUB:stub:" + line for line in lines]
        self.assertIn(failure[0], logged)
        at = logged.index(failure[0])
        self.assertEqual(logged[at:at + len(failure) + 1], failure + ["STUB:stub:Cleaning up"],
                         "\n".join(logged))
        self.assertEqual(logged[-1], "STUB:stub:Closing log")
        self.assertNotIn("STUB:stub:Calling EvalCode", logged)
        self.assertNotIn("run startup", logged)

    def test_failures_end_the_start_up_with_their_lines(self):
        rows = [
            ("working_directory", ["Failed to set current working directory"], ""),
            # The size is read, then the resource cannot be: its lookup's
            # code is on standard output.
            ("boot_script_load", ["Failed to load boot script resource"],
             "FindResource failed 1812\n"),
            ("configure", ["Failed to configure python interpreter"], ""),
            ("codec_registry", ["Failed to initialize python interpreter",
                                "The codec registry did not import"], ""),
            ("main_module", ["Failed to get __main__ dictionary"], ""),
        ]
        for fault, lines, stdout in rows:
            with self.subTest(fault):
                self.assert_start_up_ends(fault, lines, stdout)

    def test_a_stub_module_that_cannot_be_registered_is_said_and_the_run_goes_on(self):
        # The boot script's own import of stub then fails, and its report is
        # the run's.
        with Sandbox() as box:
            env = dict(self.variables("lines", "startup", 1),
                       LAUNCHER_TEST_FAULTS="stub_registration")
            result = h.run(self.exe, box.data, box.home, env=env)
            self.assertEqual(result.returncode, 1, result)
            logged = h.log_lines(self.only_log(box))
        for line in ("Initializing python interpreter variables", "Failed to register stub module",
                     "Calling Py_Initialize", "Initializing extensions",
                     "Failed to import stub module", "Calling EvalCode",
                     "EvalCode exited abnormally"):
            self.assertIn("STUB:stub:" + line, logged)
        self.assertIn("ModuleNotFoundError: No module named 'stub'", logged)

if __name__ == "__main__":
    unittest.main()
