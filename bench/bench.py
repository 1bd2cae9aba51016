"""Runs every benchmark and prints one table of ratios.

    bench_netns python3.11 bench.py --build BUILD [--quick]

bench/run.sh is the way to start it: it builds what this needs and runs it
inside bench_netns, in a user and network namespace of its own, so that
the collector may listen on port 80 of a loopback interface that nothing
else shares. Times are wall times; each figure is the median of runs
interleaved with its peer's, with the quartiles as its spread.
"""

import argparse
import contextlib
import json
import multiprocessing
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

BENCH = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(BENCH, "..", "tests", "product"))
import sender_processes  # noqa: E402
PYTHON = sys.executable  # the embedded interpreter's own Python: run.sh sees to it
MIB = 1 << 20

# The product's log directory under the run's XDG_DATA_HOME (bench/product.rc).
LOG_SUBPATH = os.path.join("Morvell", "Kestrune", "logs")
UPLOAD_PATH = "/log/v5/"


class Bench:
    def __init__(self, build, work, quick, launcher, key_file):
        self.build = build
        self.launcher = launcher or os.path.join(build, "launcher", "launcher")
        self.key_file = key_file or os.path.join(build, "cipher_key")
        self.work = work
        self.quick = quick
        self.rows = []
        self.data_home = os.path.join(work, "data")
        self.shm = tempfile.mkdtemp(prefix="launcher-bench-", dir="/dev/shm") \
            if os.path.isdir("/dev/shm") else None
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                    "HOME": os.path.join(work, "home"), "XDG_DATA_HOME": self.data_home,
                    "LANG": "C.UTF-8"}
        os.makedirs(self.env["HOME"])

    def tool(self, *parts):
        return os.path.join(self.build, *parts)

    def runs(self, full, quick):
        return quick if self.quick else full

    # One table row: what was measured, its figure, the peer and its
    # figure, the ratio, and the goal as (text, met) or None.
    def row(self, name, value, peer, peer_value, ratio, goal=None):
        self.rows.append((name, value, peer, peer_value, ratio, goal))


def spawn(args, env, stdout=None):
    """Runs args to its end: (seconds, exit status, resource usage). Standard
    input and error are /dev/null; standard output too unless a path is given."""
    actions = [(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, stdout or os.devnull,
                os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600),
               (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)]
    start = time.perf_counter()
    pid = os.posix_spawn(args[0], args, env, file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    elapsed = time.perf_counter() - start
    return elapsed, os.waitstatus_to_exitcode(status), usage


def check(args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kwargs).stdout


def spread(values, scale=1e3, digits=2):
    """'median [q1–q3]' in ms by default."""
    q1, median, q3 = statistics.quantiles(values, n=4, method="inclusive")
    return f"{median * scale:.{digits}f} [{q1 * scale:.{digits}f}–{q3 * scale:.{digits}f}]"


def median(values):
    return statistics.median(values)


def interleaved(rounds, contenders, before=None):
    """Runs each contender once per round, in an order that rotates from
    round to round; contenders are {name: function returning seconds}.
    `before(name)` runs untimed before each run."""
    names = list(contenders)
    samples = {name: [] for name in names}
    for round_ in range(rounds):
        for k in range(len(names)):
            name = names[(k + round_) % len(names)]
            if before:
                before(name)
            samples[name].append(contenders[name]())
    return samples


def ratio_text(value):
    return f"{value:.3f}×"


def goal_at_most(ratio, limit):
    return (f"≤ {limit:.2f}×", ratio <= limit)


def goal_below(ratio, limit):
    return (f"< {limit:.2f}×", ratio < limit)


def goal_at_least(ratio, limit):
    return (f"≥ {limit:.2f}×", ratio >= limit)


# --- start-up ---------------------------------------------------------------

def stamp(b, boot_script, name, rc=None, launcher=None):
    out = os.path.join(b.work, name)
    app = os.path.join(b.work, "empty-app")
    os.makedirs(app, exist_ok=True)
    check([PYTHON, "-I", b.tool("tools", "launcher-pack"), "--rc", rc or os.path.join(BENCH, "product.rc"),
           "--boot-script", os.path.join(BENCH, boot_script), "--app", app, "--name", name,
           "--out", out, "--launcher", launcher or b.launcher,
           "--key-file", b.key_file])
    return os.path.join(out, name)


def clear_logs(b):
    shutil.rmtree(os.path.join(b.data_home, LOG_SUBPATH), ignore_errors=True)


def logs_left(b):
    log_dir = os.path.join(b.data_home, LOG_SUBPATH)
    return len([n for n in os.listdir(log_dir) if n.endswith(".log")]) if os.path.isdir(log_dir) else 0


def rc_uploading_to(b, host):
    """bench/product.rc with the uploads going to `host` instead."""
    with open(os.path.join(BENCH, "product.rc"), encoding="utf-8") as f:
        text = f.read()
    path = os.path.join(b.work, "product-" + re.sub(r"[^A-Za-z0-9.]", "_", host) + ".rc")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text.replace('"__logging_host", "127.0.0.1"', f'"__logging_host", "{host}"'))
    return path


def senders(b):
    """The pids of the log folder's senders, whose environment is the
    bench's."""
    return sender_processes.senders(b.data_home)


def wait_senders(b, timeout=120):
    deadline = time.monotonic() + timeout
    while senders(b):
        if time.monotonic() > deadline:
            raise RuntimeError(f"the log folder's sender did not finish within {timeout} s")
        time.sleep(0.001)


def end_senders(b):
    """Ends the senders that wait on a server that never answers, so that
    each run starts with none."""
    for pid in senders(b):
        with contextlib.suppress(ProcessLookupError):
            os.kill(pid, signal.SIGKILL)
    wait_senders(b)


class SilentServers:
    """Port 80 of 127.0.0.3, which takes every connection and never answers,
    and of 127.0.0.4, whose queue of connections is kept full, so that a new
    connection's packets are dropped and it is never made."""

    def __enter__(self):
        self.silent = socket.create_server(("127.0.0.3", 80))
        self.held = []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._take, daemon=True)
        self.thread.start()
        self.full = socket.socket()
        self.full.bind(("127.0.0.4", 80))
        self.full.listen(0)
        # The queue takes one connection more than its backlog; the rest of
        # these wait in the handshake, and so does every later one.
        for _ in range(4):
            client = socket.socket()
            client.setblocking(False)
            client.connect_ex(("127.0.0.4", 80))
            self.held.append(client)
        return self

    def _take(self):
        self.silent.settimeout(0.1)
        while not self.stop.is_set():
            with contextlib.suppress(TimeoutError):
                self.held.append(self.silent.accept()[0])

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()
        for s in [self.silent, self.full, *self.held]:
            s.close()


def startup(b):
    product = stamp(b, "boot_pass.py", "startup")
    # Nothing listens on port 80 of 127.0.0.2: that exit's upload is refused
    # at once, and its log stays.
    refused = stamp(b, "boot_pass.py", "startup-refused", rc_uploading_to(b, "127.0.0.2"))
    silent = stamp(b, "boot_pass.py", "startup-silent", rc_uploading_to(b, "127.0.0.3"))
    dropped = stamp(b, "boot_pass.py", "startup-dropped", rc_uploading_to(b, "127.0.0.4"))
    kept = stamp(b, "boot_keep.py", "startup-kept")
    no_upload = stamp(b, "boot_no_upload.py", "startup-no-upload")
    app = os.path.join(b.work, "zipapp")
    os.makedirs(app)
    shutil.copy(os.path.join(BENCH, "boot_pass.py"), os.path.join(app, "__main__.py"))
    pyz = os.path.join(b.work, "app.pyz")
    check([PYTHON, "-m", "zipapp", app, "-o", pyz])

    commands = {"floor": floor_command(),
                "zipapp": [PYTHON, "-I", "-S", pyz],
                "product": [product],
                "refused": [refused],
                "silent": [silent],
                "dropped": [dropped],
                "kept": [kept],
                "no-upload": [no_upload]}
    # The logs that each product's delivery leaves, its sender's included
    # (untimed): its own log, unless delivered. The senders of the servers
    # that never answer are ended instead of waited for.
    left = {"product": 0, "refused": 1, "silent": 1, "dropped": 1, "kept": 1, "no-upload": 0}
    settle = {"silent": end_senders, "dropped": end_senders}

    def before(name):
        end_senders(b)
        clear_logs(b)

    # Each product run finds only its own log at exit, which the collector
    # on 127.0.0.1 answers with 200 (its database on /dev/shm).
    with Collector(b), SilentServers():
        samples = interleaved(b.runs(41, 11),
                              {name: timed(b, command, left.get(name), settle.get(name, wait_senders))
                               for name, command in commands.items()},
                              before=before)
    floor, zipapp, kept = (median(samples[name]) for name in ("floor", "zipapp", "kept"))
    for name, label, goal in (
            ("product", "start-up: product, boot script `pass`, the exit's upload answered 200", 1.05),
            ("refused", "start-up: same, the exit's upload refused (the log stays)", 1.10),
            ("no-upload", "start-up: same, uploads turned off", 1.00)):
        value = median(samples[name])
        b.row(label, spread(samples[name]) + " ms", "`python3.11 -I -S -c pass`",
              spread(samples["floor"]) + " ms", ratio_text(value / floor),
              goal_at_most(value / floor, goal))
        b.row(label, spread(samples[name]) + " ms", "`python3.11 -I -S app.pyz` (zipapp)",
              spread(samples["zipapp"]) + " ms", ratio_text(value / zipapp),
              goal_below(value / zipapp, 1.0))
    # The exit hands the upload to the detached sender: whatever the server
    # does, the product's time is that of an exit that keeps its log.
    for name, label in (("product", "start-up: the exit's upload answered 200"),
                        ("refused", "start-up: nothing listening"),
                        ("silent", "start-up: a server that never answers"),
                        ("dropped", "start-up: packets dropped (the connection is never made)")):
        value = median(samples[name])
        b.row(label, spread(samples[name]) + " ms", "the same, uploads off and the log kept",
              spread(samples["kept"]) + " ms", ratio_text(value / kept),
              goal_at_most(value / kept, 1.02))
    end_senders(b)
    clear_logs(b)
    delivery(b, product)


def delivery(b, product):
    """From the product's start to its log stored, the sender's work
    included, against the exit that sends it in its own process (the fault
    launcher's product whose sender cannot be started)."""
    fault_launcher = b.tool("tests", "support", "fault_launcher")
    if not os.access(fault_launcher, os.X_OK):
        b.row("delivery: from the start to the log stored", "–",
              "(no fault launcher in this build tree: built with the tests)", "–", "–")
        return
    in_process = stamp(b, "boot_pass.py", "startup-in-process", launcher=fault_launcher)
    env = dict(b.env, LAUNCHER_TEST_FAULTS="sender_start")
    log_dir = os.path.join(b.data_home, LOG_SUBPATH)

    def until_stored(command, env):
        def once():
            start = time.perf_counter()
            _, code, _ = spawn(command, env)
            while senders(b) or any(n.endswith(".log") for n in os.listdir(log_dir)):
                time.sleep(0.0002)
            elapsed = time.perf_counter() - start
            if code != 0:
                raise RuntimeError(f"{command} exited with {code}")
            return elapsed
        return once

    with Collector(b):
        samples = interleaved(b.runs(41, 11), {"sender": until_stored([product], b.env),
                                                "in-process": until_stored([in_process], env)},
                              before=lambda name: clear_logs(b))
    ratio = median(samples["sender"]) / median(samples["in-process"])
    b.row("delivery: from the start to the log stored, by the detached sender",
          spread(samples["sender"]) + " ms", "the exit sending it in its own process",
          spread(samples["in-process"]) + " ms", ratio_text(ratio))
    clear_logs(b)


def floor_command():
    return [PYTHON, "-I", "-S", "-c", "pass"]


def timed(b, command, logs_after=None, settle=None):
    """A contender of interleaved(): one run of command, which must succeed
    (and leave `logs_after` logs, when that is given, once `settle(b)`, which
    is not timed, has waited for what the run left to do)."""
    def once():
        elapsed, code, _ = spawn(command, b.env)
        if code != 0:
            raise RuntimeError(f"{command} exited with {code}")
        if settle:
            settle(b)
        if logs_after is not None and logs_left(b) != logs_after:
            raise RuntimeError(f"{command} left {logs_left(b)} logs, not {logs_after}")
        return elapsed
    return once


def startup_memory(b):
    """Peak RSS of the start-up with uploads off, next to the floor's."""
    product = stamp(b, "boot_no_upload.py", "memory-no-upload")

    def peak(command):
        out = os.path.join(b.work, "rss.out")
        spawn([b.tool("bench", "bench_rss"), *command], b.env, stdout=out)
        with open(out) as f:
            result = json.loads(f.read().splitlines()[-1])
        if result["exit_code"] != 0:
            raise RuntimeError(f"{command} exited with {result['exit_code']}")
        return result["maxrss_bytes"]

    samples = interleaved(b.runs(11, 3), {"product": lambda: peak([product]),
                                          "floor": lambda: peak(floor_command())},
                          before=lambda name: clear_logs(b))
    value, floor = median(samples["product"]), median(samples["floor"])
    b.row("start-up: peak RSS, uploads turned off", f"{value / MIB:.1f} MiB",
          "`python3.11 -I -S -c pass`", f"{floor / MIB:.1f} MiB", ratio_text(value / floor))
    clear_logs(b)


def archive(b):
    """A boot script that imports a typical application's modules, from the
    same lib.dll with its entries deflated and stored."""
    packed = stamp(b, "boot_imports.py", "imports")
    folders = {}
    for name, compression in (("deflated", zipfile.ZIP_DEFLATED), ("stored", zipfile.ZIP_STORED)):
        folders[name] = os.path.join(b.work, f"imports-{name}")
        shutil.copytree(os.path.dirname(packed), folders[name])
        with zipfile.ZipFile(os.path.join(os.path.dirname(packed), "lib.dll")) as source, \
                zipfile.ZipFile(os.path.join(folders[name], "lib.dll"), "w") as target:
            entries = source.infolist()
            for info in entries:
                data = source.read(info)
                info.compress_type = compression
                target.writestr(info, data)
    exe = os.path.basename(packed)
    system = [PYTHON, "-I", "-S", os.path.join(BENCH, "boot_imports.py")]
    samples = interleaved(b.runs(41, 5), {**{name: timed(b, [os.path.join(folder, exe)])
                                             for name, folder in folders.items()},
                                          "system": timed(b, system)},
                          before=lambda name: clear_logs(b))
    for name, folder in folders.items():
        size = os.path.getsize(os.path.join(folder, "lib.dll"))
        b.row(f"start-up importing a typical application's modules (`boot_imports.py`), lib.dll "
              f"{name} ({len(entries)} entries, {size / MIB:.1f} MiB)",
              spread(samples[name]) + " ms",
              "`python3.11 -I -S boot_imports.py` (the system's standard library)",
              spread(samples["system"]) + " ms",
              ratio_text(median(samples[name]) / median(samples["system"])))
    clear_logs(b)


def launchers(b):
    """The start-up with uploads off from the build's launcher and from
    --also-launcher (a PIE build, say), interleaved with the floor."""
    if not b.also_launcher:
        return
    this = stamp(b, "boot_no_upload.py", "this-no-upload")
    other = stamp(b, "boot_no_upload.py", "other-no-upload", launcher=b.also_launcher)
    samples = interleaved(b.runs(61, 5), {"this": timed(b, [this]), "other": timed(b, [other]),
                                          "floor": timed(b, floor_command())},
                          before=lambda name: clear_logs(b))
    floor = median(samples["floor"])
    for name, label in (("this", "this build's launcher"), ("other", f"`{b.also_launcher}`")):
        b.row(f"start-up, uploads turned off: {label}", spread(samples[name]) + " ms",
              "`python3.11 -I -S -c pass`", spread(samples["floor"]) + " ms",
              ratio_text(median(samples[name]) / floor))
    clear_logs(b)


# --- frame ------------------------------------------------------------------

def frame(b):
    lines = check([b.tool("bench", "bench_frame"), b.work]).splitlines()
    for result in map(json.loads, lines):
        size = result["size"]
        label = f"frame: {size // MIB} MiB run log"
        frame_s, lzo_s, memcpy_s = (result[k]["median"] for k in ("frame_s", "lzo_s", "memcpy_s"))

        def throughput(summary):
            # Seconds per call to MB/s; the quartiles swap places.
            return (f"{size / summary['median'] / 1e6:.0f} [{size / summary['q3'] / 1e6:.0f}–"
                    f"{size / summary['q1'] / 1e6:.0f}] MB/s")

        b.row(label + ", throughput", throughput(result["frame_s"]), "bare `lzo1x_1_compress` loop",
              throughput(result["lzo_s"]), ratio_text(lzo_s / frame_s),
              goal_at_least(lzo_s / frame_s, 0.97))
        b.row(label + ", throughput", throughput(result["frame_s"]), "`memcpy`",
              throughput(result["memcpy_s"]), ratio_text(memcpy_s / frame_s))
        lzop = subprocess.run(["lzop", "-1", "-c", result["text"]], check=True,
                              capture_output=True).stdout
        b.row(label + ", output size", f"{result['frame_bytes']:,} B", "`lzop -1`",
              f"{len(lzop):,} B", ratio_text(result["frame_bytes"] / len(lzop)))
        os.remove(result["text"])


# --- log writer -------------------------------------------------------------

def log_writer(b):
    result = json.loads(check([b.tool("bench", "bench_log_writer"), b.work]))
    line, raw = result["log_line_s"], result["raw_write_s"]

    def per_line(summary):
        return (f"{summary['median'] * 1e6:.3f} [{summary['q1'] * 1e6:.3f}–"
                f"{summary['q3'] * 1e6:.3f}] µs")

    ratio = line["median"] / raw["median"]
    b.row(f"log writer: one `log_line` ({result['bytes_per_line'] - 2} B)", per_line(line),
          "three raw `write(2)`", per_line(raw), ratio_text(ratio), goal_at_most(ratio, 1.05))
    os.remove(os.path.join(b.work, "log-writer.log"))


# --- capture ----------------------------------------------------------------

def capture(b):
    product = stamp(b, "boot_capture.py", "capture")
    timing = os.path.join(b.work, "capture-seconds")
    contenders = {(target, ending): None for ending in ("return", "raise")
                  for target in ("stderr", "null")}
    writes = {key: [] for key in contenders}

    def run(key):
        def once():
            elapsed, code, _ = spawn([product, timing, *key], b.env)
            # A boot script that raised ends the launcher with exit code 1.
            if code != (1 if key[1] == "raise" else 0):
                raise RuntimeError(f"the capture product {key} exited with {code}")
            with open(timing) as f:
                writes[key].append(float(f.read()))
            return elapsed
        return once

    whole = interleaved(b.runs(15, 5), {key: run(key) for key in contenders},
                        before=lambda key: clear_logs(b))
    ratio = median(writes["stderr", "return"]) / median(writes["null", "return"])
    b.row("capture: 10 MB to standard error, the writes", spread(writes["stderr", "return"]) + " ms",
          "the same writes to /dev/null", spread(writes["null", "return"]) + " ms",
          ratio_text(ratio))
    ratio = median(whole["stderr", "raise"]) / median(whole["null", "raise"])
    b.row("capture: the same, whole run ending in an error (the exit copies the capture into the log)",
          spread(whole["stderr", "raise"]) + " ms", "the same run writing to /dev/null",
          spread(whole["null", "raise"]) + " ms", ratio_text(ratio))
    clear_logs(b)


# --- sweep ------------------------------------------------------------------

class Collector:
    """The collector on port 80 of the private loopback, with a database of
    its own for each run. The database is kept in memory-backed /dev/shm
    where there is one: the store flushes every log to disk, and the disk's
    time (the same for both contenders) would otherwise be most of each
    request and most of its noise."""

    def __init__(self, b, max_log_size=None, db_dir=None, port=80, db=None):
        """`db`: a database to serve as it is, kept after; else a new one in
        `db_dir` for each start, removed after."""
        self.b = b
        self.max_log_size = max_log_size
        self.count = 0
        self.process = None
        self.db_dir = db_dir or b.shm or b.work
        self.port = port
        self.given_db = db

    def __enter__(self):
        self.count += 1
        db = self.given_db or os.path.join(self.db_dir, f"collector-{self.count}.db")
        self.stderr = os.path.join(self.b.work, f"collector-{self.port}.stderr")
        args = [self.b.tool("collector", "collector"), "--listen", f"127.0.0.1:{self.port}",
                "--path", UPLOAD_PATH, "--db", db]
        if self.max_log_size:
            args += ["--max-log-size", str(self.max_log_size)]
        self.db = db
        with open(self.stderr, "w") as err:
            self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, stderr=err,
                                            env=self.b.env)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            with open(self.stderr) as f:
                if "listening on" in f.read():
                    return self
            if self.process.poll() is not None:
                break
            time.sleep(0.01)
        with open(self.stderr) as f:
            raise RuntimeError(f"the collector did not start: {f.read().strip()}")

    def __exit__(self, *exc):
        end_server(self.process, signal.SIGTERM)
        if self.given_db:
            return
        for suffix in ("", "-wal", "-shm", "-journal"):
            if os.path.exists(self.db + suffix):
                os.remove(self.db + suffix)


def end_server(process, sig):
    """Asks a server to stop with `sig`, and kills it if it has not within 20 s."""
    process.send_signal(sig)
    try:
        process.wait(timeout=20)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def link_logs(source, log_dir):
    """The prepared logs into the product's log directory, as hard links:
    the sweep deletes what it delivered, the prepared copy stays."""
    shutil.rmtree(log_dir, ignore_errors=True)
    os.makedirs(log_dir)
    for name in os.listdir(source):
        os.link(os.path.join(source, name), os.path.join(log_dir, name))


def curl_config(frames_dir, path):
    """One transfer per frame, each on a connection of its own, with the
    launcher's request headers."""
    with open(path, "w") as f:
        for i, name in enumerate(sorted(os.listdir(frames_dir))):
            # "next" separates one transfer's options from the next one's.
            f.write(("next\n" if i else "") + f'url = "http://127.0.0.1{UPLOAD_PATH}"\n'
                    f'data-binary = "@{os.path.join(frames_dir, name)}"\n'
                    'header = "Content-Type: application/octet-stream"\n'
                    f'header = "X-Log-Name: {name.removesuffix(".frame")}"\n'
                    'header = "Expect:"\n'
                    'header = "Connection: close"\n'
                    'user-agent = "agent"\n'
                    'output = "/dev/null"\n'
                    'write-out = "%{http_code} %{num_connects}\\n"\n')


def no_collector(b, what):
    """True, and a row of `what` that says why it is empty, when the build
    tree has no collector (configured with BUILD_COLLECTOR=OFF)."""
    if os.access(b.tool("collector", "collector"), os.X_OK):
        return False
    b.row(what, "–", "(no collector in this build tree)", "–", "–")
    return True


def swept(b, host, source, collector):
    """The seconds that sweep_logs() in its own process takes to deliver the
    logs of `source` to `host` (as __logging_host gives it)."""
    log_dir = os.path.join(b.data_home, LOG_SUBPATH)
    link_logs(source, log_dir)
    with collector:
        out = os.path.join(b.work, "sweep.out")
        elapsed, code, _ = spawn([b.tool("bench", "bench_sweep"), "sweep", log_dir, host,
                                  UPLOAD_PATH], b.env, stdout=out)
        with open(out) as f:
            result = json.load(f)
    if code != 0 or result["left"] != 0:
        raise RuntimeError(f"the sweep of {source} did not deliver it all: {result}")
    return elapsed


def sent_by_sender(b, product, source, collector):
    """The seconds from the start of `product`, whose exit finds the logs of
    `source` pending, until its detached sender has delivered them all and
    its own log with them."""
    link_logs(source, os.path.join(b.data_home, LOG_SUBPATH))
    with collector:
        start = time.perf_counter()
        _, code, _ = spawn([product], b.env)
        wait_senders(b)
        elapsed = time.perf_counter() - start
    if code != 0 or logs_left(b) != 0:
        raise RuntimeError(f"the sender did not deliver {source}: "
                           f"exit code {code}, {logs_left(b)} left")
    return elapsed


def sweep(b):
    if no_collector(b, "sweep"):
        return
    sweeper = b.tool("bench", "bench_sweep")
    product = stamp(b, "boot_pass.py", "sweep-product")
    log_dir = os.path.join(b.data_home, LOG_SUBPATH)
    curl = shutil.which("curl", path=b.env["PATH"])
    for count, rounds in ((100, b.runs(21, 3)), (1000, b.runs(9, 2))):
        source = os.path.join(b.work, f"logs-{count}")
        frames = os.path.join(b.work, f"frames-{count}")
        os.makedirs(source)
        os.makedirs(frames)
        check([sweeper, "make-logs", source, str(count), str(64 << 10)])
        check([sweeper, "frames", source, frames])
        config = os.path.join(b.work, f"curl-{count}.conf")
        curl_config(frames, config)
        answers = os.path.join(b.work, "curl.out")
        collector = Collector(b)

        def run_curl():
            with collector:
                elapsed, code, _ = spawn([curl, "--silent", "--config", config], b.env,
                                         stdout=answers)
            with open(answers) as f:
                replies = [line.split() for line in f if line.strip()]
            connects = sum(int(n) for _, n in replies)
            if code != 0 or len(replies) != count or connects != count or any(
                    not status.startswith("2") for status, _ in replies):
                raise RuntimeError(f"curl did not deliver {count} frames on {count} connections "
                                   f"(exit code {code}, {len(replies)} answers, {connects} "
                                   f"connections, first answers {replies[:3]})")
            return elapsed

        contenders = {"sweep": lambda: swept(b, "127.0.0.1", source, collector),
                      "sender": lambda: sent_by_sender(b, product, source, collector)}
        if curl:
            contenders["curl"] = run_curl
        samples = interleaved(rounds, contenders)
        for name, label in (("sweep", f"sweep: {count:,} pending 64 KiB logs"),
                            ("sender", f"sweep: {count:,} pending 64 KiB logs by a product's "
                                       f"detached sender (and the product's own log), from the "
                                       f"product's start")):
            value = spread(samples[name], 1e3, 1) + " ms"
            if curl:
                ratio = median(samples[name]) / median(samples["curl"])
                b.row(label, value, "`curl`, the same frames, one connection each",
                      spread(samples["curl"], 1e3, 1) + " ms", ratio_text(ratio),
                      goal_at_most(ratio, 1.0 if name == "sweep" else 1.05))
            else:
                b.row(label, value, "`curl` (not installed)", "–", "–")
        shutil.rmtree(source)
        shutil.rmtree(frames)
    shutil.rmtree(log_dir, ignore_errors=True)

    # Peak memory: the largest resident set of a sweep process over one log
    # of 100 MiB, against twice the log's size (the log and its frame).
    size = 100 * MIB
    source = os.path.join(b.work, "logs-large")
    os.makedirs(source)
    check([sweeper, "make-logs", source, "1", str(size)])
    peaks, results = [], []

    def peak_rss():
        out = os.path.join(b.work, "sweep.out")
        spawn([b.tool("bench", "bench_rss"), sweeper, "sweep", log_dir, "127.0.0.1", UPLOAD_PATH],
              b.env, stdout=out)
        with open(out) as f:
            sweep_result, rss = (json.loads(line) for line in f)
        return sweep_result, rss["maxrss_bytes"]

    with Collector(b, max_log_size=2 * size):
        for _ in range(b.runs(3, 1)):
            link_logs(source, log_dir)
            result, peak = peak_rss()
            results.append(result)
            peaks.append(peak)
        # The same program with nothing to sweep: what the process holds anyway.
        shutil.rmtree(log_dir)
        os.makedirs(log_dir)
        _, base = peak_rss()
    if any(r["left"] != 0 for r in results):
        raise RuntimeError(f"the sweep of the 100 MiB log did not deliver it: {results}")
    peak = max(peaks)
    ratio = peak / (2 * size)
    b.row(f"sweep: peak RSS over one 100 MiB log (process base {base / MIB:.1f} MiB)",
          f"{peak / MIB:.1f} MiB", "2 × the log's size", f"{2 * size / MIB:.0f} MiB",
          ratio_text(ratio), goal_at_most(ratio, 1.1))
    shutil.rmtree(source)
    shutil.rmtree(log_dir, ignore_errors=True)


# --- store ------------------------------------------------------------------

def store(b):
    """The collector's store and crash finder on the upload that broke them
    (a stderr marker, then 64 MiB of line feeds)."""
    if no_collector(b, "collector: store"):
        return
    count = b.runs(100, 10)
    lines = check([b.tool("bench", "bench_store"), b.work, str(count)]).splitlines()
    results = {result["what"]: result for result in map(json.loads, lines)}

    def ms(summary):
        return (f"{summary['median'] * 1e3:.2f} [{summary['q1'] * 1e3:.2f}–"
                f"{summary['q3'] * 1e3:.2f}] ms")

    crash = results["crash_finder"]
    ratio = crash["feeds_s"]["median"] / crash["sha256_s"]["median"]
    b.row("collector: crash finder, 64 MiB of line feeds after the stderr marker",
          ms(crash["feeds_s"]), "SHA-256 of the same log", ms(crash["sha256_s"]),
          ratio_text(ratio), goal_at_most(ratio, 1.0))
    ratio = crash["feeds_s"]["median"] / crash["lines_s"]["median"]
    b.row("collector: crash finder, the same", ms(crash["feeds_s"]),
          "64 MiB of 80-byte lines", ms(crash["lines_s"]), ratio_text(ratio))

    kept = results["store"]
    ratio = kept["database"] / kept["sent"]
    b.row(f"collector: database after {kept['logs']} such logs "
          f"(each {kept['upload_s'] * 1e3:.0f} ms to take in)", f"{kept['database'] / MIB:.1f} MiB", "the frames sent",
          f"{kept['sent'] / MIB:.1f} MiB", ratio_text(ratio), goal_at_most(ratio, 1.5))

    dashboard = results["dashboard"]
    ratio = dashboard["many_s"]["median"] / dashboard["one_s"]["median"]
    b.row("collector: dashboard queries on that store", ms(dashboard["many_s"]),
          "the same on a store of one log", ms(dashboard["one_s"]), ratio_text(ratio),
          goal_at_most(ratio, 2.0))


# --- the collector's ingest and pages ----------------------------------------

NGINX = "/usr/sbin/nginx"
NGINX_PORT = 8080
# The body is asked for by a mirror subrequest (answered 204 inside), which
# reads it whole into one buffer in memory first; the file handler then
# refuses the POST and that refusal is turned into the 200.
NGINX_CONF = """user {user};
worker_processes auto;
pid {root}/nginx.pid;
events {{ worker_connections 4096; }}
http {{
  access_log off;
  client_body_temp_path {root}/body;
  proxy_temp_path {root}/proxy;
  fastcgi_temp_path {root}/fastcgi;
  uwsgi_temp_path {root}/uwsgi;
  scgi_temp_path {root}/scgi;
  server {{
    listen 127.0.0.1:{port} backlog=4096;
    root {root}/html;
    location = {path} {{
      client_max_body_size 1m;
      client_body_buffer_size 1m;
      client_body_in_single_buffer on;
      mirror /read;
      mirror_request_body on;
      error_page 404 405 =200 /stored;
    }}
    location = /read {{ internal; return 204; }}
    location = /stored {{ internal; return 200 "stored\\n"; }}
  }}
}}
"""


class Nginx:
    """Debian's nginx-light (its default of one worker process per core),
    started by the benchmark in its user and network namespace, as that
    namespace's one user (the user who runs the benchmark), on
    127.0.0.1:8080, answering 200 to each upload once it has read the whole
    body into memory."""

    def __init__(self, b):
        self.b = b

    def __enter__(self):
        self.root = tempfile.mkdtemp(prefix="bench-nginx-")
        os.chmod(self.root, 0o777)
        conf = os.path.join(self.root, "nginx.conf")
        with open(conf, "w") as f:
            # The namespace's one user: its workers stay the benchmark's.
            f.write(NGINX_CONF.format(root=self.root, port=NGINX_PORT, path=UPLOAD_PATH,
                                      user="root root"))
        self.process = subprocess.Popen(
            [NGINX, "-p", self.root, "-c", conf, "-e", "stderr", "-g", "daemon off;"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", NGINX_PORT), timeout=1).close()
                return self
            except OSError:
                if self.process.poll() is not None:
                    break
                time.sleep(0.02)
        raise RuntimeError("nginx did not start")

    def __exit__(self, *exc):
        end_server(self.process, signal.SIGQUIT)
        shutil.rmtree(self.root, ignore_errors=True)


def ingest(b):
    """Uploads a second at 64 clients (bench_ingest: one connection per
    upload, every text new in the run, frames made before the clock starts):
    the collector on /dev/shm and on ext4 (synchronous = FULL, as always)
    against nginx for 1.6 KB frames; for 200 KB frames against a bare SQLite
    insert of the same frames, 64 to a transaction, and nginx."""
    if no_collector(b, "collector: ingest"):
        return
    if not os.access(NGINX, os.X_OK):
        b.row("collector: ingest", "–", "(no nginx: scripts/install-dependencies.sh)", "–", "–")
        return
    tool = b.tool("bench", "bench_ingest")
    ext4 = tempfile.mkdtemp(prefix="bench-ingest-", dir="/var/tmp")
    rounds = b.runs(5, 2)
    small, large = 1600, 200 * 1000
    runs = iter(range(10**9))

    def http(port, uploads, size):
        tag = f"run{next(runs)}"
        return json.loads(check([tool, "http", str(port), UPLOAD_PATH, "64", str(uploads),
                                 str(size), tag]))["per_second"]

    def collector(db_dir, uploads, size):
        def once():
            with Collector(b, db_dir=db_dir):
                return http(80, uploads, size)
        return once

    def bare_sqlite():
        db = os.path.join(b.shm or b.work, "bare.db")
        try:
            return json.loads(check([tool, "sqlite", db, "2000", str(large),
                                     f"run{next(runs)}"]))["per_second"]
        finally:
            for suffix in ("", "-wal", "-shm"):
                if os.path.exists(db + suffix):
                    os.remove(db + suffix)

    try:
        with Nginx(b):
            samples = interleaved(rounds, {
                "shm small": collector(b.shm or b.work, 6000, small),
                "ext4 small": collector(ext4, 4000, small),
                "nginx small": lambda: http(NGINX_PORT, 40000, small),
                "shm large": collector(b.shm or b.work, 2000, large),
                "sqlite large": bare_sqlite,
                "nginx large": lambda: http(NGINX_PORT, 3000, large),
            })
    finally:
        shutil.rmtree(ext4, ignore_errors=True)

    def per_second(name):
        return f"{median(samples[name]):.0f}/s [{min(samples[name]):.0f}–{max(samples[name]):.0f}]"

    def versus(name, what, peer, peer_name, goal):
        ratio = median(samples[name]) / median(samples[peer])
        b.row(what, per_second(name), peer_name, per_second(peer), ratio_text(ratio),
              goal and goal_at_least(ratio, goal))

    versus("shm small", "collector: 1.6 KB frames, 64 clients, SQLite on /dev/shm",
           "nginx small", "nginx-light, the same uploads", 0.30)
    versus("ext4 small", "collector: 1.6 KB frames, 64 clients, SQLite on ext4 "
           "(synchronous = FULL)", "nginx small", "nginx-light, the same uploads", 0.15)
    versus("shm large", "collector: 200 KB frames, 64 clients, SQLite on /dev/shm",
           "sqlite large", "a bare SQLite insert of the same frames, 64 to a transaction", 0.5)
    versus("shm large", "collector: 200 KB frames, 64 clients, SQLite on /dev/shm",
           "nginx large", "nginx-light, the same uploads", None)


def pages(b):
    """/logs, /logs?q=RARE (in 10 logs) and /logs?q=COMMON (in every second
    one) on a store of 10^6 logs against one of 10^3, both filled by
    bench_pages (each log taken in as an upload is, its excerpt in the
    full-text index)."""
    import http.client
    if no_collector(b, "collector: pages"):
        return
    large = b.runs(10**6, 10**4)
    stores = {}
    for count in (1000, large):
        db = os.path.join(b.shm or b.work, f"pages-{count}.db")
        started = time.perf_counter()
        check([b.tool("bench", "bench_pages"), db, str(count), "zebrafinch", "common"])
        print(f"bench: {count} logs filled in {time.perf_counter() - started:.0f} s",
              file=sys.stderr, flush=True)
        stores[count] = db
    paths = {"/logs": "/logs", "/logs?q=RARE": "/logs?q=zebrafinch",
             "/logs?q=COMMON": "/logs?q=common"}
    ports = {1000: 8081, large: 8082}

    def get(port, path):
        def once():
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
            began = time.perf_counter()
            connection.request("GET", path)
            answer = connection.getresponse()
            answer.read()
            elapsed = time.perf_counter() - began
            connection.close()
            if answer.status != 200:
                raise RuntimeError(f"{path} answered {answer.status}")
            return elapsed
        return once

    try:
        with Collector(b, port=ports[1000], db=stores[1000]), \
                Collector(b, port=ports[large], db=stores[large]):
            contenders = {(count, name): get(ports[count], path)
                          for count in ports for name, path in paths.items()}
            samples = interleaved(b.runs(41, 11), contenders)
    finally:
        for db in stores.values():
            for suffix in ("", "-wal", "-shm"):
                if os.path.exists(db + suffix):
                    os.remove(db + suffix)
    for name in paths:
        ratio = median(samples[(large, name)]) / median(samples[(1000, name)])
        b.row(f"collector: {name} at {large:,} stored logs", spread(samples[(large, name)]) + " ms",
              "the same at 1,000", spread(samples[(1000, name)]) + " ms", ratio_text(ratio),
              goal_at_most(ratio, 2.0))


# --- the collector under attack ---------------------------------------------

def lzo_frame(text):
    """The upload frame of `text`, made as the launcher makes it."""
    import ctypes
    import struct
    lzo = ctypes.CDLL("liblzo2.so.2")
    out = ctypes.create_string_buffer(len(text) + len(text) // 16 + 67)
    length = ctypes.c_size_t(0)
    work = ctypes.create_string_buffer(16384 * ctypes.sizeof(ctypes.c_void_p))
    if lzo.lzo1x_1_compress(text, ctypes.c_size_t(len(text)), out, ctypes.byref(length), work):
        raise RuntimeError("lzo1x_1_compress failed")
    return b"\xf0" + struct.pack(">I", len(text)) + out.raw[:length.value]


def collector_attack(b):
    """Good uploads to the collector (one client on 127.0.0.1, one small log
    per connection, each its own text) while each attack of the hostile
    tests runs at full size (tests/collector/collector_attacks.py), against
    the same uploads alone: uploads a second, and the slowest upload."""
    import http.client
    if no_collector(b, "collector under attack"):
        return
    sys.path.insert(0, os.path.join(os.path.dirname(BENCH), "tests", "collector"))
    import collector_attacks as attacks
    host, port = "127.0.0.1", 80
    seconds = b.runs(3.0, 1.0)
    frames = iter(lzo_frame(b"META:stub:version = 1.0\r\nrun %d\r\n" % n) for n in range(10**9))
    bomb = lzo_frame(b"\0" * (256 << 20))  # the hard limit's log, 225 times its frame
    largest_body = 5 + (256 << 20) + (256 << 20) // 16 + 67  # --max-body at the defaults
    big_log = b"META:stub:version = 1.0\r\n" + b"0123456789abcdef" * ((64 << 20) // 16 - 64)

    def good_uploads():
        done, slowest, start = 0, 0.0, time.perf_counter()
        while time.perf_counter() - start < seconds:
            began = time.perf_counter()
            connection = http.client.HTTPConnection(host, port, timeout=30)
            connection.request("POST", UPLOAD_PATH, next(frames),
                               {"Content-Type": "application/octet-stream"})
            if connection.getresponse().status != 200:
                raise RuntimeError("a good upload was not stored")
            connection.close()
            slowest = max(slowest, time.perf_counter() - began)
            done += 1
        return done / (time.perf_counter() - start), slowest

    def store_big_log():
        connection = http.client.HTTPConnection(host, port, timeout=60)
        connection.request("POST", UPLOAD_PATH, lzo_frame(big_log))
        if connection.getresponse().status != 200:
            raise RuntimeError("the 64 MiB log was not stored")
        connection.close()

    # name: (the attack, seconds it is given before the good client starts,
    # what the collector is given first)
    rows = {
        "200 slow clients (127.0.0.2–9, a byte of a head a second)":
            (lambda: attacks.Trickling(host, port, [f"127.0.0.{n}" for n in range(2, 10)], 25),
             1.5, None),
        "LZO bombs (frames of 1.19 MB that expand to 256 MiB) from one address, 32 connections":
            (lambda: attacks.Uploads(host, port, ["127.0.1.2"], 32, bomb), 1.0, None),
        "the same from 16 addresses of 16 networks, 2 connections each":
            (lambda: attacks.Uploads(host, port,
                                     attacks.addresses([f"127.0.{n}" for n in range(1, 17)], 1),
                                     32, bomb), 1.0, None),
        "five body holders of one address (the largest body each: its bulk, then a byte every "
        "2 s; refilled when cut)":
            (lambda: attacks.BodyHolders(host, port, "127.0.1.2", 5, largest_body, 256 << 20),
             3.0, None),
        "249 addresses in 7 networks × 40 connections trickling a byte of a head every 2 s":
            (lambda: attacks.Trickling(host, port,
                                       attacks.addresses([f"127.0.{n}" for n in range(7)],
                                                         36)[:249], 40, interval=2.0),
             3.0, None),
        "four slow readers of a 64 MiB log as kept (0.5 MB/s each)":
            (lambda: attacks.SlowReaders(host, port, "127.0.1.2", 4, "/logs/1/raw", 512 << 10),
             1.0, store_big_log),
    }

    def quiet():
        with Collector(b):
            return good_uploads()

    def attacked(attack, warm_up, setup):
        def run():
            with Collector(b):
                if setup:
                    setup()
                with attack():
                    time.sleep(warm_up)
                    return good_uploads()
        return run

    contenders = {"quiet": quiet}
    contenders.update({name: attacked(*row) for name, row in rows.items()})
    samples = interleaved(b.runs(5, 2), contenders)
    alone = samples["quiet"]
    alone_rates, alone_slowest = [rate for rate, _ in alone], [slow for _, slow in alone]
    for name in rows:
        rates, slowest = [rate for rate, _ in samples[name]], [slow for _, slow in samples[name]]
        b.row(f"collector: good uploads per second, {name}", spread(rates, 1, 0),
              "the same uploads, no other client", spread(alone_rates, 1, 0),
              ratio_text(median(rates) / median(alone_rates)))
        b.row(f"collector: the slowest good upload of a run (ms), {name}", spread(slowest, 1e3, 0),
              "the same uploads, no other client", spread(alone_slowest, 1e3, 0),
              ratio_text(median(slowest) / median(alone_slowest)),
              (f"≤ 2 s in every run ({max(slowest):.2f} s)", max(slowest) <= 2.0))


# --- real applications --------------------------------------------------------

# Applications on Debian's packages (bench/apps/), each packed with one
# command: launcher-pack finds the main module on the --path folder and
# follows its imports into the system's dist-packages.
APPLICATIONS = {"npsolve": ([], []), "rstconv": (["--collect", "docutils"], ["document.rst"])}


def pack_application(b, name, out):
    options, _ = APPLICATIONS[name]
    shutil.rmtree(out, ignore_errors=True)
    check([PYTHON, "-I", b.tool("tools", "launcher-pack"), "--product", "Kestrune",
           "--company", "Morvell", "--version", "1.2.0.5", "--logging-host", "127.0.0.1",
           "--main", name, "--path", os.path.join(BENCH, "apps"), *options, "--name", name,
           "--out", out, "--launcher", b.launcher, "--key-file", b.key_file])
    return os.path.join(out, name)


def applications(b):
    """The time to pack the numpy application, and the start-up (a whole
    run) of the numpy and docutils applications packed, against python3.11
    running the same program from the system's packages."""
    out = os.path.join(b.work, "pack-npsolve")
    times = []
    for _ in range(b.runs(5, 2)):
        start = time.perf_counter()
        pack_application(b, "npsolve", out)
        times.append(time.perf_counter() - start)
    b.row("launcher-pack: packing the numpy application (`bench/apps/npsolve.py`)",
          spread(times, scale=1, digits=2) + " s", "–", "–", "–")
    apps = os.path.join(BENCH, "apps")
    for name, what in (("npsolve", "numpy solving a system"),
                       ("rstconv", "docutils converting a document")):
        exe = pack_application(b, name, os.path.join(b.work, f"app-{name}"))
        arguments = [os.path.join(apps, a) for a in APPLICATIONS[name][1]]
        program = f"import sys; sys.path.insert(0, {apps!r}); import {name}; {name}.main()"
        samples = interleaved(b.runs(21, 3), {
            "product": timed(b, [exe, *arguments]),
            "python": timed(b, [PYTHON, "-I", "-c", program, *arguments])},
            before=lambda contender: clear_logs(b))
        b.row(f"start-up and run of the packed application: {what} (`bench/apps/{name}.py`)",
              spread(samples["product"]) + " ms", "`python3.11 -I` running the same program",
              spread(samples["python"]) + " ms",
              ratio_text(median(samples["product"]) / median(samples["python"])))
    clear_logs(b)


# --- https ------------------------------------------------------------------

TLS_PORT = 8443


class RelayProcess:
    """A server of the test suite's run in a process of its own, so that its
    threads never hold the interpreter's lock that the timing waits for."""

    def __init__(self, server):
        self.server = server

    def __enter__(self):
        self.ready, self.stop = multiprocessing.Event(), multiprocessing.Event()
        self.process = multiprocessing.Process(target=self._serve, daemon=True)
        self.process.start()
        if not self.ready.wait(30):
            raise RuntimeError("the TLS relay did not start")
        return self

    def _serve(self):
        with self.server:
            self.ready.set()
            self.stop.wait()

    def __exit__(self, *exc):
        self.stop.set()
        self.process.join(30)


def secure(b):
    """The secure channel's cost: a product's start-up with an https
    destination, its upload answered through a TLS relay in front of the
    collector (the test suite's, with a certificate of a test authority that
    SSL_CERT_FILE names), against the one that keeps its log; and 1,000
    pending logs over HTTPS against over plain HTTP, by the sweep in its own
    process and by a product's detached sender, one connection each."""
    if no_collector(b, "secure"):
        return
    sys.path.insert(0, os.path.join(BENCH, "..", "tests", "collector"))
    import tls_fixtures
    os.makedirs(os.path.join(b.work, "pki"))
    pki = tls_fixtures.Pki(os.path.join(b.work, "pki"))
    certificate = pki.certificate("collector", "IP:127.0.0.1")
    b.env["SSL_CERT_FILE"] = pki.ca
    host = f"https://127.0.0.1:{TLS_PORT}"
    secure_product = stamp(b, "boot_pass.py", "secure", rc_uploading_to(b, host))
    plain_product = stamp(b, "boot_pass.py", "secure-plain")
    kept = stamp(b, "boot_keep.py", "secure-kept")
    with RelayProcess(tls_fixtures.TlsRelay([("127.0.0.1", TLS_PORT)], certificate)):
        with Collector(b):
            samples = interleaved(b.runs(41, 11),
                                  {"https": timed(b, [secure_product], 0, wait_senders),
                                   "http": timed(b, [plain_product], 0, wait_senders),
                                   "kept": timed(b, [kept], 1, wait_senders)},
                                  before=lambda name: clear_logs(b))
        for name, label in (("https", "an https destination"),
                            ("http", "a plain HTTP destination (the same run, for reference)")):
            value = median(samples[name]) / median(samples["kept"])
            b.row(f"start-up: product with {label}, the exit's upload answered 200 (by its "
                  "sender)", spread(samples[name]) + " ms", "the same, uploads off and the log kept",
                  spread(samples["kept"]) + " ms", ratio_text(value), goal_at_most(value, 1.02))
        count = 1000
        source = os.path.join(b.work, "secure-logs")
        os.makedirs(source)
        check([b.tool("bench", "bench_sweep"), "make-logs", source, str(count), str(64 << 10)])
        collector = Collector(b)
        samples = interleaved(b.runs(9, 2), {
            "sweep-https": lambda: swept(b, host, source, collector),
            "sweep-http": lambda: swept(b, "127.0.0.1", source, collector),
            "sender-https": lambda: sent_by_sender(b, secure_product, source, collector),
            "sender-http": lambda: sent_by_sender(b, plain_product, source, collector)})
    for name, label in (("sweep", f"sweep: {count:,} pending 64 KiB logs over HTTPS"),
                        ("sender", f"sender: {count:,} pending 64 KiB logs over HTTPS, from the "
                                   f"product's start")):
        https, http = samples[name + "-https"], samples[name + "-http"]
        b.row(label, spread(https, 1e3, 1) + " ms", "the same over plain HTTP",
              spread(http, 1e3, 1) + " ms", ratio_text(median(https) / median(http)))
    shutil.rmtree(source)
    clear_logs(b)
    del b.env["SSL_CERT_FILE"]


# --- imports from lib.dll ---------------------------------------------------

TRIVIAL_MAIN = """\
import stub


def main():
    stub.set_upload_logs(0)
"""
HEAVY_PARTS = 50


def write_modules(folder, count):
    """`count` small modules of an application's own in `folder`."""
    os.makedirs(folder, exist_ok=True)
    for i in range(count):
        with open(os.path.join(folder, f"module_{i:04}.py"), "w", encoding="utf-8") as f:
            f.write(f"VALUE = {i}\n\n\ndef value():\n    return VALUE\n")


def heavy_parts(folder):
    """heavyparts: a package of HEAVY_PARTS modules, each a dataclass and a
    few functions, and a run() that uses them all."""
    package = os.path.join(folder, "heavyparts")
    os.makedirs(package, exist_ok=True)
    names = [f"part_{i:02}" for i in range(HEAVY_PARTS)]
    with open(os.path.join(package, "__init__.py"), "w", encoding="utf-8") as f:
        f.write("".join(f"from . import {name}\n" for name in names))
        f.write("\n\ndef run(count):\n    return sum(m.work(count) for m in ("
                + ", ".join(names) + "))\n")
    for i, name in enumerate(names):
        with open(os.path.join(package, name + ".py"), "w", encoding="utf-8") as f:
            f.write(f"""import dataclasses


@dataclasses.dataclass
class Record{i}:
    name: str
    size: int = {i}

    def scaled(self, factor):
        return self.size * factor


def records(count):
    return [Record{i}(f"r{{n}}", n) for n in range(count)]


def work(count):
    return sum(r.scaled(2) for r in records(count)) + {i}
""")


def pack_main(b, name, main, app, *extra):
    """A product of the standard boot script calling `main`.main(), packed
    from the application folder `app`."""
    out = os.path.join(b.work, name)
    shutil.rmtree(out, ignore_errors=True)
    check([PYTHON, "-I", b.tool("tools", "launcher-pack"), "--product", "Kestrune",
           "--company", "Morvell", "--version", "1.2.0.5", "--logging-host", "127.0.0.1",
           "--main", main, "--app", app, *extra, "--name", name, "--out", out,
           "--launcher", b.launcher, "--key-file", b.key_file])
    return os.path.join(out, name)


def imports(b):
    """What lib.dll costs a product's start: the trivial --main product
    against the boot script `pass` (uploads off in both), the same with
    1,000 modules of its own in lib.dll against 10, and an import-heavy
    application against the same code run from .pyc files on disk; then the
    start-up's peak RSS against the floor's."""
    apps = {}
    for count in (10, 1000):
        apps[count] = os.path.join(b.work, f"trivial-{count}")
        write_modules(apps[count], count)
        with open(os.path.join(apps[count], "trivial.py"), "w", encoding="utf-8") as f:
            f.write(TRIVIAL_MAIN)
    empty = os.path.join(b.work, "trivial-0")
    os.makedirs(empty, exist_ok=True)
    with open(os.path.join(empty, "trivial.py"), "w", encoding="utf-8") as f:
        f.write(TRIVIAL_MAIN)
    heavy = os.path.join(b.work, "heavy-app")
    os.makedirs(heavy)
    shutil.copy(os.path.join(BENCH, "apps", "heavy.py"), heavy)
    heavy_parts(heavy)
    products = {"pass": stamp(b, "boot_no_upload.py", "imports-pass"),
                "main": pack_main(b, "trivial-main", "trivial", empty),
                "main-10": pack_main(b, "trivial-main-10", "trivial", apps[10]),
                "main-1000": pack_main(b, "trivial-main-1000", "trivial", apps[1000]),
                "heavy": pack_main(b, "heavy", "heavy", heavy)}
    # The peer reads the application's bytecode from its __pycache__, made
    # here, and the standard library's from the system's.
    from_disk = [PYTHON, "-I", "-S", "-c",
                 f"import sys; sys.path.insert(0, {heavy!r}); import heavy; heavy.main()"]
    check([PYTHON, "-I", "-m", "compileall", "-q", heavy])
    commands = {name: [exe] for name, exe in products.items()}
    commands.update({"floor": floor_command(), "disk": from_disk})
    samples = interleaved(b.runs(41, 5), {name: timed(b, command, 0)
                                          for name, command in commands.items()},
                          before=lambda name: clear_logs(b))
    entries = {name: len(zipfile.ZipFile(os.path.join(os.path.dirname(exe), "lib.dll")).namelist())
               for name, exe in products.items()}
    for name, label, peer, peer_label, goal in (
            ("main", "start-up: trivial `--main` product (`def main()`), uploads off", "pass",
             "the boot script `pass` product, uploads off", 1.02),
            ("main", "start-up: trivial `--main` product (`def main()`), uploads off", "floor",
             "`python3.11 -I -S -c pass`", None),
            ("pass", "start-up: boot script `pass` product, uploads off", "floor",
             "`python3.11 -I -S -c pass`", 1.00),
            ("main-1000", f"start-up: the same with 1,000 modules of its own in lib.dll "
             f"({entries['main-1000']} entries)", "main-10",
             f"the same with 10 ({entries['main-10']} entries)", 1.02),
            ("heavy", f"start-up and run: an import-heavy application ({HEAVY_PARTS} modules of "
             "its own, `bench/apps/heavy.py`)", "disk",
             "`python3.11 -I -S`, the same code from .pyc files on disk", 1.00)):
        ratio = median(samples[name]) / median(samples[peer])
        b.row(label, spread(samples[name]) + " ms", peer_label, spread(samples[peer]) + " ms",
              ratio_text(ratio), goal and goal_at_most(ratio, goal))
    clear_logs(b)


BENCHMARKS = ["startup", "startup_memory", "imports", "archive", "launchers", "frame", "log_writer",
              "capture", "sweep", "secure", "store", "ingest", "pages", "collector_attack",
              "applications"]


# --- the table --------------------------------------------------------------

def table(rows):
    lines = ["| Benchmark | Launcher | Peer | Peer's figure | Ratio | Goal |",
             "|---|---|---|---|---|---|"]
    for name, value, peer, peer_value, ratio, goal in rows:
        goal_text = "–" if goal is None else f"{goal[0]} {'met' if goal[1] else '**missed**'}"
        lines.append(f"| {name} | {value} | {peer} | {peer_value} | {ratio} | {goal_text} |")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="the build tree")
    parser.add_argument("--quick", action="store_true", help="fewer runs: a check, not a figure")
    parser.add_argument("--only", action="append",
                        choices=BENCHMARKS,
                        help="run only these benchmarks (repeatable)")
    parser.add_argument("--markdown", help="also write the table to this file")
    parser.add_argument("--launcher", help="stamp the products from this generic launcher "
                        "(a patched build's, say) instead of the build tree's")
    parser.add_argument("--key-file", help="the cipher key that --launcher was built with "
                        "(default: the build tree's)")
    parser.add_argument("--also-launcher", metavar="ELF",
                        help="time a product stamped from this generic launcher too, built with "
                        "the same key (a PIE build, say), beside this build's (the launchers row)")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="launcher-bench-")
    bench = Bench(os.path.abspath(args.build), work, args.quick,
                  args.launcher and os.path.abspath(args.launcher),
                  args.key_file and os.path.abspath(args.key_file))
    bench.also_launcher = args.also_launcher and os.path.abspath(args.also_launcher)
    os.chdir(work)
    try:
        for name in BENCHMARKS:
            if args.only and name not in args.only:
                continue
            print(f"bench: {name} ...", file=sys.stderr, flush=True)
            globals()[name](bench)
    finally:
        os.chdir("/")
        shutil.rmtree(work, ignore_errors=True)
        if bench.shm:
            shutil.rmtree(bench.shm, ignore_errors=True)
    text = table(bench.rows)
    print(text)
    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write(text + "\n")


if __name__ == "__main__":
    main()
