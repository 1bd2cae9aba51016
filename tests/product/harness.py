"""Whole-process runs of stamped products.

A product is stamped from the text of a resource script and either a boot
script's source (packed by launcher-pack, as the build packs products) or the
plain bytes of a SCRIPT resource, which are enciphered here with the build's
key and stamped with the resource compiler and objcopy directly: launcher-pack
refuses what such cases need (a boot script that is not a compiled source, or
none at all). Each product is stamped once a test run, however many cases and
processes ask for it, and every case gets a copy of its own (stamp_cache).

Each run has its own application-data folder (XDG_DATA_HOME), its own HOME,
no desktop session (message boxes are then only their "Error: " lines on
standard error) and a time zone far from UTC, so that a log named from local
time shows.

Importing this module moves the test process, and so every product that it
starts, into a private network namespace of its own in which only the
loopback interface is up: the products' log uploads at exit go to port 80
of 127.0.0.1 there, where nothing listens unless a test starts a server, and
never to whatever the machine itself runs."""

import collections
import ctypes
import fcntl
import functools
import glob
import hashlib
import http
import importlib.machinery
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

import reslib
import stamp_cache
from sender_processes import senders  # noqa: F401 (the tests call h.senders)

CLONE_NEWUSER = 0x10000000
CLONE_NEWNET = 0x40000000
SIOCGIFFLAGS, SIOCSIFFLAGS = 0x8913, 0x8914
IFF_UP = 0x1


_lzo = ctypes.CDLL("liblzo2.so.2")
_lzo.lzo1x_decompress_safe.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p,
                                       ctypes.POINTER(ctypes.c_size_t), ctypes.c_void_p]
_lzo.lzo1x_decompress_safe.restype = ctypes.c_int


def unframe(frame):
    """The log that an upload frame carries: the marker 0xF0, the length
    big-endian, then an LZO1X stream that restores exactly that many bytes
    and ends where the frame ends. Raises ValueError otherwise."""
    if len(frame) < 5 or frame[0] != 0xF0:
        raise ValueError(f"not an upload frame: {frame[:16].hex()}")
    n = int.from_bytes(frame[1:5], "big")
    out = ctypes.create_string_buffer(max(n, 1))
    out_length = ctypes.c_size_t(n)
    result = _lzo.lzo1x_decompress_safe(frame[5:], len(frame) - 5, out,
                                        ctypes.byref(out_length), None)
    # 0 only when the whole stream was used and fitted: a stream that makes
    # more than n bytes overruns, one that ends early leaves input over.
    if result != 0 or out_length.value != n:
        raise ValueError(f"the LZO1X stream gives {out_length.value} of {n} bytes, result {result}")
    return out.raw[:n]


def http_answer(status, headers=b"", body=b""):
    """An HTTP answer of that status, with the header lines `headers` (each
    ending in CR LF) and `body`, on a connection that then closes."""
    return (b"HTTP/1.1 %d %s\r\n%sContent-Length: %d\r\nConnection: close\r\n\r\n%s"
            % (status, http.HTTPStatus(status).phrase.encode(), headers, len(body), body))


# The statuses by which the collector refuses an upload for good.
FINAL_REFUSALS = (400, 411, 413)


def collector_answer(status, frame, headers=b""):
    """The answer that the collector gives to an upload of `frame` with that
    status, as the launcher reads it: a 200 names the SHA-256 of the frame
    (X-Log-Stored) and says what it stored, a final refusal says so
    (X-Log-Refused), any other status is plain; with the header lines
    `headers` besides (a Retry-After, say)."""
    if status == 200:
        digest = hashlib.sha256(frame).hexdigest().encode()
        return http_answer(200, b"X-Log-Stored: sha256=%s\r\n" % digest + headers,
                           b"stored as log 1\n")
    if status in FINAL_REFUSALS:
        return http_answer(status, b"X-Log-Refused: bad-frame\r\n" + headers,
                           b"malformed frame\n")
    return http_answer(status, headers)


class LoopbackServer:
    """A server on 127.0.0.1:80 (or another `port`) of the private network,
    used as a context manager: each connection is served by `_serve(conn,
    index)` on a thread of its own, `index` counting the connections from 0
    (`connections` is how many came). Leaving the context stops accepting and
    waits for the connections' threads."""

    def __init__(self, port=80):
        self.port = port
        self.connections = 0
        self._threads = []
        self._stopping = threading.Event()

    def __enter__(self):
        self._socket = socket.create_server(("127.0.0.1", self.port), backlog=128)
        self._socket.settimeout(0.1)
        self._accepting = threading.Thread(target=self._accept, daemon=True)
        self._accepting.start()
        return self

    def __exit__(self, *exc):
        self._stopping.set()
        self._accepting.join()
        self._socket.close()
        for thread in self._threads:
            thread.join(10)

    def _accept(self):
        while not self._stopping.is_set():
            try:
                conn, _ = self._socket.accept()
            except TimeoutError:
                continue
            index, self.connections = self.connections, self.connections + 1
            thread = threading.Thread(target=self._serve, args=(conn, index), daemon=True)
            self._threads.append(thread)
            thread.start()

    def _serve(self, conn, index):
        raise NotImplementedError


def _write_proc(name, text):
    with open(f"/proc/self/{name}", "w", encoding="ascii") as f:
        f.write(text)


def _enter_private_network():
    """Moves this process into a new network namespace whose only interface,
    lo, is up. Root needs only the network namespace; anyone else makes a
    user namespace with it, in which the user keeps its own uid and gid, so
    that the products see the same user, password entry and file owners as
    outside. Raises when any step fails: the tests never fall back to the
    machine's network."""
    # A user namespace can only be made by a process of one thread, and a
    # thread's network namespace is inherited only by threads made after it.
    threads = os.listdir("/proc/self/task")
    if len(threads) != 1:
        raise RuntimeError(f"harness must be imported before any thread starts ({len(threads)} run)")
    uid, gid = os.geteuid(), os.getegid()
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNET if uid == 0 else CLONE_NEWUSER | CLONE_NEWNET) != 0:
        error = ctypes.get_errno()
        raise OSError(error, f"cannot make a private network namespace: {os.strerror(error)}")
    if uid != 0:
        _write_proc("uid_map", f"{uid} {uid} 1\n")
        _write_proc("setgroups", "deny")
        _write_proc("gid_map", f"{gid} {gid} 1\n")
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH22x", b"lo", 0)
        flags, = struct.unpack_from("H", fcntl.ioctl(s, SIOCGIFFLAGS, request), 16)
        fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sH22x", b"lo", flags | IFF_UP))
        flags, = struct.unpack_from("H", fcntl.ioctl(s, SIOCGIFFLAGS, request), 16)
    interfaces = [name for _, name in socket.if_nameindex()]
    if interfaces != ["lo"] or not flags & IFF_UP:
        raise RuntimeError(f"the private network is not lo alone and up: {interfaces}, flags {flags:#x}")


_enter_private_network()

BUILD = os.environ["LAUNCHER_BUILD"]
PACK = os.path.join(BUILD, "tools", "launcher-pack")
PACK_PACKAGE = os.path.join(BUILD, "tools", "launcher_pack")
# What launcher-pack reads besides its arguments: its standard boot script,
# the key file and the resource folder, by default those of the build.
STANDARD_BOOT = os.path.join(BUILD, "tools", "standard_boot.py")
KEY_FILE = os.path.join(BUILD, "cipher_key")
RESOURCE_DIR = os.path.join(BUILD, "resources")
LAUNCHER = os.path.join(BUILD, "launcher", "launcher")
# The launcher that replaces the seam entries named in LAUNCHER_TEST_FAULTS.
FAULT_LAUNCHER = os.path.join(BUILD, "tests", "support", "fault_launcher")
KEY = reslib.read_key(KEY_FILE)
# The products stamped in this run, for every test process: the folder that
# the fixture stamped_products of tests/CMakeLists.txt empties as a run
# starts and removes when it ends.
STAMPED = stamp_cache.StampCache(os.path.join(BUILD, "tests", "stamped-products"))
# The byte-code magic number and four zero bytes, before the marshalled code.
BOOT_HEADER_SIZE = 8

COMPANY, PRODUCT, FILE_VERSION = "Morvell", "Kestrune", "1.2.0.5"
LOG_SUBPATH = os.path.join(COMPANY, PRODUCT, "logs")


def run_log_name(seconds_ago=24 * 3600, millisecond=1):
    """The name that a run gives its log, of a run opened `seconds_ago`
    seconds before now: recent, as a pending log must be to stay in the
    queue (a sweep prunes the logs of runs more than 30 days old)."""
    opened = time.gmtime(time.time() - seconds_ago)
    return time.strftime("%Y-%m-%d_%H.%M.%S", opened) + f".{millisecond:06}.log"


# The log folder's delivery state beside the logs: the back-off after a
# failure, and the count of logs dropped unsent; and why the last delivery
# failed, until the next run tells it.
STATE_FILE = "delivery.state"
REASON_FILE = "delivery.reason"


def delivery_state(log_dir):
    """{field: number} of the log folder's delivery state; {} without one."""
    path = os.path.join(log_dir, STATE_FILE)
    if not os.path.exists(path):
        return {}
    with open(path, encoding="ascii") as f:
        return {name: int(value) for name, value in (line.split() for line in f)}


def wait_out(log_dir):
    """Moves the log folder's next attempt into the past, as if its back-off
    had been waited out."""
    path = os.path.join(log_dir, STATE_FILE)
    with open(path, "rb") as f:
        state = f.read()
    write(path, re.sub(rb"\Anext-attempt \d+\n", b"next-attempt 0\n", state))


# UTC+14 (a POSIX rule: it needs no time-zone database).
TIME_ZONE = "XST-14"

# The six strings the launcher reads. In the private network nothing
# listens on port 80 of the loopback address unless a test starts a server,
# so a log upload at exit fails at once and every log stays where the run
# left it.
STRINGS = {
    "FileVersion": FILE_VERSION,
    "__product": PRODUCT,
    "__company": COMPANY,
    "__logging_host": "127.0.0.1",
    "__logging_url": "/log/v5/",
    "__main_script": "kestrune.outer_application",
}

Run = collections.namedtuple("Run", "returncode stdout stderr boxes log_dir logs")

# The files by which the log folder's sender is one at a time: its lock and
# the mark that an exit leaves for it. Neither is a log.
SENDER_FILES = ("sender.lock", "sender.wake")
# How long a sender may take, at most, in the cases that do not say: a few
# requests that each may wait out the product's stall time-out.
SENDER_TIMEOUT = 150


@functools.cache
def _cache_value(name):
    with open(os.path.join(BUILD, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            match = re.match(rf"{name}:[A-Z]+=(.*)$", line.rstrip("\n"))
            if match:
                return match.group(1)
    raise LookupError(f"{name} is not in the build's cache")


def sanitized_build():
    """Whether the build tree is the sanitizer build, whose launcher keeps
    its debugging information for the reports."""
    return _cache_value("SANITIZE").upper() in ("ON", "1", "TRUE", "YES")


def _rc_string(text):
    return '"' + text.replace('"', '""') + '"'


def version_rc(strings=None, table="040904B0", translation=(0x409, 1200), drop=()):
    """A resource script whose version block holds `strings` (by default the
    six above, less the keys in `drop`) in the string table `table`."""
    strings = dict(STRINGS if strings is None else strings)
    for key in drop:
        del strings[key]
    values = "".join(f"      VALUE {_rc_string(k)}, {_rc_string(v)}\n" for k, v in strings.items())
    return ("LANGUAGE 0, 0\n"
            "1 VERSIONINFO\n"
            "FILEVERSION 1,2,0,5\n"
            "PRODUCTVERSION 1,2,0,5\n"
            "BEGIN\n"
            '  BLOCK "StringFileInfo"\n'
            "  BEGIN\n"
            f'    BLOCK "{table}"\n'
            "    BEGIN\n"
            f"{values}"
            "    END\n"
            "  END\n"
            '  BLOCK "VarFileInfo"\n'
            "  BEGIN\n"
            f'    VALUE "Translation", {translation[0]:#x}, {translation[1]}\n'
            "  END\n"
            "END\n")


def write(path, data):
    """Writes text (as UTF-8) or bytes as the whole file, making its folder."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data.encode("utf-8") if isinstance(data, str) else data)


def _run_tool(args, cwd=None):
    result = subprocess.run(args, cwd=cwd, capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError(f"{os.path.basename(args[0])} failed:\n{result.stdout}{result.stderr}")


def stamp(folder, rc, boot_source=None, script=None, name="kestrune", launcher=LAUNCHER,
          main=None, app=None):
    """Make folder/name (and folder/lib.dll when packed from a source) and
    return the executable's real path. Give `boot_source` (text) to pack a
    boot script, or `main` (MODULE[:FUNCTION]) to pack the standard one, or
    `script` (plain bytes before the cipher) for the SCRIPT resource as it
    is; with none, the product has no SCRIPT resource. `app` gives the
    application's sources as {path in the application folder: text}.
    `launcher` is the generic launcher stamped.

    Each product is stamped once a run (STAMPED) and copied into `folder`,
    a copy of the caller's own: nothing of a product depends on its folder."""
    # The interpreter's version stands for the standard library that
    # launcher-pack ships from it, which an update of the system changes.
    inputs = [("python", sys.version), ("rc", rc), ("boot source", boot_source),
              ("main", main), ("script", script), ("name", name),
              ("launcher", stamp_cache.file_digest(launcher))]
    for path, data in sorted((app or {}).items()):
        inputs += [("app path", path), ("app file", data)]
    tools = [PACK, STANDARD_BOOT, KEY_FILE] + [_cache_value(tool)
                                               for tool in ("LLVM_RC", "OBJCOPY", "PATCHELF")]
    inputs += [("tool", stamp_cache.file_digest(tool)) for tool in tools]
    # Its modules, not the bytecode that running it leaves beside them.
    inputs += [("tool module", stamp_cache.file_digest(path))
               for path in sorted(glob.glob(os.path.join(PACK_PACKAGE, "*.py")))]
    inputs.append(("resources", stamp_cache.folder_digest(RESOURCE_DIR)))
    product = STAMPED.product(
        inputs, lambda out: _stamp_anew(out, rc, boot_source, script, name, launcher, main, app))
    stamp_cache.place(product, folder)
    return os.path.realpath(os.path.join(folder, name))


def _stamp_anew(folder, rc, boot_source, script, name, launcher, main, app):
    """stamp() without the cache."""
    with tempfile.TemporaryDirectory() as work:
        rc_path = os.path.join(work, "product.rc")
        if boot_source is not None or main is not None:
            write(rc_path, rc)
            app_dir = os.path.join(work, "app")
            os.makedirs(app_dir)
            for path, text in (app or {}).items():
                write(os.path.join(app_dir, path), text)
            if main is not None:
                boot_args = ["--main", main]
            else:
                boot_args = ["--boot-script", os.path.join(work, "boot.py")]
                write(boot_args[1], boot_source)
            _run_tool([PACK, "--rc", rc_path, *boot_args, "--app", app_dir,
                       "--name", name, "--out", folder, "--launcher", launcher])
        else:
            if script is not None:
                write(os.path.join(work, "script.bin"), reslib.xor_crypt(script, KEY))
                rc += '\n1 SCRIPT "script.bin"\n'
            write(rc_path, rc)
            res = os.path.join(work, "product.res")
            _run_tool([_cache_value("LLVM_RC"), "-c", "65001", "/fo", res, "--", rc_path], cwd=work)
            os.makedirs(folder, exist_ok=True)
            exe = os.path.join(folder, name)
            _run_tool([_cache_value("OBJCOPY"), "--add-section", f".rsrc={res}",
                       "--set-section-flags", ".rsrc=contents,readonly", launcher, exe])
            os.chmod(exe, 0o755)


def pack_moved(root, name, boot_source, app, *extra):
    """A product named `name`, whose main module is `name`, packed by
    launcher-pack (with `extra` arguments) from a boot script's source (or,
    given None, with the standard boot script, which calls `name`.main())
    and the application's files ({path in the app folder: text or bytes}) in
    root/sources, into root/packed, then moved to root/moved/product, the
    folder it was packed into removed. Returns (that folder, the tool's
    output)."""
    sources = os.path.join(root, "sources")
    write(os.path.join(sources, "product.rc"), version_rc({**STRINGS, "__main_script": name}))
    boot = ["--main", name]
    if boot_source is not None:
        write(os.path.join(sources, "boot.py"), boot_source)
        boot = ["--boot-script", os.path.join(sources, "boot.py")]
    os.makedirs(os.path.join(sources, "app"), exist_ok=True)
    for path, data in app.items():
        write(os.path.join(sources, "app", path), data)
    packed = os.path.join(root, "packed")
    output = pack_sources(sources, packed, name, boot, *extra)
    folder = os.path.join(root, "moved", "product")
    shutil.copytree(packed, folder, symlinks=True)
    shutil.rmtree(packed)
    return folder, output


def pack_sources(sources, out, name, boot, *extra):
    """Runs launcher-pack on sources/product.rc and the application folder
    sources/app, with `boot` (its --main or --boot-script arguments) and
    `extra` arguments, into `out`; returns what it said on standard output.
    Packed anew each time, not kept as stamp() keeps its products: what the
    tool says names `out`, and it is what the callers test."""
    result = subprocess.run([PACK, "--rc", os.path.join(sources, "product.rc"), *boot,
                             "--app", os.path.join(sources, "app"), "--name", name,
                             "--out", out, *extra], capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError(f"launcher-pack failed: {result.stderr}")
    return result.stdout


# A locale whose codec is not UTF-8, made by localedef for the run that
# names its folder: the interpreter then needs a codec of lib.dll (latin_1)
# while it starts.
LATIN_LOCALE = "en_US.ISO-8859-1"
LATIN_CODEC = "encodings/latin_1.pyc"


def latin_locale(folder):
    """Makes LATIN_LOCALE in `folder`; returns the variables of a run under it."""
    subprocess.run(["localedef", "-i", "en_US", "-f", "ISO-8859-1",
                    os.path.join(folder, LATIN_LOCALE)], check=True, capture_output=True)
    return {"LANG": LATIN_LOCALE, "LOCPATH": folder}


def without_entry(archive, entry):
    """Rewrites the zip archive without `entry`."""
    with zipfile.ZipFile(archive) as full:
        entries = [(info, full.read(info)) for info in full.infolist() if info.filename != entry]
    with zipfile.ZipFile(archive, "w") as reduced:
        for info, data in entries:
            reduced.writestr(info, data)


def folder_of_length(base, length):
    """A new folder under `base` whose path is exactly `length` characters."""
    path = os.path.realpath(base)
    if length < len(path) + 2:
        raise ValueError(f"{base} is too long for a folder of {length} characters")
    while len(path) < length:
        left = length - len(path)
        # Each level a separator and 1 to 100 characters.
        part = min(100, left - 3) if left > 101 else left - 1
        path = os.path.join(path, "d" * part)
    os.makedirs(path)
    return path


def log_lines(data):
    """The lines of a run log, which must each end with CR LF."""
    text = data.decode("utf-8")
    if text and not text.endswith("\r\n"):
        raise AssertionError(f"the log does not end with CR LF: {text[-80:]!r}")
    return text.split("\r\n")[:-1]


def environment(data_home, home, env=None):
    """The environment of a run with XDG_DATA_HOME `data_home` and HOME
    `home` (made if missing); a variable that `env` gives as None is left
    out."""
    os.makedirs(home, exist_ok=True)
    environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
                   "XDG_DATA_HOME": data_home, "TZ": TIME_ZONE, "LANG": "C.UTF-8"}
    environment.update(env or {})
    return {k: v for k, v in environment.items() if v is not None}


def start(exe, data_home, home, cwd, env=None, args=(), preexec_fn=None):
    """Start the product from the folder `cwd` with the environment of run()
    and return its Popen, both streams piped; for a run that must go on
    while the test does something else. The Popen keeps `data_home`, for
    wait() to wait for the folder's sender."""
    process = subprocess.Popen([exe, *args], cwd=cwd, env=environment(data_home, home, env),
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, preexec_fn=preexec_fn)
    process.data_home = data_home
    return process


def sender_lock_held(data_home):
    """Whether some process holds the lock of the log folder under
    `data_home`, as the system's table of locks shows it: the test never
    takes the lock itself, which would send an exit away from a folder
    whose sender it then is not."""
    try:
        st = os.stat(os.path.join(data_home, LOG_SUBPATH, SENDER_FILES[0]))
    except (FileNotFoundError, NotADirectoryError):
        return False
    device = f"{os.major(st.st_dev):02x}:{os.minor(st.st_dev):02x}:{st.st_ino}"
    with open("/proc/locks", encoding="ascii") as f:
        locks = [line.split() for line in f]
    return any(fields[1] == "FLOCK" and fields[5] == device for fields in locks)


def log_files(log_dir):
    """The names in the log folder `log_dir`, the sender's files and the
    delivery state and reason left out."""
    return sorted(set(os.listdir(log_dir)) - {*SENDER_FILES, STATE_FILE, REASON_FILE})


def wait_sender(data_home, timeout=SENDER_TIMEOUT):
    """Waits until the log folder under `data_home` has no sender left: its
    lock free and no process in the sender's role for it, which may still
    look again after it let the lock go. A sender that does not finish
    within `timeout` seconds is reported as the failure it is."""
    deadline = time.monotonic() + timeout
    while senders(data_home) or sender_lock_held(data_home):
        if time.monotonic() > deadline:
            raise AssertionError(f"the log folder's sender did not finish within {timeout} s")
        time.sleep(0.02)


def wait(process, timeout, sender=True):
    """(stdout, stderr) of a started run as bytes; a run that does not end
    within `timeout` seconds is killed and reported as the failure it is.
    Then, unless `sender` is false, waits for the folder's sender to finish
    (wait_sender), so that what the folder and a server hold after the
    exit is what the exit's delivery left."""
    try:
        output = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        raise AssertionError(f"the product did not end within {timeout} s") from None
    if sender:
        wait_sender(process.data_home)
    return output


def run_measured(command, timeout, **popen):
    """Runs `command` (with subprocess.Popen's arguments `popen`) to its end;
    returns its exit code, its standard output (bytes, when `popen` gives
    stdout=PIPE; it must fit in the pipe) and its peak resident memory in
    bytes. A run that does not end within `timeout` seconds is killed and
    reported as the failure it is."""
    # A new process starts with its parent's peak: this one's is brought
    # down to what it holds now, so that the figure is the product's.
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    with subprocess.Popen(command, **popen) as process:
        deadline = time.monotonic() + timeout
        while True:
            pid, status, usage = os.wait4(process.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > deadline:
                process.kill()
                process.wait()
                raise AssertionError(f"the product did not end within {timeout} s")
            time.sleep(0.02)
        process.returncode = os.waitstatus_to_exitcode(status)
        stdout = process.stdout.read() if process.stdout else None
    return process.returncode, stdout, usage.ru_maxrss * 1024


def only_log(test, result):
    """The path and the bytes of the one log that the run left, which `test`
    asserts is alone."""
    test.assertIsNotNone(result.logs, result)
    test.assertEqual(len(result.logs), 1, result.logs)
    (name, data), = result.logs.items()
    return os.path.join(result.log_dir, name), data


def boxes_of(stderr):
    """The texts of the message boxes that a run's standard error shows:
    its "Error: " lines."""
    return [line[len("Error: "):] for line in stderr.splitlines() if line.startswith("Error: ")]


def run(exe, data_home, home, env=None, args=(), timeout=120, cwd=None):
    """Run the product from the folder `cwd` (by default a new one that is
    not the product's) with XDG_DATA_HOME `data_home` and HOME `home`;
    return a Run with the exit code, both streams (text), the message boxes
    (the texts of the "Error: " lines on standard error), the log directory,
    and the logs there as {name: bytes} (None when the log directory is not
    a folder; the sender's files and the delivery state are no logs) once the
    folder's sender has finished. A variable that `env` gives as None is
    left out."""
    with tempfile.TemporaryDirectory() as elsewhere:
        process = start(exe, data_home, home, cwd or elsewhere, env, args)
        stdout, stderr = wait(process, timeout)
    stderr = stderr.decode("utf-8", "backslashreplace")
    log_dir = os.path.join(data_home, LOG_SUBPATH)
    logs = None
    if os.path.isdir(log_dir):
        logs = {}
        for name in log_files(log_dir):
            with open(os.path.join(log_dir, name), "rb") as f:
                logs[name] = f.read()
    return Run(process.returncode, stdout.decode("utf-8", "backslashreplace"), stderr,
               boxes_of(stderr), log_dir, logs)


class Sandbox:
    """A temporary root for one case: `product` is where the product goes,
    `data` its application-data folder (not made: the launcher makes it),
    `home` the HOME of the run."""

    def __enter__(self):
        self.root = os.path.realpath(tempfile.mkdtemp(prefix="startup-"))
        self.product = os.path.join(self.root, "product")
        self.data = os.path.join(self.root, "data")
        self.home = os.path.join(self.root, "home")
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.root, ignore_errors=True)


def stamp_packed(folder, rc, boot_source, launcher, name="kestrune"):
    """stamp() of a boot script's source onto `launcher`."""
    return stamp(folder, rc, boot_source=boot_source, name=name, launcher=launcher)


def system_python_files():
    """(folders, files) that make up the system's Python and its SQLite."""
    folders = sorted({os.path.realpath(p) for p in glob.glob("/usr/lib/python3*")
                      + glob.glob("/usr/local/lib/python3*") if os.path.isdir(p)})
    files = sorted({os.path.realpath(p) for p in glob.glob("/usr/bin/python3*")
                    + glob.glob("/usr/lib/x86_64-linux-gnu/libpython3*")
                    + glob.glob("/usr/lib/x86_64-linux-gnu/libsqlite3.so*") if os.path.isfile(p)})
    return folders, files


def hidden(command, empty):
    """command, run in a private mount namespace where an empty tmpfs covers
    each folder of the system's Python and the empty file `empty` each of
    its files."""
    folders, files = system_python_files()
    # The files first: some are inside the folders.
    script = "set -e\n" + "".join(f'mount --bind "{empty}" "{f}"\n' for f in files)
    script += "".join(f'mount -t tmpfs none "{d}"\n' for d in folders)
    script += 'exec "$@"\n'
    namespace = ["unshare", "--mount"] if os.geteuid() == 0 else [
        "unshare", "--user", "--map-root-user", "--mount"]
    return [*namespace, "sh", "-c", script, "sh", *command]

