"""The real collector as a process, and frames made as the launcher makes
them (LZO1X-1 from the system's liblzo2), for the whole-process tests."""

import concurrent.futures
import copy
import ctypes
import ctypes.util
import http.client
import json
import os
import re
import shutil
import signal
import socket
import ssl
import struct
import subprocess
import tempfile
import threading
import time

BUILD = os.environ["LAUNCHER_BUILD"]
COLLECTOR = os.path.join(BUILD, "collector", "collector")

_lzo = ctypes.CDLL(ctypes.util.find_library("lzo2") or "liblzo2.so.2")
_lzo.lzo1x_1_compress.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p,
                                  ctypes.POINTER(ctypes.c_size_t), ctypes.c_void_p]
# LZO1X_1_MEM_COMPRESS: 16384 dictionary entries of one pointer each.
_WORK_SIZE = 16384 * ctypes.sizeof(ctypes.c_void_p)


def frame(text, declared=None):
    """The upload frame of `text` (bytes): 0xF0, the size big-endian (or
    `declared`), then the LZO1X-1 stream."""
    out = ctypes.create_string_buffer(len(text) + len(text) // 16 + 67)
    length = ctypes.c_size_t(0)
    work = ctypes.create_string_buffer(_WORK_SIZE)
    if _lzo.lzo1x_1_compress(text, len(text), out, ctypes.byref(length), work) != 0:
        raise AssertionError("lzo1x_1_compress failed")
    size = len(text) if declared is None else declared
    return b"\xf0" + struct.pack(">I", size) + out.raw[:length.value]


def run_log(version="1.2.0.5", product="Kestrune", body=b"", stderr=None, closed=True,
            context=()):
    """A run log as the launcher writes one: the header (with the machine's
    `context` lines, "key = value"), a line of the application, when
    `stderr` is given the copied standard error, and the exit's closing lines
    unless the run was killed (`closed` false)."""
    lines = [f"META:stub:version = {version}", f"META:stub:product = {product}",
             "META:stub:major_version = 6", "META:stub:minor_version = 1",
             "META:stub:product_type = 1", "META:stub:suite_mask = 256",
             "META:stub:bitness = 64", *("META:stub:" + line for line in context),
             "STUB:stub:Setting working directory to: /opt/k"]
    text = "".join(line + "\r\n" for line in lines).encode() + body
    if stderr is not None:
        text += b"STUB:stub:Contents of python stderr:\r\n" + stderr
    if closed:
        text += b"STUB:stub:Finalizing\r\nSTUB:stub:Closing log\r\n"
    return text


def fatal_report(function="crash", symbol="__strlen_avx2", ended=True):
    """A fatal signal's report as the launcher writes it: the signal line,
    the crashing thread's and another thread's Python stacks, the native
    frames, the kept standard error, and the end line unless it was cut."""
    text = ("STUB:stub:Fatal signal SIGSEGV (11), code 1 (SEGV_MAPERR), "
            "address 0x0000000000000000\r\nSTUB:stub:Python stacks:\r\n"
            "Current thread 0x00007f3a1c2b9740 (most recent call first):\r\n"
            '  File "/usr/lib/python3.11/ctypes/__init__.py", line 519 in string_at\r\n'
            f'  File "/opt/k/lib.dll/app/crash.py", line 5 in {function}\r\n\r\n'
            "Thread 0x00007f3a1b2a8640 (most recent call first):\r\n"
            '  File "/opt/k/lib.dll/app/poll.py", line 9 in wait\r\n'
            "STUB:stub:Native stack:\r\n"
            f"  #0 libc.so.6+0x15d9bd {symbol}+0x1d\r\n  #1 kestrune+0x2041c0\r\n"
            "STUB:stub:Contents of python stderr:\r\nabout to crash\r\n")
    return (text + ("STUB:stub:End of fatal signal report\r\n" if ended else "")).encode()


def error_report(exception, marker="thread worker"):
    """A non-fatal error's report as the launcher brackets it."""
    return (f"STUB:stub:Non-fatal error in {marker}\r\nException in thread worker:\r\n"
            'Traceback (most recent call last):\r\n  File "/opt/k/lib.dll/app/work.py", line 4, '
            f"in work\r\n{exception}\r\nSTUB:stub:End of non-fatal error\r\n").encode()


def traceback(exception, function="inner", path="/home/u/app.py"):
    return (f'Traceback (most recent call last):\r\n  File "{path}", line 3, in main\r\n'
            f'    {function}()\r\n  File "{path}", line 9, in {function}\r\n'
            f"    raise thing\r\n{exception}\r\n").encode()


class Collector:
    """The collector started on a database; by default on a free loopback
    port, which it reports in its first line."""

    def __init__(self, db, *args, listen="127.0.0.1:0", preexec_fn=None, wrapper=(), env=None,
                 ca=None):
        """`ca`: the certificate file that a TLS listener's certificate is
        verified against."""
        self.lines = []
        self.ca, self.tls = ca, None
        if ca is not None:
            self.tls = ssl.create_default_context(cafile=ca)
            self.tls.check_hostname = False
        self.process = subprocess.Popen(
            [*wrapper, COLLECTOR, "--listen", listen, "--db", db, *args],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            text=True, preexec_fn=preexec_fn, env={**os.environ, **(env or {})})
        # Warnings may come before the line that gives the address; a web
        # view of its own (--view-listen) is given in the next line.
        self.view_port = None
        while True:
            line = self.process.stderr.readline()
            self.lines.append(line)
            match = re.search(r"listening on https?://(.*):(\d+)/", line)
            if match or not line:
                break
        if match and "only uploads" in line:
            view = re.search(r"listening on https?://.*:(\d+)/ \(the web view",
                             self.process.stderr.readline())
            self.view_port = int(view.group(1)) if view else None
        if not match:
            self.process.kill()
            self.process.wait(10)
            self.process.stderr.close()
            raise AssertionError(f"the collector did not start: {''.join(self.lines)}")
        self.host, self.port = match.group(1).strip("[]"), int(match.group(2))
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.process.stderr:
            self.lines.append(line)

    def stop(self, sig=signal.SIGTERM):
        if self.process.poll() is None:
            self.process.send_signal(sig)
        try:
            code = self.process.wait(20)
        except subprocess.TimeoutExpired:
            # Not left running for the tests after this one.
            self.process.kill()
            self.process.wait(10)
            raise
        finally:
            self._reader.join(5)
            self.process.stderr.close()
        return code

    def peak_kib(self):
        """The process's peak resident set so far, in KiB."""
        with open(f"/proc/{self.process.pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        raise AssertionError("no VmHWM")

    def connection(self, timeout=30, port=None):
        if self.tls is not None:
            return http.client.HTTPSConnection(self.host, port or self.port, timeout=timeout,
                                               context=self.tls)
        return http.client.HTTPConnection(self.host, port or self.port, timeout=timeout)

    def view(self):
        """The collector as reached at its web view's own listener."""
        view = copy.copy(self)
        view.port = self.view_port
        return view

    def socket(self, timeout=15):
        """A connection of raw bytes, over TLS when the collector serves it."""
        s = socket.create_connection((self.host, self.port), timeout=timeout)
        return self.tls.wrap_socket(s) if self.tls is not None else s

    def post(self, body, path="/log/v5/", name=None, headers=None):
        """Uploads `body`; `name` is the run's log name, sent as the
        launcher sends it (X-Log-Name), with any further `headers`."""
        connection = self.connection()
        headers = {"Content-Type": "application/octet-stream", **(headers or {})}
        if name is not None:
            headers["X-Log-Name"] = name
        try:
            connection.request("POST", path, body, headers)
            response = connection.getresponse()
            return response.status, response.read().decode("utf-8", "replace")
        finally:
            connection.close()

    def get(self, path, headers=None):
        connection = self.connection()
        try:
            connection.request("GET", path, headers=headers or {})
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            connection.close()

    def api(self, path):
        status, _, body = self.get("/api/" + path)
        if status != 200:
            raise AssertionError(f"/api/{path} answered {status}: {body!r}")
        return json.loads(body)

    def wait_for_line(self, pattern, timeout=10):
        return self.wait_for_lines(pattern, 1, timeout)[0]

    def wait_for_lines(self, pattern, count, timeout=10):
        """The lines matching `pattern`, once there are at least `count`. A
        line the collector has written may not have been read from its pipe
        yet."""
        deadline = time.monotonic() + timeout
        while True:
            found = [line for line in list(self.lines) if re.search(pattern, line)]
            if len(found) >= count:
                return found
            if time.monotonic() >= deadline:
                break
            time.sleep(0.05)
        raise AssertionError(f"{len(found)} of {count} lines matching {pattern!r} in "
                             f"{''.join(self.lines)}")


def exchange(collector, data, half_close=False, timeout=15):
    """Sends raw bytes on one connection and returns (everything answered,
    seconds until the first byte of the answer)."""
    with collector.socket(timeout) as s:
        s.sendall(data)
        if half_close:
            s.shutdown(socket.SHUT_WR)
        start, first, answer = time.monotonic(), None, b""
        while True:
            chunk = s.recv(65536)
            if first is None:
                first = time.monotonic() - start
            if not chunk:
                return answer, first
            answer += chunk


def request_head(length, path="/log/v5/", headers=b""):
    return (f"POST {path} HTTP/1.1\r\nHost: logs\r\nContent-Type: application/octet-stream\r\n"
            f"Content-Length: {length}\r\n").encode() + headers + b"\r\n"


def marks(answer):
    """(status, X-Log-Stored, X-Log-Refused) of an answer as received; None
    for a header that it does not give."""
    lines = answer.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers.setdefault(name.strip().lower(), value.strip())
    return int(lines[0].split(" ")[1]), headers.get("x-log-stored"), headers.get("x-log-refused")


class TestCA:
    """A certificate authority of the test's own, made with openssl in
    `root`, and the server certificates it issues for this host."""

    def __init__(self, root):
        self.root = root
        self.certificate = os.path.join(root, "ca.pem")
        self._key = os.path.join(root, "ca.key")
        self._openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                      "-nodes", "-keyout", self._key, "-out", self.certificate, "-days", "2",
                      "-subj", "/CN=Collector test CA")

    def _openssl(self, *args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=self.root)

    def issue(self, name):
        """A new key and a certificate for 127.0.0.1, ::1 and localhost: the
        paths (certificate, key)."""
        base = os.path.join(self.root, name)
        with open(base + ".ext", "w") as f:
            f.write("subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost\n")
        self._openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                      "-keyout", base + ".key", "-out", base + ".csr", "-subj", "/CN=" + name)
        self._openssl("x509", "-req", "-in", base + ".csr", "-CA", self.certificate, "-CAkey",
                      self._key, "-CAcreateserial", "-out", base + ".pem", "-days", "2",
                      "-extfile", base + ".ext")
        return base + ".pem", base + ".key"


class Workspace:
    """A temporary folder for one case, with the database path in it."""

    def __enter__(self):
        self.root = tempfile.mkdtemp(prefix="collector-")
        self.db = os.path.join(self.root, "logs.db")
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.root, ignore_errors=True)


# What a client meets when the collector goes away: a connection refused or
# reset, or an answer cut short (its head read, not all of its body).
CUT = (OSError, http.client.HTTPException)


def burst_log(round_, n):
    """A log of its own for client `n` of a burst's round; every fifth one
    crashed."""
    stderr = traceback(f"ValueError: round {round_} client {n}") if n % 5 == 0 else None
    return run_log(body=b"round %d client %d\r\n" % (round_, n), stderr=stderr)


def burst_name(round_, n):
    """The log's file name, which the launcher sends with it: its run's time."""
    return f"2026-12-{10 + round_:02d}_07.{n // 60:02d}.{n % 60:02d}.000000.log"


def stored_id(answer):
    return int(re.search(r"log (\d+)", answer).group(1))


def upload_until_stored(collector, body, name, tries=20):
    """As a launcher does across its exits: sends until the log is stored
    (200); a connection refused or cut, or a 503, means another try."""
    for _ in range(tries):
        try:
            status, answer = collector.post(body, name=name)
        except CUT:
            continue
        if status == 200:
            return answer
    raise AssertionError("the upload was never answered 200")


def kill_during_bursts(test, db, rounds, clients=32, logs=120):
    """Rounds of a burst of uploads from `clients` at once, the collector on
    `db` killed with SIGKILL once a number of them (other each round) are
    answered 200. After each kill another collector on the same store has
    every log answered 200, whole, and nothing of any other log; the logs
    whose uploads were cut are sent again and counted once each."""
    sent = {}  # every log of every round: its text, by its name
    for round_ in range(rounds):
        collector = Collector(db)
        texts = {burst_name(round_, n): burst_log(round_, n) for n in range(logs)}
        kill_at = 10 + round_ * 70 // max(1, rounds - 1)
        answered, cut = {}, []
        lock = threading.Lock()

        def send(name):
            try:
                status, answer = collector.post(frame(texts[name]), name=name)
            except CUT:
                status, answer = None, ""
            with lock:
                if status == 200:
                    answered[name] = stored_id(answer)
                    if len(answered) == kill_at:
                        collector.process.kill()
                else:
                    cut.append(name)

        try:
            with concurrent.futures.ThreadPoolExecutor(clients) as pool:
                list(pool.map(send, texts))
        finally:
            test.assertEqual(collector.stop(), -signal.SIGKILL)
        test.assertGreaterEqual(len(answered), kill_at)
        test.assertTrue(cut, "the collector was killed after the last upload")
        sent.update(texts)

        collector = Collector(db)
        try:
            for name, log_id in answered.items():
                test.assertEqual(collector.api(f"logs/{log_id}")["text"], texts[name].decode())
            # Nothing but whole logs: each listed run is one that was sent,
            # with its text as sent, and the counters agree with the list.
            listed = collector.api("logs?limit=1000")["logs"]
            for row in listed:
                test.assertEqual(collector.api(f"logs/{row['id']}")["text"],
                                 sent[row["name"]].decode())
            summary = collector.api("summary")
            test.assertEqual(summary["runs"], len(listed))
            test.assertEqual(summary["crashed"], sum(row["crashed"] for row in listed))
            for name in cut:
                upload_until_stored(collector, frame(texts[name]), name)
            summary = collector.api("summary")
            test.assertEqual(summary["runs"], len(sent))
            test.assertEqual(collector.api("logs?limit=1")["total"], len(sent))
            # A log stored just before the kill, its answer lost, is counted
            # as one run that was uploaded twice.
            test.assertLessEqual(summary["uploads"], len(sent) + len(cut) * (round_ + 1))
        finally:
            test.assertEqual(collector.stop(), 0)


POSTGRES_SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support",
                               "postgres-server.sh")


class PostgresServer:
    """A PostgreSQL server of the test's own (tests/support/postgres-server.sh),
    reached through a Unix socket only. Stopped and removed on close, or when
    this process dies: the script then sees the end of its input."""

    def __init__(self, *settings):
        # A session of its own, so that Ctrl-C ends the test first and the
        # server after it, in order.
        self.process = subprocess.Popen(
            ["bash", POSTGRES_SERVER, *settings], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            text=True, start_new_session=True)
        self.uri = self._answer()
        if not self.uri.startswith("postgresql://"):
            self.close()
            raise AssertionError("the PostgreSQL server did not start")

    def _answer(self, timeout=120):
        lines = []
        reader = threading.Thread(target=lambda: lines.append(self.process.stdout.readline()),
                                  daemon=True)
        reader.start()
        reader.join(timeout)
        return lines[0].strip() if lines else ""

    def _command(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        return self._answer()

    def create_database(self, name):
        """A new database `name` (lower-case letters, digits, _): its URI."""
        uri = self._command("database " + name)
        if not uri.startswith("postgresql://"):
            raise AssertionError(f"cannot create the database {name}")
        return uri

    def stop(self):
        return self._command("stop") == "stopped"

    def start(self):
        return self._command("start") == "started"

    def query(self, uri, sql, timeout=60):
        """The rows of `sql`, each a tuple of texts, through psql."""
        out = subprocess.run(["psql", "-X", "-At", "-F", "\t", "-v", "ON_ERROR_STOP=1", uri,
                              "-c", sql], capture_output=True, text=True, timeout=timeout,
                             check=True)
        return [tuple(line.split("\t")) for line in out.stdout.splitlines()]

    def close(self):
        if self.process.stdin:
            self.process.stdin.close()
        self.process.wait(60)
        self.process.stdout.close()
