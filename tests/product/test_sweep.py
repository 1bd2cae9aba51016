"""The log sweep at exit, run as whole processes on a stamped product against
a log-collection server of the test's own on port 80 of 127.0.0.1 in the
harness's private network: what each exit uploads (the logs' exact bytes,
restored from the upload frames, and the name that each upload gives) and
what it deletes, for each setting of the retention flags, each kind of answer
(the collector's, and those of servers that are not the collector, then the
real collector after them), each kind of entry that the log directory can
hold, logs over the send bound, the queue's bound and the back-off, many
exits at once, and which exits make
their log durable."""

import collections
import contextlib
import fcntl
import os
import random
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "collector"))
import harness as h  # noqa: E402
import collector_harness as c  # noqa: E402

# Sets the flags from the environment (left at their defaults when a
# variable is missing), marks its own log with the run's label, logs that
# many random hex digits when asked (no LZO stream makes them smaller), and
# when asked to wait, says so with a file and waits for another to appear,
# with its log open. Asked to, it adds a line to a file of marks, one for
# each run of the application, and copies the sealed block that it finds
# open, as its link's text, a line, and its bytes. Only built-in
# modules: nothing to ship beside the product.
BOOT = """\
import posix
import time
import stub

env = posix.environ
if b"SWEEP_MARK" in env:
    fd = posix.open(env[b"SWEEP_MARK"], posix.O_WRONLY | posix.O_APPEND | posix.O_CREAT, 0o600)
    posix.write(fd, b"run\\n")
    posix.close(fd)
if b"SWEEP_COPY" in env:
    for name in posix.listdir("/proc/self/fd"):
        try:
            link = posix.readlink("/proc/self/fd/" + name)
        except OSError:
            continue
        if link.startswith("/memfd:launcher-sealed-block"):
            out = posix.open(env[b"SWEEP_COPY"], posix.O_WRONLY | posix.O_CREAT, 0o600)
            posix.write(out, link.encode() + b"\\n" + posix.pread(int(name), 1 << 20, 0))
            posix.close(out)
if b"SWEEP_UPLOAD" in env:
    stub.set_upload_logs(int(env[b"SWEEP_UPLOAD"]))
if b"SWEEP_KEEP" in env:
    stub.set_keep_logs(int(env[b"SWEEP_KEEP"]))
stub.log(b"sweep run " + env[b"SWEEP_RUN"])
if b"SWEEP_NOISE" in env:
    stub.log(posix.urandom(int(env[b"SWEEP_NOISE"]) // 2).hex().encode())
if b"SWEEP_WAIT" in env:
    open(env[b"SWEEP_STARTED"], "wb").close()
    while not posix.access(env[b"SWEEP_WAIT"], posix.F_OK):
        time.sleep(0.02)
"""
RUN_MARK = b"\r\nsweep run "
LOG_END = b"STUB:stub:Closing log\r\n"
EMPTY_FRAME = bytes.fromhex("F000000000110000")
# The request's stall time-out in the product: a transfer that moves no byte
# for this long fails.
STALL_TIMEOUT = 30
# The names that runs give their logs: the UTC time of opening, to the
# millisecond in six digits.
RUN_LOG_NAME = re.compile(r"\d{4}-\d\d-\d\d_\d\d\.\d\d\.\d\d\.\d{6}\.log\Z")
# The most of one log that an upload carries; of a larger log, the head and
# the tail that are sent, each this long.
SEND_BOUND = 256 << 20
EXCERPT_PART = SEND_BOUND // 2 - 64
# The bounds of the queue of pending logs: a sweep first prunes the folder
# to them.
QUEUE_LOGS = 1000
QUEUE_BYTES = 1 << 30
# The back-off after a first failure that asks to wait.
FIRST_WAIT = 60

# Names of pending logs of earlier runs, as runs name them: the sweep takes
# no other file for a log.
A_LOG, B_LOG = h.run_log_name(millisecond=1), h.run_log_name(millisecond=2)


def pending_names(count):
    """`count` names of earlier runs' logs, each a second after the one
    before, the last a day old."""
    return [h.run_log_name(24 * 3600 + count - i, millisecond=500) for i in range(count)]


# -- Upload frames ----------------------------------------------------------

# -- The log-collection server ----------------------------------------------

# What the server does with a request besides an HTTP status.
SILENT = "reads the request and never answers"
HANG_UP = "reads the request and closes the connection"
HANG_UP_LATER = "reads the request, answers nothing for two seconds, and closes the connection"


class Early(bytes):
    """An answer sent as it is once the request's head is in, the body left
    unread and the connection open until the server stops."""


Request = collections.namedtuple("Request", "method target version headers body log problem")


def _read_request(conn, whole=True):
    """One request as received: head and a body of its Content-Length (what
    came with the head, unless `whole`)."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            raise ConnectionError(f"the connection ended in the request's head: {data!r}")
        data += chunk
    head, body = data.split(b"\r\n\r\n", 1)
    request_line, *lines = head.decode("latin-1").split("\r\n")
    method, target, version = request_line.split(" ")
    headers = [tuple(part.strip() for part in line.split(":", 1)) for line in lines]
    lengths = [int(v) for k, v in headers if k.lower() == "content-length"]
    length = lengths[0] if lengths else 0
    while whole and len(body) < length:
        chunk = conn.recv(65536)
        if not chunk:
            raise ConnectionError(f"the connection ended after {len(body)} of {length} body bytes")
        body += chunk
    return method, target, version, headers, body


class Server(h.LoopbackServer):
    """A log-collection server on 127.0.0.1:80 (or a proxy on another `port`)
    that records every request, with the log restored from its frame.
    `answer` is an HTTP status, answered as the collector answers with it;
    the bytes of an answer of another server (sent as they are, or, when
    Early, before the body is read); SILENT, HANG_UP or HANG_UP_LATER; or,
    but for Early, a function of the request's log that gives one. A `held`
    server answers nothing until the test sets `released`; a server with a
    `delay` waits that many seconds before each answer; `arrived` is set at
    the first request, and `most_active` is the most requests that waited
    for their answers at once. A server `watching` an application-data
    folder records, at each request, the memory map (/proc/PID/maps) and the
    peak resident memory in bytes of each of that folder's senders, in
    `senders`, while the request waits for its answer. A status's answer
    holds the header lines `headers` besides."""

    def __init__(self, answer=200, port=80, watching=None, held=False, delay=0, headers=""):
        super().__init__(port)
        self.answer = answer if callable(answer) else (lambda log: answer)
        self.early = answer if isinstance(answer, Early) else None
        self.headers = headers.encode("ascii")
        self.requests = []
        self.senders = []
        self.arrived = threading.Event()
        self.released = threading.Event()
        if not held:
            self.released.set()
        self.most_active = 0
        self._active = 0
        self._counting = threading.Lock()
        self._watching = watching
        self._delay = delay
        self._held = []

    def __exit__(self, *exc):
        self.released.set()
        super().__exit__(*exc)
        for conn in self._held:
            conn.close()

    def _watch(self):
        for pid in h.senders(self._watching):
            with open(f"/proc/{pid}/maps", encoding="utf-8") as f:
                maps = f.read()
            with open(f"/proc/{pid}/status", encoding="ascii") as f:
                peak, = [int(line.split()[1]) * 1024 for line in f if line.startswith("VmHWM:")]
            self.senders.append((maps, peak))

    def _wait_answer(self):
        with self._counting:
            self._active += 1
            self.most_active = max(self.most_active, self._active)
        self.arrived.set()
        if self._watching:
            self._watch()
        time.sleep(self._delay)
        self.released.wait(120)
        with self._counting:
            self._active -= 1

    def _serve(self, conn, index):
        conn.settimeout(60)
        if self.early:
            try:
                request = _read_request(conn, whole=False)
                conn.sendall(self.early)
            except (OSError, ValueError) as e:
                request = (None, None, None, [], b"", f"{e}")
            self.requests.append(Request(*request[:5], None, "answered before its body was read"))
            self._held.append(conn)
            return
        try:
            method, target, version, headers, body = _read_request(conn)
        except (OSError, ValueError) as e:
            self.requests.append(Request(None, None, None, [], b"", None, f"{e}"))
            conn.close()
            return
        log, problem = None, None
        try:
            log = h.unframe(body)
        except ValueError as e:
            problem = str(e)
        self.requests.append(Request(method, target, version, headers, body, log, problem))
        self._wait_answer()
        answer = self.answer(log)
        if answer == SILENT:
            self._held.append(conn)
            return
        if answer == HANG_UP_LATER:
            time.sleep(2)
            conn.close()
            return
        # A sender killed while it waited has gone from the other end.
        with contextlib.suppress(OSError):
            if isinstance(answer, bytes):
                conn.sendall(answer)
            elif answer != HANG_UP:
                conn.sendall(h.collector_answer(answer, body, self.headers))
        conn.close()

    def logs(self):
        """The logs uploaded, in the order received."""
        return [r.log for r in self.requests]


# -- Runs and the log directory ---------------------------------------------

def entries(folder):
    """{name: bytes} for the regular files of `folder`, and for anything else
    a description that shows when it changes; the sender's files left out."""
    found = {}
    for name in set(os.listdir(folder)) - set(h.SENDER_FILES):
        path = os.path.join(folder, name)
        st = os.lstat(path)
        if stat.S_ISREG(st.st_mode):
            with open(path, "rb") as f:
                found[name] = f.read()
        elif stat.S_ISLNK(st.st_mode):
            found[name] = ("symbolic link", os.readlink(path))
        elif stat.S_ISDIR(st.st_mode):
            found[name] = ("folder", sorted(entries(path).items()))
        else:
            found[name] = ("special file", stat.S_IFMT(st.st_mode))
    return found


class Box(h.Sandbox):
    """A Sandbox whose log directory is made up front, so that a case can put
    logs of earlier runs there, and whose application-data folder may be
    given."""

    def __init__(self, data=None):
        self.given_data = data

    def __enter__(self):
        super().__enter__()
        if self.given_data:
            self.data = self.given_data(self.root)
        self.log_dir = os.path.join(self.data, h.LOG_SUBPATH)
        os.makedirs(self.log_dir, mode=0o700)
        # The logs that the case put there, by name.
        self.pending = {}
        return self

    def put(self, logs):
        for name, data in logs.items():
            with open(os.path.join(self.log_dir, name), "wb") as f:
                f.write(data)
            os.chmod(os.path.join(self.log_dir, name), 0o600)
        self.pending.update(logs)

    def identify(self, data):
        """The name of the pending log that `data` is, or "run LABEL" for the
        log of the run labelled so, which must be complete."""
        for name, content in self.pending.items():
            if data == content:
                return name
        at = data.find(RUN_MARK) if data is not None else -1
        if at >= 0 and data.endswith(LOG_END):
            return "run " + data[at + len(RUN_MARK):data.index(b"\r\n", at + 2)].decode()
        return f"unknown log {data[:60]!r}... of {len(data)} bytes" if data is not None else None

    def remaining(self):
        """What is left in the log directory: {name: content} of the logs
        that the case put there, and the labels of the runs whose logs are
        there. Entries that are not regular files, and the delivery state,
        are left out."""
        found = entries(self.log_dir)
        found.pop(h.STATE_FILE, None)
        left = {name: data for name, data in found.items() if name in self.pending}
        runs = sorted(self.identify(data) for name, data in found.items()
                      if name not in left and isinstance(data, bytes))
        return left, runs


class SweepCase(unittest.TestCase):
    BOOT_SOURCE = BOOT
    LAUNCHER = h.LAUNCHER

    @classmethod
    def setUpClass(cls):
        cls.build = tempfile.mkdtemp(prefix="sweep-product-")
        cls.exe = h.stamp(os.path.join(cls.build, "product"), h.version_rc(),
                          boot_source=cls.BOOT_SOURCE, launcher=cls.LAUNCHER)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.build, ignore_errors=True)

    def start(self, box, label, upload=None, keep=None, env=None):
        variables = {"SWEEP_RUN": label,
                     "SWEEP_UPLOAD": None if upload is None else str(upload),
                     "SWEEP_KEEP": None if keep is None else str(keep)}
        variables.update(env or {})
        return h.start(self.exe, box.data, box.home, cwd=box.root, env=variables)

    def finish(self, process, timeout=60, sender=True):
        """Waits for a started run, which must end cleanly within `timeout`
        seconds, and then, unless `sender` is false, for the folder's sender
        to finish."""
        _, stderr = h.wait(process, timeout, sender)
        self.assertEqual((process.returncode, stderr), (0, b""))

    def sweep(self, box, label, upload=None, keep=None, timeout=60):
        """One whole run labelled `label` with the flags set as given (None:
        not set), and its delivery."""
        self.finish(self.start(box, label, upload, keep), timeout)

    def assert_requests(self, server):
        """Every request is the launcher's POST of one well-formed frame."""
        for r in server.requests:
            self.assertIsNone(r.problem, r)
            headers = collections.defaultdict(list)
            for name, value in r.headers:
                headers[name.lower()].append(value)
            self.assertEqual((r.method, r.target, r.version), ("POST", "/log/v5/", "HTTP/1.1"))
            self.assertEqual(headers["user-agent"], ["agent"])
            self.assertEqual(headers["content-type"], ["application/octet-stream"])
            self.assertEqual(headers["content-length"], [str(len(r.body))])
            self.assertEqual(headers["expect"], [])

    def assert_uploaded(self, box, server, expected):
        """The logs uploaded, each named as box.identify() names it, with how
        often: `expected` a list of names (repeated for each upload). Each
        upload gives its log's file name in X-Log-Name when that is a name
        that a run makes, and gives none otherwise."""
        self.assert_requests(server)
        got = collections.Counter(box.identify(log) for log in server.logs())
        self.assertEqual(got, collections.Counter(expected))
        for r in server.requests:
            name = box.identify(r.log)
            given = log_names(r)
            if name.startswith("run "):
                self.assertEqual(len(given), 1, name)
                self.assertRegex(given[0], RUN_LOG_NAME)
            else:
                self.assertEqual(given, [name] if RUN_LOG_NAME.match(name) else [], name)

    def assert_left(self, box, names, runs):
        """Exactly the pending logs `names` (unchanged) and the logs of the
        runs `runs` are left in the log directory."""
        left, left_runs = box.remaining()
        self.assertEqual(sorted(left), sorted(names))
        for name in names:
            self.assertEqual(left[name], box.pending[name], name)
        self.assertEqual(left_runs, sorted(f"run {label}" for label in runs))


def log_names(request):
    """The X-Log-Name values of a request."""
    return [value for name, value in request.headers if name.lower() == "x-log-name"]


def dropped_counts(request):
    """The X-Logs-Dropped values of a request."""
    return [value for name, value in request.headers if name.lower() == "x-logs-dropped"]


def earlier_logs():
    """Logs of earlier runs: text, binary (0xF0 and NULs in it) and a large
    one that begins with 300 kB that do not compress."""
    rng = random.Random(5)
    text = b"".join(b"STUB:stub:line %d of an earlier run\r\n" % i for i in range(200))
    large = rng.randbytes(300_000) + text * 60
    text_name, binary_name, large_name = pending_names(3)
    return {text_name: text,
            binary_name: b"\xf0\x00\x00\x00\x05\x11\x00\x00" * 40 + b"\0\r\n",
            large_name: large}


class Flags(SweepCase):
    def test_each_setting_of_upload_and_keep(self):
        # Two exits in a row over the same folder: what the first leaves is
        # the queue of the second. None leaves a flag at its default
        # (uploads on, logs not kept); any non-zero value is on.
        rows = [(None, None), (1, 0), (1, 1), (0, 0), (0, 1), (2, 2), (255, 255)]
        for upload, keep in rows:
            with self.subTest(upload=upload, keep=keep), Box() as box:
                box.put(earlier_logs())
                on, kept = upload != 0, keep not in (None, 0)
                queue, queued_runs = list(box.pending), []
                for label in ("first", "second"):
                    with Server() as server:
                        self.sweep(box, label, upload, keep)
                    queued_runs.append(label)
                    self.assert_uploaded(box, server, [*queue, *(f"run {r}" for r in queued_runs)]
                                         if on else [])
                    if not kept:
                        queue, queued_runs = [], []
                    self.assert_left(box, queue, queued_runs)
                if on and kept:
                    # The log that is kept is the one that was uploaded, under
                    # its name.
                    name, = [n for n, d in entries(box.log_dir).items()
                             if box.identify(d) == "run second"]
                    sent, = [r for r in server.requests if box.identify(r.log) == "run second"]
                    self.assertEqual((sent.log, log_names(sent)),
                                     (entries(box.log_dir)[name], [name]))


def unnamed_log_name(seconds_ago):
    """The name under which a run opened `seconds_ago` seconds before now
    made its log, before it locked and named it."""
    return h.run_log_name(seconds_ago)[:-len(".log")] + ".new"


def aged(path, seconds):
    """Sets the last write of `path` `seconds` before now."""
    then = time.time() - seconds
    os.utime(path, (then, then), follow_symlinks=False)


class WhatTheSweepTakes(SweepCase):
    def test_only_files_named_as_runs_name_their_logs_are_taken(self):
        # A file whose name is not a run log's is the user's or another
        # program's, whatever it ends with: never read nor deleted, with
        # uploads on or off. Nor is a folder named as a log (the sweep does
        # not descend), a link to one, or a link to a file outside, which
        # is never read through, nor deleted through (with uploads off only
        # the link goes).
        #
        # A log that a run made and was killed before it named it (NAME.new)
        # goes once it is more than a day old and no run holds it; a fresh
        # one, one a run holds, and a file that only ends with ".new" stay.
        day = 24 * 3600
        for upload in (1, 0):
            with self.subTest(upload=upload), Box() as box:
                folder_log, folder_link, file_link = pending_names(3)
                fresh, held_name, *stale = (unnamed_log_name(age) for age in (0, 1, 2, 3 * day))
                logs = {A_LOG: b"a log\r\n"}
                others = {"build.log": b"the user's own build log\r\n",
                          ".log": b"no name before .log\r\n", "notes.txt": b"notes\n",
                          "old.log.1": b"rotated\r\n", A_LOG + ".1": b"a copy\r\n",
                          "2026-13-01_00.00.00.000000.log": b"no thirteenth month\r\n",
                          fresh: b"", held_name: b"", "old.new": b"not a log's\r\n"}
                box.put({**logs, **others, **{name: b"" for name in stale}})
                for name in (held_name, *stale, "old.new"):
                    aged(os.path.join(box.log_dir, name), 2 * day)
                os.mkdir(os.path.join(box.log_dir, folder_log))
                with open(os.path.join(box.log_dir, folder_log, "inside.log"), "wb") as f:
                    f.write(b"inside a folder\r\n")
                os.mkdir(os.path.join(box.root, "elsewhere"))
                os.symlink(os.path.join(box.root, "elsewhere"),
                           os.path.join(box.log_dir, folder_link))
                outside = os.path.join(box.root, "outside.log")
                h.write(outside, b"a file outside the log folder\r\n")
                os.symlink(outside, os.path.join(box.log_dir, file_link))
                # Held as the run that is making it holds it.
                with open(os.path.join(box.log_dir, held_name), "rb") as held:
                    fcntl.flock(held, fcntl.LOCK_EX)
                    with Server() as server:
                        self.sweep(box, "one", upload)
                self.assert_uploaded(box, server, [*logs, "run one"] if upload else [])
                self.assert_left(box, list(others), [])
                found = entries(box.log_dir)
                kept_links = [folder_link, *([file_link] if upload else [])]
                self.assertEqual(sorted(found), sorted([*others, folder_log, *kept_links]))
                self.assertEqual(found[folder_log],
                                 ("folder", [("inside.log", b"inside a folder\r\n")]))
                self.assertEqual(found[folder_link],
                                 ("symbolic link", os.path.join(box.root, "elsewhere")))
                if upload:
                    self.assertEqual(found[file_link], ("symbolic link", outside))
                with open(outside, "rb") as f:
                    self.assertEqual(f.read(), b"a file outside the log folder\r\n")

    def test_a_link_as_the_log_folder_is_neither_read_nor_written(self):
        # The last level, "logs", a link to a folder of the user's: the run
        # goes on without a log and says why in one line on standard error;
        # nothing there is read, deleted or made, with uploads on or off. A
        # link higher up (the whole application-data folder) is the user's
        # choice: the log is made and sent through it as ever.
        for upload in (1, 0):
            with self.subTest(upload=upload), Box() as box:
                users = os.path.join(box.root, "users-folder")
                os.makedirs(users)
                stale = unnamed_log_name(3 * 24 * 3600)
                files = {"build.log": b"the user's own build log\r\n",
                         A_LOG: b"named as a run's log\r\n", stale: b""}
                for name, data in files.items():
                    h.write(os.path.join(users, name), data)
                aged(os.path.join(users, stale), 3 * 24 * 3600)
                os.rmdir(box.log_dir)
                os.symlink(users, box.log_dir)
                mark = os.path.join(box.root, "ran")
                with Server() as server:
                    process = self.start(box, "one", upload, env={"SWEEP_MARK": mark})
                    _, stderr = h.wait(process, 60)
                self.assertEqual(process.returncode, 0)
                line, = stderr.decode().splitlines()
                self.assertEqual(line, f"The log folder {box.log_dir} is a symbolic link: this run "
                                       "writes no log there and sends none")
                self.assertEqual(server.requests, [])
                self.assertEqual(entries(users), files)
                with open(mark, "rb") as f:
                    self.assertEqual(f.read(), b"run\n")

        def linked_data(root):
            os.makedirs(os.path.join(root, "real-data"))
            os.symlink(os.path.join(root, "real-data"), os.path.join(root, "data-link"))
            return os.path.join(root, "data-link")

        with Box(linked_data) as box, Server() as server:
            box.put({A_LOG: b"a log\r\n"})
            self.sweep(box, "one")
            self.assert_uploaded(box, server, [A_LOG, "run one"])
            self.assert_left(box, [], [])

    def test_an_empty_log_is_sent_as_the_empty_frame_and_deleted(self):
        with Box() as box, Server() as server:
            box.put({A_LOG: b""})
            self.sweep(box, "one")
            self.assert_uploaded(box, server, [A_LOG, "run one"])
            self.assertIn(EMPTY_FRAME, [r.body for r in server.requests])
            self.assert_left(box, [], [])

    def test_a_log_that_cannot_be_read_stays(self):
        # Real refusals, as the products meet them: a link whose target is
        # gone, a link that loops, a FIFO (a reader waits for a writer that
        # never comes, so the sweep must not open it as a file), and a file
        # without read permission, which stops a product only when it runs
        # without root's privilege over the file (the harness keeps the
        # user's own uid; as root nothing stops the read).
        def gone(path):
            os.symlink(path + ".target", path)

        def loop(path):
            os.symlink(os.path.basename(path), path)

        def fifo(path):
            os.mkfifo(path, 0o600)

        def no_permission(path):
            with open(path, "wb") as f:
                f.write(b"a log that may not be read\r\n")
            os.chmod(path, 0)

        for make in (gone, loop, fifo, no_permission):
            with self.subTest(make.__name__), Box() as box:
                if make is no_permission and os.geteuid() == 0:
                    self.skipTest("root reads a file without read permission")
                box.put({A_LOG: b"a readable log\r\n"})
                path = os.path.join(box.log_dir, B_LOG)
                make(path)
                before = entries(box.log_dir)[B_LOG]
                with Server() as server:
                    self.sweep(box, "one", timeout=10)
                self.assert_uploaded(box, server, [A_LOG, "run one"])
                self.assertEqual(entries(box.log_dir), {B_LOG: before})

    def test_a_full_queue_loses_its_oldest_clean_log_and_says_so(self):
        # A thousand pending logs, the queue's bound, dated a second apart,
        # every fifth one closed cleanly, the others cut short as a crash
        # leaves them: with this run's log there is one too many, and the
        # oldest clean one goes unsent. The others are all delivered in one
        # exit, the first upload telling of the one dropped, and no later one.
        clean = b"STUB:stub:Cleaning up\r\nSTUB:stub:Finalizing\r\n" + LOG_END
        names = pending_names(QUEUE_LOGS)
        with Box() as box, Server() as server:
            box.put({name: b"pending log %d\r\n" % i * (1 + i % 5) + (clean if i % 5 == 2 else b"")
                     for i, name in enumerate(names)})
            self.sweep(box, "one", timeout=120)
            self.assert_uploaded(box, server, [n for n in box.pending if n != names[2]] +
                                 ["run one"])
            self.assertEqual([dropped_counts(r) for r in server.requests],
                             [["1"]] + [[]] * (QUEUE_LOGS - 1))
            self.assert_left(box, [], [])
            self.assertEqual(h.delivery_state(box.log_dir), {})


class LogsOverTheBound(SweepCase):
    def test_a_log_over_the_bound_is_sent_as_its_head_and_tail(self):
        # Sparse files of a text at each end and zeros between. One of the
        # bound is sent whole; one just over it, and the largest that the
        # queue holds (its size bound, less room for the run's own log), as
        # its head, a line that says how much was left out, and its tail,
        # within the bound, and is then deleted as any delivered log. None is
        # read whole: the sender's memory stays near the bound.
        head, tail = b"the first line of a huge log\r\n", b"Traceback at the end\r\n"

        def file_bytes(size, start, end):
            """Bytes `start` to `end` of the sparse file of `size` bytes."""
            data = bytearray(end - start)
            for text, at in ((head, 0), (tail, size - len(tail))):
                low, high = max(at, start), min(at + len(text), end)
                if low < high:
                    data[low - start:high - start] = text[low - at:high - at]
            return data

        name = h.run_log_name()
        for size in (SEND_BOUND, SEND_BOUND + 1, QUEUE_BYTES - (1 << 20)):
            with self.subTest(size=size), Box() as box:
                with open(os.path.join(box.log_dir, name), "wb") as f:
                    f.write(head)
                    f.truncate(size - len(tail))
                    f.seek(0, os.SEEK_END)
                    f.write(tail)
                with Server(watching=box.data) as server:
                    self.sweep(box, "one", timeout=120)
                self.assertEqual(len(server.senders), 2)
                self.assertLess(max(peak for _, peak in server.senders), 2 * SEND_BOUND)
                self.assert_requests(server)
                huge, = [r for r in server.requests if box.identify(r.log) != "run one"]
                self.assertEqual((len(server.requests), log_names(huge)), (2, [name]))
                if size <= SEND_BOUND:
                    expected = file_bytes(size, 0, size)
                else:
                    expected = (file_bytes(size, 0, EXCERPT_PART)
                                + b"\r\n[%d bytes of this log of %d bytes left out here]\r\n"
                                % (size - 2 * EXCERPT_PART, size)
                                + file_bytes(size, size - EXCERPT_PART, size))
                self.assertLessEqual(len(huge.log), SEND_BOUND)
                self.assertTrue(huge.log == expected, "the log sent differs")
                del huge, server, expected
                self.assertEqual(entries(box.log_dir), {})


class Answers(SweepCase):
    def test_what_each_answer_does_to_the_logs(self):
        # The collector's answers: a 200 that names the frame's digest, or a
        # final refusal (400, 413), deletes the log; a refusal that may pass
        # (5xx, 429, 408), a status it does not mark (404), or a connection
        # that ends without an answer keeps every log for a later exit.
        # Neither stops the sweep, every log is offered, unless the server
        # asks to wait (503, 429): then no other log is offered.
        rows = [(200, False), (400, False), (413, False), (404, True), (500, True), (408, True),
                (HANG_UP, True)]
        for answer, kept in rows:
            with self.subTest(answer=answer), Box() as box:
                box.put({A_LOG: b"first\r\n", B_LOG: b"second\r\n"})
                with Server(answer) as server:
                    self.sweep(box, "one")
                self.assert_uploaded(box, server, [A_LOG, B_LOG, "run one"])
                self.assert_left(box, [A_LOG, B_LOG] if kept else [], ["one"] if kept else [])
                self.assertEqual(h.delivery_state(box.log_dir), {})
        for answer in (503, 429):
            with self.subTest(answer=answer), Box() as box:
                box.put({A_LOG: b"first\r\n", B_LOG: b"second\r\n"})
                with Server(answer) as server:
                    self.sweep(box, "one")
                self.assertEqual(len(server.requests), 1)
                self.assert_left(box, [A_LOG, B_LOG], ["one"])

    def test_no_upload_before_the_wait_that_a_failure_set_has_passed(self):
        # An exit that finds no server, or one that answers 503 with
        # Retry-After, keeps every log and sets the folder's next attempt;
        # the next exit before then makes no request; once the wait has
        # passed, one exit delivers every log and clears the state.
        rows = [(None, "", FIRST_WAIT, 0, 12029),
                (503, "Retry-After: 600\r\n", 600, 503, 0)]
        for answer, headers, wait, status, error in rows:
            with self.subTest(answer=answer), Box() as box:
                box.put({A_LOG: b"first\r\n", B_LOG: b"second\r\n"})
                before = time.time()
                with Server(answer, headers=headers) if answer else contextlib.nullcontext():
                    self.sweep(box, "one")
                after = time.time()
                state = h.delivery_state(box.log_dir)
                self.assertEqual((state["failures"], state["last-status"], state["last-error"]),
                                 (1, status, error))
                self.assertGreaterEqual(state["next-attempt"], int(before) + wait)
                self.assertLessEqual(state["next-attempt"], after + wait)

                with Server() as server:
                    self.sweep(box, "two")
                self.assertEqual(server.requests, [])
                self.assert_left(box, [A_LOG, B_LOG], ["one", "two"])

                h.wait_out(box.log_dir)
                with Server() as server:
                    self.sweep(box, "three")
                self.assert_uploaded(box, server, [A_LOG, B_LOG, "run one", "run two",
                                                   "run three"])
                self.assert_left(box, [], [])
                self.assertEqual(h.delivery_state(box.log_dir), {})

    def test_a_silent_server_costs_the_sender_one_time_out(self):
        # The server takes the first request and never answers: the product
        # has ended while its sender still waits; that upload fails after
        # the stall time-out, and no other is tried, however many logs wait.
        # The next exit's sender delivers them all.
        with Box() as box:
            box.put({name: b"pending %d\r\n" % i for i, name in enumerate(pending_names(5))})
            with Server(SILENT) as server:
                self.finish(self.start(box, "one"), sender=False)
                self.assertTrue(h.senders(box.data) or h.sender_lock_held(box.data))
                h.wait_sender(box.data, 3 * STALL_TIMEOUT)
            self.assertEqual(server.connections, 1)
            self.assertEqual(len(server.requests), 1)
            self.assert_left(box, list(box.pending), ["one"])
            h.wait_out(box.log_dir)  # the time-out set a back-off
            with Server() as server:
                self.sweep(box, "two")
            self.assert_uploaded(box, server, [*box.pending, "run one", "run two"])
            self.assert_left(box, [], [])


# What servers that are not the collector answer: a captive portal's
# redirect, empty answer and sign-in page, a 200 with the collector's body
# sent before the body was read, and a proxy's refusals of its own.
PORTAL_REDIRECT = h.http_answer(302, b"Location: http://portal.test/sign-in\r\n")
PORTAL_NO_CONTENT = h.http_answer(204)
PORTAL_PAGE = h.http_answer(200, b"Content-Type: text/html\r\n", b"<html>Sign in first</html>")
STORED_TOO_EARLY = Early(h.http_answer(200, body=b"stored as log 1\n"))
PROXY_FORBIDDEN = h.http_answer(403, b"Content-Type: text/html\r\n", b"<html>Forbidden</html>")
PROXY_TOO_LARGE = h.http_answer(413, b"Content-Type: text/html\r\n", b"<html>Too large</html>")
# Far more than the sockets hold, so that an answer after the request's
# head comes before the body is sent.
UNSENDABLE = 16 << 20


def collector_on_port_80(db):
    """The real collector on port 80 of the private network, where the
    products' uploads go. A process that is not root there binds that port
    once the network lets it: the network is the test's own."""
    with open("/proc/sys/net/ipv4/ip_unprivileged_port_start", "w", encoding="ascii") as f:
        f.write("80")
    return c.Collector(db, listen="127.0.0.1:80")


class NotTheCollector(SweepCase):
    def test_answers_of_servers_that_are_not_the_collector_keep_every_log(self):
        # Three pending logs and the run's own, each upload answered by a
        # server that is not the collector, straight or as the proxy of
        # http_proxy: whatever it says, no collector has the logs, and every
        # one stays. The real collector then stores each of them once.
        rows = [("redirect", PORTAL_REDIRECT, 80), ("no content", PORTAL_NO_CONTENT, 80),
                ("200 before the body is read", STORED_TOO_EARLY, 80),
                ("200 without the mark", PORTAL_PAGE, 80),
                ("proxy's 403", PROXY_FORBIDDEN, 3128), ("proxy's 413", PROXY_TOO_LARGE, 3128)]
        for name, answer, port in rows:
            with self.subTest(name), Box() as box:
                early = isinstance(answer, Early)
                rng = random.Random(name)
                box.put({name: rng.randbytes(UNSENDABLE) if early else b"pending %d\r\n" % i
                         for i, name in enumerate(pending_names(3))})
                env = {"SWEEP_NOISE": str(UNSENDABLE)} if early else {}
                if port != 80:
                    env["http_proxy"] = f"http://127.0.0.1:{port}"
                with Server(answer, port=port) as server:
                    self.finish(self.start(box, "one", env=env))
                self.assertEqual(server.connections, 4)
                self.assert_left(box, list(box.pending), ["one"])

                with self.subTest(f"{name}, then the collector"):
                    if not os.access(c.COLLECTOR, os.X_OK):
                        self.skipTest("the build has no collector")
                    with c.Workspace() as w:
                        collector = collector_on_port_80(w.db)
                        try:
                            self.sweep(box, "two")
                            logs = collector.api("logs")["logs"]
                            texts = [collector.get(f"/logs/{log['id']}/raw")[2] for log in logs]
                        finally:
                            self.assertEqual(collector.stop(), 0)
                    self.assertEqual(collections.Counter(box.identify(t) for t in texts),
                                     collections.Counter([*box.pending, "run one", "run two"]))
                    self.assertEqual([log["uploads"] for log in logs], [1] * len(logs))
                    self.assert_left(box, [], [])


# Forks a child that, while the parent does the same, logs LINES lines of
# many lengths (some longer than a page) and then ends as the run would, by
# the end of the boot script; the parent waits for it and logs one line more.
FORK_BOOT = """\
import posix
import stub

LINES = 20000
pid = posix.fork()
who = b"child" if pid == 0 else b"parent"
if pid:
    stub.log(b"forked %d" % pid)
for i in range(LINES):
    stub.log(b"%s line %d %s" % (who, i, b"x" * (i * 7 % 5000)))
if pid:
    _, status = posix.waitpid(pid, 0)
    stub.log(b"after the child, status %d" % status)
"""
FORK_LINES = 20000
LINE = re.compile(r"(\[pid (\d+)\] )?(parent|child) line (\d+) (x*)\Z")


# The sanitizers' allocator (clang 14) takes no lock around fork(): a child
# forked while the standard-error copy thread is inside it waits for ever.
@unittest.skipIf(h.sanitized_build(), "the sanitizers' allocator does not survive fork()")
class ForkedChild(SweepCase):
    BOOT_SOURCE = FORK_BOOT

    def test_both_processes_lines_are_whole_and_only_the_run_ends_the_log(self):
        # A server whose 500 keeps every log: a second sweep (the child's)
        # would offer the pending log again.
        with Box() as box:
            box.put({A_LOG: b"an earlier run's log\r\n"})
            with Server(500) as server:
                self.sweep(box, "fork", timeout=120)
            (data,) = [d for n, d in entries(box.log_dir).items() if n not in (A_LOG, h.STATE_FILE)]
        # One sweep: the earlier log and the run's own, each offered once.
        self.assertEqual(collections.Counter(r.log for r in server.requests),
                         collections.Counter([box.pending[A_LOG], data]))
        lines = h.log_lines(data)
        child, = [int(line.split()[1]) for line in lines if line.startswith("forked ")]
        seen = {"parent": [], "child": []}
        childs_own = []  # the launcher's lines that the child wrote
        for line in lines:
            match = LINE.match(line)
            if " line " in line:
                self.assertTrue(match, line[:200])
            tag = re.match(r"\[pid (\d+)\] ", line)
            if tag:
                self.assertEqual(int(tag[1]), child, line[:80])
            if not match:
                if tag:
                    childs_own.append(line[tag.end():])
                continue
            _, pid, who, number, xs = match.groups()
            self.assertEqual(int(pid) if pid else None, child if who == "child" else None,
                             line[:80])
            self.assertEqual(len(xs), int(number) * 7 % 5000, line[:80])
            seen[who].append(int(number))
        self.assertEqual(childs_own, ["STUB:stub:EvalCode exited normally"])
        self.assertEqual(seen, {"parent": list(range(FORK_LINES)), "child": list(range(FORK_LINES))})
        # The run's exit alone: its lines once, untagged, the last one last.
        closing = [line for line in lines if line.endswith("STUB:stub:Closing log")]
        self.assertEqual(closing, ["STUB:stub:Closing log"])
        self.assertEqual(lines[-1], "STUB:stub:Closing log")
        self.assertEqual(sum(line.endswith("STUB:stub:Cleaning up") for line in lines), 1)
        self.assertIn("after the child, status 0", lines)


# A pool of four forked workers, each of which logs a line for each task.
POOL_BOOT = """\
import multiprocessing
import stub


def square(n):
    stub.log(b"task %d" % n)
    return n * n


with multiprocessing.get_context("fork").Pool(4) as pool:
    total = sum(pool.map(square, range(100), chunksize=1))
stub.log(b"pool done %d" % total)
"""


class ForkPool(SweepCase):
    BOOT_SOURCE = POOL_BOOT

    def test_a_pools_workers_add_no_run_and_no_crash(self):
        if not os.access(c.COLLECTOR, os.X_OK):
            self.skipTest("the build has no collector")
        with Box() as box, c.Workspace() as w:
            collector = collector_on_port_80(w.db)
            try:
                self.sweep(box, "pool", timeout=120)
                summary = collector.api("summary")
                logs = collector.api("logs")["logs"]
                texts = [collector.get(f"/logs/{log['id']}/raw")[2] for log in logs]
            finally:
                self.assertEqual(collector.stop(), 0)
            self.assert_left(box, [], [])
        self.assertEqual((summary["runs"], [log["crashed"] for log in logs]), (1, [False]))
        lines = h.log_lines(texts[0])
        self.assertIn(f"pool done {sum(n * n for n in range(100))}", lines)
        tasks = [re.fullmatch(r"\[pid (\d+)\] task (\d+)", line) for line in lines
                 if "task " in line]
        self.assertTrue(all(tasks), lines)
        self.assertEqual(sorted(int(t[2]) for t in tasks), list(range(100)))
        self.assertLessEqual(len({t[1] for t in tasks}), 4)
        self.assertEqual(lines.count("STUB:stub:Closing log"), 1)
        self.assertEqual(lines[-1], "STUB:stub:Closing log")


class Proxy(SweepCase):
    PROXY = {"http_proxy": "http://127.0.0.1:3128"}

    def test_a_proxy_that_asks_for_credentials_delivers_nothing(self):
        # Through http_proxy every upload goes to the proxy, in absolute
        # form; its 407 is no delivery, so every log stays. With the
        # collector in no_proxy the next exit goes past the proxy and
        # delivers them all.
        with Box() as box:
            box.put({A_LOG: b"first\r\n", B_LOG: b"second\r\n"})
            with Server(407, port=3128) as proxy, Server() as server:
                self.finish(self.start(box, "one", env=self.PROXY))
            self.assertEqual(server.connections, 0)
            self.assertEqual(sorted(box.identify(log) for log in proxy.logs()),
                             [A_LOG, B_LOG, "run one"])
            self.assertEqual({r.target for r in proxy.requests}, {"http://127.0.0.1/log/v5/"})
            self.assert_left(box, [A_LOG, B_LOG], ["one"])

            with Server(407, port=3128) as proxy, Server() as server:
                self.finish(self.start(box, "two", env={**self.PROXY, "no_proxy": "127.0.0.1"}))
            self.assertEqual(proxy.connections, 0)
            self.assert_uploaded(box, server, [A_LOG, B_LOG, "run one", "run two"])
            self.assert_left(box, [], [])


# Loads OpenSSL and makes a TLS context: OpenSSL then has clean-up of its
# own to run at exit, around the launcher's exit work and its uploads.
SSL_BOOT = """\
import ssl
import stub

ssl.create_default_context()
stub.log(b"sweep run ssl")
"""


class AfterOpenSSL(SweepCase):
    BOOT_SOURCE = SSL_BOOT

    def test_the_exit_uploads_and_ends_cleanly_whatever_the_server_does(self):
        # A server that answers, none (the connection is refused), and one
        # that never answers and hangs up after two seconds: each exit ends
        # with code 0 and nothing on standard error, and its sender makes
        # the request, with the log delivered only when answered. The
        # request comes from the sender, which ran none of the application
        # (OpenSSL is not loaded in it) and maps no HTTP client library.
        for answer, delivered in ((200, True), (None, False), (HANG_UP_LATER, False)):
            with self.subTest(answer=answer), Box() as box:
                server = Server(answer, watching=box.data) if answer else None
                with server or contextlib.nullcontext():
                    self.finish(self.start(box, "ssl"), 30)
                _, runs = box.remaining()
                self.assertEqual(runs, [] if delivered else ["run ssl"])
                if not server:
                    continue
                self.assertEqual([box.identify(log) for log in server.logs()], ["run ssl"])
                (maps, _), = server.senders
                self.assertNotIn("libssl.so", maps)
                self.assertNotIn("libcurl", maps)


class AnotherInstance(SweepCase):
    def wait_started(self, runs):
        """Waits until each of `runs`, (file it makes once started, Popen),
        has made its file."""
        deadline = time.monotonic() + 60
        for started, run in runs:
            while not os.path.exists(started):
                self.assertIsNone(run.poll(), "a waiting run ended")
                self.assertLess(time.monotonic(), deadline, "the waiting runs did not start")
                time.sleep(0.02)

    def test_a_live_log_is_neither_read_nor_deleted(self):
        # One run waits with its log open while others exit over the same
        # folder, one uploading, one deleting unread; the live log is swept
        # by its own run's exit.
        with Box() as box:
            started, go = os.path.join(box.root, "started"), os.path.join(box.root, "go")
            live = self.start(box, "live", env={"SWEEP_WAIT": go, "SWEEP_STARTED": started})
            try:
                self.wait_started([(started, live)])
                (name, _), = entries(box.log_dir).items()

                with Server() as server:
                    self.sweep(box, "uploads")
                self.assert_uploaded(box, server, ["run uploads"])
                self.sweep(box, "deletes", upload=0)
                self.assertEqual(list(entries(box.log_dir)), [name])
            finally:
                open(go, "wb").close()
                with Server() as server:
                    self.finish(live)
            self.assert_uploaded(box, server, ["run live"])
            self.assert_left(box, [], [])


    def test_runs_that_exit_together_send_each_log_once(self):
        # Thirty runs wait with their logs open, then exit at once over the
        # same folder of a slow server: each log is sent once, by one sender
        # at a time (never two requests wait at once), and none is left.
        count = 30
        with Box() as box:
            go = os.path.join(box.root, "go")
            runs = []
            with Server(delay=0.1) as server:
                try:
                    for i in range(count):
                        started = os.path.join(box.root, f"started-{i}")
                        runs.append((started, self.start(box, str(i), env={
                            "SWEEP_WAIT": go, "SWEEP_STARTED": started})))
                    self.wait_started(runs)
                finally:
                    open(go, "wb").close()
                    for _, run in runs:
                        self.finish(run)
            self.assert_uploaded(box, server, [f"run {i}" for i in range(count)])
            self.assertEqual(len({name for r in server.requests for name in log_names(r)}), count)
            self.assertEqual(server.most_active, 1)
            self.assert_left(box, [], [])


class Durability(SweepCase):
    """Every exit makes the run's log durable before it leaves it to the
    sender, whether it is then delivered or stays. The product runs on the
    launcher that records each file made durable."""

    LAUNCHER = h.FAULT_LAUNCHER

    def test_every_log_is_made_durable(self):
        # (answer, upload, keep); None: no server, or the flag's default.
        rows = [(200, None, None), (None, None, None), (503, None, None), (200, None, 1),
                (200, 0, None), (200, 0, 1)]
        for answer, upload, keep in rows:
            with self.subTest(answer=answer, upload=upload, keep=keep), Box() as box:
                record = os.path.join(box.root, "flushed")
                env = {"LAUNCHER_TEST_FAULTS": "flushes", "LAUNCHER_TEST_RECORD": record}
                if answer is None:
                    self.finish(self.start(box, "one", upload, keep, env))
                else:
                    with Server(answer) as server:
                        self.finish(self.start(box, "one", upload, keep, env))
                left = sorted(name for name in entries(box.log_dir) if name != h.STATE_FILE)
                stays = answer != 200 or keep is not None
                self.assertEqual(len(left), 1 if stays else 0)
                flushed = []
                if os.path.exists(record):
                    with open(record, encoding="utf-8", errors="surrogateescape") as f:
                        flushed = [line for line in f.read().splitlines() if line.endswith(".log")]
                (path,) = flushed
                self.assertEqual(os.path.dirname(path), box.log_dir)
                self.assertRegex(os.path.basename(path), RUN_LOG_NAME)
                if stays:
                    self.assertEqual(left, [os.path.basename(path)])


class DetachedSender(SweepCase):
    """The exit leaves its delivery to a sender that outlives the product."""

    def test_the_product_ends_while_its_upload_is_held(self):
        # The product, whose standard streams are pipes that the test reads
        # to their end, ends while its log's upload waits for an answer;
        # once answered, the log is delivered once and deleted.
        with Box() as box:
            with Server(held=True) as server:
                self.finish(self.start(box, "one"), sender=False)
                self.assertTrue(server.arrived.wait(60), "no upload came")
                self.assertEqual(box.remaining(), ({}, ["run one"]))
                server.released.set()
                h.wait_sender(box.data)
            self.assert_uploaded(box, server, ["run one"])
            self.assert_left(box, [], [])

    def test_a_sender_killed_mid_upload_leaves_the_log_to_the_next(self):
        with Box() as box:
            with Server(held=True) as server:
                self.finish(self.start(box, "one"), sender=False)
                self.assertTrue(server.arrived.wait(60), "no upload came")
                (pid,) = h.senders(box.data)
                os.kill(pid, signal.SIGKILL)
                h.wait_sender(box.data)
            self.assert_left(box, [], ["one"])
            with Server() as server:
                self.sweep(box, "two")
            self.assert_uploaded(box, server, ["run one", "run two"])
            self.assert_left(box, [], [])


def sealed(fd):
    fcntl.fcntl(fd, fcntl.F_ADD_SEALS, fcntl.F_SEAL_SEAL | fcntl.F_SEAL_SHRINK
                | fcntl.F_SEAL_GROW | fcntl.F_SEAL_WRITE)
    return fd


class SenderRole(SweepCase):
    def test_the_sender_runs_nothing_of_the_application_and_only_a_sealed_block_starts_it(self):
        # A run whose upload is held shows its sender's arguments and
        # environment; the application copies the sealed block that it finds
        # open. The sender marked no run of the application and made no log.
        # Then the product is started by hand with those arguments and that
        # environment and, at the block's number, nothing, a file of the
        # block's bytes, a memory file of its name and bytes that is not
        # sealed, and a sealed one of another name: each time it runs as the
        # product, the application marked, and its own sender delivers its
        # log.
        with Box() as box:
            mark, copy = os.path.join(box.root, "mark"), os.path.join(box.root, "copy")
            with Server(held=True) as server:
                self.finish(self.start(box, "one", env={"SWEEP_MARK": mark, "SWEEP_COPY": copy}),
                            sender=False)
                self.assertTrue(server.arrived.wait(60), "no upload came")
                (pid,) = h.senders(box.data)
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    argv = f.read().split(b"\0")[:-1]
                with open(f"/proc/{pid}/environ", "rb") as f:
                    environ = dict(v.split(b"=", 1) for v in f.read().split(b"\0") if v)
                server.released.set()
                h.wait_sender(box.data)
            self.assert_uploaded(box, server, ["run one"])
            self.assert_left(box, [], [])
            with open(copy, "rb") as f:
                link, block = f.read().split(b"\n", 1)
            name = link.decode()[len("/memfd:"):-len(" (deleted)")]
            flags = os.MFD_CLOEXEC | os.MFD_ALLOW_SEALING

            def memory_file(memfd_name):
                fd = os.memfd_create(memfd_name, flags)
                os.write(fd, block)
                return fd

            def plain_file():
                h.write(os.path.join(box.root, "block"), block)
                return os.open(os.path.join(box.root, "block"), os.O_RDONLY | os.O_CLOEXEC)

            cases = {"nothing": lambda: None, "a file": plain_file,
                     "not sealed": lambda: memory_file(name),
                     "another name": lambda: sealed(memory_file(name + "-other"))}
            for case, make in cases.items():
                with self.subTest(case), Server() as server:
                    fd = make()
                    try:
                        process = subprocess.Popen(
                            argv, env=environ, cwd=box.root, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            pass_fds=() if fd is None else (3,),
                            preexec_fn=None if fd is None else lambda: os.dup2(fd, 3))
                        process.data_home = box.data
                        self.finish(process)
                    finally:
                        if fd is not None:
                            os.close(fd)
                    self.assert_uploaded(box, server, ["run one"])
                    self.assert_left(box, [], [])
            with open(mark, "rb") as f:
                self.assertEqual(f.read(), b"run\n" * (1 + len(cases)))


class SenderFaults(SweepCase):
    LAUNCHER = h.FAULT_LAUNCHER

    def test_a_log_left_while_the_sender_lets_go_is_sent(self):
        # The first run's sender, its round over, waits before it lets the
        # lock go: the second run exits meanwhile, finds the lock taken and
        # starts no sender, leaving its log to the first run's, which looks
        # again once it has let go and sends it.
        with Box() as box:
            gate = os.path.join(box.root, "gate")
            env = {"LAUNCHER_TEST_FAULTS": "sender_last_look", "LAUNCHER_TEST_GATE": gate}
            with Server() as server:
                self.finish(self.start(box, "first", env=env), sender=False)
                deadline = time.monotonic() + 60
                while not os.path.exists(gate + ".waiting"):
                    self.assertLess(time.monotonic(), deadline, "the sender did not finish a round")
                    time.sleep(0.02)
                self.finish(self.start(box, "second", env=env), sender=False)
                self.assertEqual(len(h.senders(box.data)), 1)
                self.assertEqual(box.remaining(), ({}, ["run second"]))
                open(gate, "wb").close()
                h.wait_sender(box.data)
            self.assert_uploaded(box, server, ["run first", "run second"])
            self.assert_left(box, [], [])

    def test_where_no_sender_outlives_the_product_its_exit_sends(self):
        # The sender cannot be started, or the product is the first process
        # of a PID namespace, whose end would end the sender too: the exit
        # sends the log itself, and the product ends once it is answered,
        # no sender ever at work.
        rows = [("no start", {"LAUNCHER_TEST_FAULTS": "sender_start"}, self.exe, []),
                ("PID 1", {}, "unshare", ["--pid", "--fork", self.exe])]
        for name, env, command, args in rows:
            with self.subTest(name), Box() as box:
                with Server(held=True) as server:
                    process = h.start(command, box.data, box.home, box.root,
                                      {"SWEEP_RUN": "one", **env}, args)
                    self.assertTrue(server.arrived.wait(60), "no upload came")
                    self.assertIsNone(process.poll())
                    self.assertEqual(h.senders(box.data), [])
                    server.released.set()
                    self.finish(process)
                self.assert_uploaded(box, server, ["run one"])
                self.assert_left(box, [], [])


if __name__ == "__main__":
    unittest.main()
