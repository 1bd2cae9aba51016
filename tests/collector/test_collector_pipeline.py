"""End to end: real launcher runs deliver their logs at exit to the real
collector on port 80 of the loopback interface. The module runs itself in
user, network and mount namespaces of its own, so that port 80 and the
mounts it makes are private to it and no root is needed."""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "product"))
import collector_harness as c  # noqa: E402
import harness as h  # noqa: E402
import tls_fixtures as tls  # noqa: E402

DEMO = os.path.join(c.BUILD, "products", "kestrune", "kestrune")
INSIDE = "COLLECTOR_TEST_NAMESPACES"


def enter_namespaces():
    """Re-runs this module inside new namespaces, where it is root of its
    own; the harness, imported first, gives it a network of its own in which
    only the loopback interface is up."""
    if os.environ.get(INSIDE) != "1":
        os.environ[INSIDE] = "1"
        command = ["unshare", "--user", "--map-root-user", "--net", "--mount",
                   sys.executable, "-B", os.path.abspath(__file__), *sys.argv[1:]]
        try:
            os.execvp(command[0], command)
        except OSError as e:
            sys.exit(f"cannot run unshare for private namespaces: {e}")


class PipelineCase(unittest.TestCase):
    """A case's folders, and the collector on port 80 that it starts."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="pipeline-")
        self.store_dir = os.path.join(self.root, "store")
        os.mkdir(self.store_dir)
        self.db = os.path.join(self.store_dir, "logs.db")
        self.data = os.path.join(self.root, "data")
        self.home = os.path.join(self.root, "home")
        self.collector = None

    def tearDown(self):
        if self.collector:
            self.collector.stop()
        subprocess.run(["umount", "-l", self.store_dir], capture_output=True)
        shutil.rmtree(self.root, ignore_errors=True)

    def start_collector(self, *args):
        self.collector = c.Collector(self.db, *args, listen="127.0.0.1:80")
        return self.collector

    def run_demo(self, *args, code=0):
        """A run of the demo product; its arguments are in its log, so runs
        with different arguments leave different logs."""
        result = h.run(DEMO, self.data, self.home, args=args, timeout=120)
        self.assertEqual(result.returncode, code, result.stderr)
        return result

    def pending(self, data=None):
        folder = os.path.join(data or self.data, h.LOG_SUBPATH)
        return h.log_files(folder) if os.path.isdir(folder) else []

    def log_folder(self):
        return os.path.join(self.data, h.LOG_SUBPATH)


class Pipeline(PipelineCase):
    def test_the_demo_delivers_its_log_byte_for_byte(self):
        # No collector yet: the exit keeps the log for the first exit after
        # the folder's back-off.
        first = self.run_demo("--asset", "2")
        (kept,) = first.logs.values()
        collector = self.start_collector()
        h.wait_out(self.log_folder())
        self.run_demo("--asset", "3")
        self.assertEqual(self.pending(), [])

        logs = collector.api("logs")["logs"]
        self.assertEqual(len(logs), 2)
        texts = [collector.get(f"/logs/{log['id']}/raw")[2] for log in logs]
        self.assertIn(kept, texts)
        for log in logs:
            self.assertEqual((log["product"], log["version"], log["bitness"], log["crashed"]),
                             ("Kestrune", "1.2.0.5", 64, False))
        self.assertEqual(len(collector.wait_for_lines(" 200 stored log ", 2)), 2)

    def test_a_kept_log_sent_again_is_not_stored_twice(self):
        collector = self.start_collector()
        self.run_demo("--keep-logs", "--asset", "2")
        self.run_demo("--keep-logs", "--asset", "3")
        self.assertEqual(len(self.pending()), 2)  # kept, as the product asked
        summary = collector.api("summary")
        self.assertEqual((summary["runs"], summary["uploads"]), (2, 3))
        self.assertEqual(sorted(log["uploads"] for log in collector.api("logs")["logs"]), [1, 2])

    def test_runs_with_the_same_text_are_each_counted_once(self):
        collector = self.start_collector()
        # Runs with the same arguments leave logs with the same text; each
        # log is kept and so sent again at every later exit.
        for _ in range(3):
            self.run_demo("--keep-logs")
        self.assertEqual(len(self.pending()), 3)
        summary = collector.api("summary")
        self.assertEqual((summary["runs"], summary["uploads"]), (3, 3 + 2 + 1))
        logs = collector.api("logs")["logs"]
        self.assertEqual(sorted(log["uploads"] for log in logs), [1, 2, 3])
        self.assertEqual(sorted(log["name"] for log in logs), self.pending())
        texts = {collector.get(f"/logs/{log['id']}/raw")[2] for log in logs}
        self.assertEqual(len(texts), 1)

    def test_a_crashed_run_is_grouped_by_its_signature(self):
        collector = self.start_collector()
        # The same failure in two runs that differ, and a clean run.
        self.run_demo("--raise", "--asset", "2", code=1)
        self.run_demo("--raise", "--asset", "3", code=1)
        self.run_demo()
        (group,) = collector.api("crashes")
        self.assertEqual(group["count"], 2)
        # The application's frame; the standard boot script's are skipped.
        self.assertEqual(group["signature"], "RuntimeError | kestrune/outer_application.py:main")
        (version,) = collector.api("summary")["versions"]
        self.assertEqual((version["runs"], version["crashed"]), (3, 2))
        (log, _) = collector.api(f"logs?signature={group['signature_id']}")["logs"]
        text = collector.get(f"/logs/{log['id']}/raw")[2]
        self.assertIn(b"STUB:stub:Contents of python stderr:\r\nTraceback", text)

    def test_a_log_refused_for_good_is_deleted_unstored(self):
        # A pending log of 16 MiB that does not compress, over the
        # collector's --max-body: refused 413 from the request's head, before
        # its body is read, and marked as final, so the launcher deletes it.
        # The run's own log is stored.
        os.makedirs(self.log_folder())
        with open(os.path.join(self.log_folder(), h.run_log_name()), "wb") as f:
            f.write(os.urandom(8 << 20).hex().encode())
        collector = self.start_collector("--max-body", "1M")
        self.run_demo()
        self.assertEqual(self.pending(), [])
        collector.wait_for_line(r" 413 refused: body of \d+ bytes is over the limit of 1048576")
        self.assertEqual(collector.api("summary")["runs"], 1)

    def test_a_killed_run_is_a_crash_at_the_next_exit(self):
        collector = self.start_collector()
        # A run that cannot end: its standard output is a pipe that is never
        # read and fills long before its thousands of lines are written.
        process = h.start(DEMO, self.data, self.home, self.root, args=["--asset", "2"] * 3000)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            names = self.pending()
            if names:
                with open(os.path.join(self.log_folder(), names[0]), "rb") as f:
                    if b"kestrune: asset 2" in f.read():
                        break
            time.sleep(0.1)
        process.kill()
        process.communicate(timeout=30)
        self.assertEqual(process.returncode, -signal.SIGKILL)
        self.assertEqual(len(self.pending()), 1)

        self.run_demo()
        self.assertEqual(self.pending(), [])
        (group,) = collector.api("crashes")
        self.assertEqual((group["crash_kind"], group["count"]), ("unclosed", 1))
        self.assertIn("without closing its log", group["signature"])
        summary = collector.api("summary")
        self.assertEqual((summary["runs"], summary["crashed"]), (2, 1))

    def test_an_interpreter_that_does_not_start_is_a_crash(self):
        collector = self.start_collector()
        # A copy of the demo whose lib.dll lacks the codec of the locale it
        # runs under, which the interpreter needs while it starts.
        copy = os.path.join(self.root, "unstartable")
        shutil.copytree(os.path.dirname(DEMO), copy)
        h.without_entry(os.path.join(copy, "lib.dll"), h.LATIN_CODEC)
        locales = os.path.join(self.root, "locales")
        os.makedirs(locales)
        result = h.run(os.path.join(copy, os.path.basename(DEMO)), self.data, self.home,
                       env=h.latin_locale(locales), timeout=120)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.run_demo()
        self.assertEqual(self.pending(), [])
        (group,) = collector.api("crashes")
        self.assertEqual((group["crash_kind"], group["example"]),
                         ("startup", "Failed to initialize python interpreter"))

    def test_a_crash_after_70_mb_of_standard_error_is_kept_and_counted(self):
        # No collector yet: the exit keeps the log for the first exit after
        # the folder's back-off.
        kept = self.run_demo("--raise", code=1)
        ((name, text),) = kept.logs.items()
        # 70 MB written to standard error before the traceback.
        at = text.index(b"Traceback (most recent call last):")
        noise = b"".join(b"progress %06d\r\n" % (n % 1000000) for n in range(70 << 16))
        with open(os.path.join(self.log_folder(), name), "wb") as f:
            f.write(text[:at] + noise + text[at:])
        collector = self.start_collector()
        h.wait_out(self.log_folder())
        self.run_demo()
        self.assertEqual(self.pending(), [])
        (group,) = collector.api("crashes")
        self.assertEqual((group["crash_kind"], group["exception_type"]),
                         ("traceback", "RuntimeError"))
        (log,) = collector.api("logs?crashed=yes")["logs"]
        self.assertEqual(log["size"], len(text) + len(noise))
        self.assertLessEqual(log["kept"], 64 << 20)
        stored = collector.get(f"/logs/{log['id']}/raw")[2]
        self.assertTrue(stored.startswith(text[:at]))
        self.assertTrue(stored.endswith(text[at:]))

    def test_two_bugs_failing_inside_json_loads_are_two_groups(self):
        # A product of its own whose package has two functions that both
        # fail inside the standard library's json.loads.
        work = os.path.join(self.root, "tally")
        package = os.path.join(work, "app", "tally")
        os.makedirs(package)
        sources = {os.path.join(package, "__init__.py"): "",
                   os.path.join(package, "report.py"):
                       "import json\n\ndef monthly():\n    return json.loads('')\n\n"
                       "def yearly():\n    return json.loads('{')\n",
                   os.path.join(work, "boot.py"):
                       "import os\nimport tally.report\n"
                       "getattr(tally.report, os.environ['TALLY_REPORT'])()\n",
                   os.path.join(work, "product.rc"): h.version_rc()}
        for path, text in sources.items():
            with open(path, "w") as f:
                f.write(text)
        product = os.path.join(work, "product")
        subprocess.run([h.PACK, "--rc", os.path.join(work, "product.rc"), "--boot-script",
                        os.path.join(work, "boot.py"), "--app", os.path.join(work, "app"),
                        "--name", "kestrune", "--out", product, "--launcher", h.LAUNCHER],
                       check=True, capture_output=True)
        collector = self.start_collector()
        for report in ("monthly", "yearly", "monthly"):
            result = h.run(os.path.join(product, "kestrune"), self.data, self.home,
                           env={"TALLY_REPORT": report})
            self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(self.pending(), [])
        groups = {group["signature"]: group["count"] for group in collector.api("crashes")}
        self.assertEqual(len(groups), 2, groups)
        monthly, yearly = (next(s for s in groups if f"tally/report.py:{name}" in s)
                           for name in ("monthly", "yearly"))
        self.assertEqual((groups[monthly], groups[yearly]), (2, 1))
        # The standard library's frames are skipped; the boot script is the
        # application's.
        self.assertEqual(monthly, "json.decoder.JSONDecodeError | tally/report.py:monthly | "
                                  "boot.py:<module>")

    def test_a_read_only_store_answers_503_and_the_launcher_keeps_its_log(self):
        collector = self.start_collector()
        self.run_demo("--asset", "2")
        # A collector that ends without closing leaves the database's
        # write-ahead log beside it; the folder then becomes read-only.
        self.assertEqual(collector.stop(signal.SIGKILL), -signal.SIGKILL)
        subprocess.run(["mount", "--bind", self.store_dir, self.store_dir], check=True)
        subprocess.run(["mount", "-o", "remount,bind,ro", self.store_dir], check=True)
        collector = self.start_collector()
        collector.wait_for_line(r"is read-only: every upload is answered 503")

        self.run_demo("--asset", "3")
        self.assertEqual(len(self.pending()), 1)
        collector.wait_for_line(r" 503 not stored: the database is read-only")
        self.assertEqual(collector.api("summary")["runs"], 1)  # still shown

        # Writable again: the first exit after the wait that the 503 asked
        # for delivers the kept log with its own.
        self.assertEqual(h.delivery_state(self.log_folder())["last-status"], 503)
        collector.stop()
        subprocess.run(["umount", self.store_dir], check=True)
        collector = self.start_collector()
        h.wait_out(self.log_folder())
        self.run_demo("--asset", "4")
        self.assertEqual(self.pending(), [])
        self.assertEqual(collector.api("summary")["runs"], 3)

    def test_a_hundred_clients_at_once_lose_nothing(self):
        collector = self.start_collector()
        runs = []
        for n in range(100):
            data = os.path.join(self.root, f"data{n}")
            # Each run's argument is in its log, so every log is its own.
            runs.append((data, h.start(DEMO, data, self.home, self.root,
                                       args=["--stderr", f"client {n}"])))
        for data, process in runs:
            h.wait(process, 180)
            self.assertEqual(process.returncode, 0)
            self.assertEqual(self.pending(data), [])
        summary = collector.api("summary")
        self.assertEqual((summary["runs"], summary["uploads"]), (100, 100))
        self.assertEqual(len(collector.wait_for_lines(" 200 stored log ", 100)), 100)

# A product that logs one line: nothing to ship beside it.
ENDS_APP = """\
import sys


def crash_here():
    import ctypes
    ctypes.string_at(0)


def fail_in_a_thread():
    raise ValueError("the worker failed")


def main():
    case = sys.argv[1]
    if case == "native":
        crash_here()
    elif case == "terminated":
        import os
        import signal
        import time
        os.kill(os.getpid(), signal.SIGTERM)
        time.sleep(60)
    elif case == "error":
        import threading
        worker = threading.Thread(target=fail_in_a_thread)
        worker.start()
        worker.join()
"""


class RunEnds(PipelineCase):
    """The launcher's own reports of how a run ended, as the collector
    counts them: each run's log sent by its sender at once."""

    def test_each_end_is_counted_as_what_it_was(self):
        collector = self.start_collector()
        exe = h.stamp(tempfile.mkdtemp(dir=self.root),
                      h.version_rc({**h.STRINGS, "__main_script": "ends"}), main="ends",
                      app={"ends.py": ENDS_APP})
        for case, status in (("native", -signal.SIGSEGV), ("terminated", -signal.SIGTERM),
                             ("error", 0)):
            with self.subTest(case):
                result = h.run(exe, self.data, self.home, args=[case])
                self.assertEqual(result.returncode, status, result.stderr)
                h.wait_sender(self.data)
                self.assertEqual(self.pending(), [])
        (crash,) = collector.api("crashes")
        self.assertEqual(crash["crash_kind"], "native")
        self.assertTrue(crash["signature"].startswith("SIGSEGV"), crash)
        self.assertIn("crash_here", crash["signature"])
        summary = collector.api("summary")
        self.assertEqual({key: summary[key] for key in ("runs", "crashed", "terminated", "errors")},
                         {"runs": 3, "crashed": 1, "terminated": 1, "errors": 1})
        (error,) = collector.api("errors")
        self.assertIn("ValueError", json.dumps(error))


SECURE_BOOT = "import stub\nstub.log(b'secure delivery run')\n"
TLS_PORT = 8443
PROXY_PORT = 3128
# The line by which the next run tells why the previous delivery failed.
UNDELIVERED = b"STUB:stub:Logs were not delivered: "


def libssl_path():
    """The file that the sender loads as libssl.so.3."""
    listing = subprocess.run(["ldconfig", "-p"], capture_output=True, text=True).stdout
    paths = re.findall(r"\blibssl\.so\.3 \(libc6,x86-64\) => (\S+)", listing)
    return os.path.realpath(paths[0])


class SecureDestinations(PipelineCase):
    """A packed product's logs through its detached sender to https
    destinations: a TLS relay of the test's own in front of the collector,
    with certificates of a test authority that the product trusts through
    SSL_CERT_FILE, or a pin. Names resolve through an /etc/hosts of the
    module's mount namespace."""

    @classmethod
    def setUpClass(cls):
        cls.shared = tempfile.mkdtemp(prefix="secure-")
        cls.pki = tls.Pki(cls.shared)
        cls.good = cls.pki.certificate("good", "DNS:logs.test,IP:127.0.0.1,IP:::1")
        cls.other_name = cls.pki.certificate("other", "DNS:other.test")
        cls.expired = cls.pki.certificate(
            "expired", "DNS:logs.test", dates=("-startdate", "20200101000000Z", "-enddate",
                                               "20210101000000Z"))
        cls.self_signed = cls.pki.certificate("self", "DNS:logs.test", self_signed=True)
        hosts = os.path.join(cls.shared, "hosts")
        with open(hosts, "w", encoding="ascii") as f:
            f.write("127.0.0.1 localhost logs.test\n::1 localhost\n")
        subprocess.run(["mount", "--bind", hosts, "/etc/hosts"], check=True)

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["umount", "/etc/hosts"], check=True)
        shutil.rmtree(cls.shared, ignore_errors=True)

    def product(self, host, pin=None, key=None):
        strings = dict(h.STRINGS, __logging_host=host)
        if pin:
            strings["__logging_pin"] = pin
        if key:
            strings["__upload_key"] = key
        folder = tempfile.mkdtemp(dir=self.root)
        return h.stamp(folder, h.version_rc(strings), boot_source=SECURE_BOOT)

    def trusted(self, **extra):
        return {"SSL_CERT_FILE": self.pki.ca, **extra}

    def newest_log(self):
        with open(os.path.join(self.log_folder(), self.pending()[-1]), "rb") as f:
            return f.read()

    def assert_kept(self, exe, env, code, reason, wrapper=()):
        """One run whose delivery fails with the WinINet `code` (0 for an
        answer that refuses it): its log is kept, the folder backs off, the
        next run's log says why once (with `reason`) and the one after says
        nothing."""
        result = h.run(wrapper[0] if wrapper else exe, self.data, self.home, env=env,
                       args=[*wrapper[1:], exe] if wrapper else ())
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(self.pending()), 1)
        state = h.delivery_state(self.log_folder())
        self.assertEqual((state["last-error"], state["failures"]), (code, 1))
        self.assertGreater(state["next-attempt"], time.time())
        h.run(exe, self.data, self.home, env=env)
        lines = [line for line in self.newest_log().split(b"\r\n") if line.startswith(UNDELIVERED)]
        self.assertEqual(len(lines), 1, lines)
        self.assertIn(reason.encode(), lines[0])
        if code:
            self.assertIn(b"(%d)" % code, lines[0])
        h.run(exe, self.data, self.home, env=env)
        self.assertNotIn(UNDELIVERED, self.newest_log())
        self.assertEqual(len(self.pending()), 3)
        if self.collector:
            self.assertEqual(self.collector.api("logs")["logs"], [])

    def assert_stored(self, exe, env):
        result = h.run(exe, self.data, self.home, env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.pending(), [])
        (log,) = self.collector.api("logs")["logs"]
        self.assertIn(b"secure delivery run", self.collector.get(f"/logs/{log['id']}/raw")[2])
        self.assertFalse(os.path.exists(os.path.join(self.log_folder(), h.STATE_FILE)))

    def test_each_destination_delivers_or_keeps_its_log(self):
        good_pin, other_pin = tls.Pki.pin(self.good[0]), tls.Pki.pin(self.self_signed[0])
        named = f"https://logs.test:{TLS_PORT}"
        cases = [
            # (case, certificate, host, pin, environment, WinINet code and reason; none: stored)
            ("valid certificate", self.good, named, None, self.trusted(), None),
            ("ipv6 literal", self.good, f"https://[::1]:{TLS_PORT}", None, self.trusted(), None),
            ("through a CONNECT proxy", self.good, named, None,
             self.trusted(https_proxy=f"http://127.0.0.1:{PROXY_PORT}"), None),
            ("self-signed with its pin", self.self_signed, named, other_pin, {}, None),
            # The pin stands in for the trust store: a trusted certificate
            # with another key is refused.
            ("wrong pin", self.good, named, other_pin, self.trusted(),
             (12169, "not the one that __logging_pin names")),
            ("wrong host name", self.other_name, named, None, self.trusted(),
             (12038, "does not name its host")),
            ("expired", self.expired, named, None, self.trusted(),
             (12037, "has expired")),
            ("self-signed without a pin", self.self_signed, named, None, self.trusted(),
             (12045, "not signed by an authority that this machine trusts")),
            ("the system's trust store alone", self.good, named, None, {},
             (12045, "not signed by an authority")),
        ]
        for case, certificate, host, pin, env, failure in cases:
            with self.subTest(case):
                self.tearDown()
                self.setUp()
                collector = self.start_collector()
                relay = tls.TlsRelay([("127.0.0.1", TLS_PORT), ("::1", TLS_PORT)], certificate)
                proxy = tls.ConnectProxy([("127.0.0.1", PROXY_PORT)])
                with relay, proxy:
                    exe = self.product(host, pin)
                    if failure is None:
                        self.assert_stored(exe, env)
                    else:
                        self.assert_kept(exe, env, *failure)
                # The name goes in SNI; an address does not.
                self.assertEqual(relay.server_names,
                                 [None if "[" in host else "logs.test"] * relay.connections)
                if "https_proxy" in env:
                    self.assertEqual(len(proxy.requests), 1)
                    self.assertTrue(proxy.requests[0].startswith(
                        b"CONNECT logs.test:8443 HTTP/1.1\r\nHost: logs.test:8443\r\n"),
                        proxy.requests[0])
                else:
                    self.assertEqual(proxy.requests, [])
                collector.stop()
                self.collector = None

    def test_a_stalled_handshake_is_bounded_and_keeps_the_log(self):
        # The product's stall time-out bounds the handshake as it bounds a
        # request: the sender ends, the log kept, the folder waiting.
        self.start_collector()
        with tls.TlsRelay([("127.0.0.1", TLS_PORT)], self.good, stall=True):
            self.assert_kept(self.product(f"https://logs.test:{TLS_PORT}"), self.trusted(),
                             12002, "did not answer in time")

    def test_without_libssl_the_log_is_kept_with_its_line(self):
        self.start_collector()
        empty = os.path.join(self.root, "empty")
        open(empty, "wb").close()
        hide = ["unshare", "--mount", "sh", "-c",
                f'mount --bind "{empty}" "{libssl_path()}" && exec "$@"', "sh"]
        with tls.TlsRelay([("127.0.0.1", TLS_PORT)], self.good) as relay:
            self.assert_kept(self.product(f"https://logs.test:{TLS_PORT}"), self.trusted(),
                             12157, "OpenSSL (libssl.so.3) could not be loaded", wrapper=hide)
        self.assertEqual(relay.connections, 0)

    def sender_maps(self, exe, env, release, arrived):
        """The memory map of the folder's sender while the server holds its
        request, once `arrived()` says the server has it; `release` (an
        Event) then lets it go."""
        process = h.start(exe, self.data, self.home, self.root, env=env)
        process.communicate(timeout=120)
        deadline = time.monotonic() + 60
        # Once the request is under way, all that it needs is mapped.
        while not arrived():
            self.assertLess(time.monotonic(), deadline, "the sender's request did not come")
            time.sleep(0.02)
        (pid,) = h.senders(self.data)
        with open(f"/proc/{pid}/maps", "rb") as f:
            maps = f.read()
        release.set()
        h.wait_sender(self.data)
        return maps

    def test_only_a_sender_over_https_maps_libssl(self):
        release = threading.Event()
        with HeldServer(release) as server:
            maps = self.sender_maps(self.product("http://127.0.0.1"), {}, release,
                                    lambda: server.requests)
        self.assertNotIn(b"libssl", maps)
        self.assertNotIn(b"libcrypto", maps)
        self.assertEqual(self.pending(), [])
        shutil.rmtree(self.data)
        self.start_collector()
        release = threading.Event()
        with tls.TlsRelay([("127.0.0.1", TLS_PORT)], self.good, hold=release) as relay:
            maps = self.sender_maps(self.product(f"https://logs.test:{TLS_PORT}"),
                                    self.trusted(), release, lambda: relay.channels)
        self.assertIn(b"libssl.so.3", maps)
        self.assertEqual(self.pending(), [])

    def test_a_refused_upload_key_keeps_the_log_and_backs_off(self):
        # A wrong or rotated key must not wipe the user's pending logs.
        refusal = h.http_answer(401, b"X-Log-Refused: upload-key\r\n", b"unknown upload key\n")
        with HeldServer(answer=lambda body: refusal) as server:
            self.assert_kept(self.product("127.0.0.1", key="k3y-2026!"), {}, 0,
                             "refused the product's upload key (401 upload-key)")
        (request,) = server.requests
        self.assertIn(b"\r\nX-Upload-Key: k3y-2026!\r\nX-Log-Product: Kestrune\r\n", request)
        state = h.delivery_state(self.log_folder())
        self.assertEqual(state["last-status"], 401)

    def test_the_collectors_own_tls_listener_checks_the_products_key(self):
        # No relay: the product's sender speaks to the collector's own TLS
        # listener, which checks the key that the product carries.
        named = f"https://logs.test:{TLS_PORT}"
        for key, stored in (("another-key", False), ("k3y-2026!", True)):
            with self.subTest(key):
                self.tearDown()
                self.setUp()
                keys = os.path.join(self.root, "upload-keys")
                with open(keys, "w", encoding="ascii") as f:
                    f.write("Kestrune k3y-2026!\n")
                self.collector = c.Collector(
                    self.db, "--tls-cert", self.good[0], "--tls-key", self.good[1],
                    "--upload-keys", keys, listen=f"127.0.0.1:{TLS_PORT}", ca=self.pki.ca)
                exe = self.product(named, key=key)
                if stored:
                    self.assert_stored(exe, self.trusted())
                else:
                    self.assert_kept(exe, self.trusted(), 0,
                                     "refused the product's upload key (401 upload-key)")
                self.collector.stop()
                self.collector = None

    def test_a_plain_http_destination_sends_as_a_bare_host_does(self):
        # The same pending log, from a product whose host is bare and from
        # one whose host is http://...:80: the same bytes reach the server.
        name = h.run_log_name()
        sent = {}
        for host in ("127.0.0.1", "http://127.0.0.1:80", "HTTP://127.0.0.1"):
            data = os.path.join(self.root, f"data-{len(sent)}")
            h.write(os.path.join(data, h.LOG_SUBPATH, name), c.run_log(body=b"kept\r\n"))
            with HeldServer() as server:
                h.run(self.product(host), data, self.home)
            (sent[host],) = [r for r in server.requests if f"X-Log-Name: {name}".encode() in r]
            self.assertEqual(h.log_files(os.path.join(data, h.LOG_SUBPATH)), [])
        self.assertEqual(len(set(sent.values())), 1, sent)
        self.assertIn(b"\r\nHost: 127.0.0.1\r\n", sent["127.0.0.1"])


class HeldServer(h.LoopbackServer):
    """A collector's stand-in on port 80 that records each request and
    answers it once `release` (when given) is set: with `answer(body)`, by
    default the collector's 200."""

    def __init__(self, release=None, answer=lambda body: h.collector_answer(200, body)):
        super().__init__()
        self.release, self.answer = release, answer
        self.requests = []

    def _serve(self, conn, index):
        with conn:
            conn.settimeout(60)
            data = b""
            while b"\r\n\r\n" not in data:
                data += conn.recv(65536)
            head, body = data.split(b"\r\n\r\n", 1)
            length = int(re.search(rb"\r\nContent-Length: (\d+)", head)[1])
            while len(body) < length:
                body += conn.recv(65536)
            self.requests.append(data.split(b"\r\n\r\n", 1)[0] + b"\r\n\r\n" + body)
            if self.release is not None:
                self.release.wait(60)
            conn.sendall(self.answer(body))


if __name__ == "__main__":
    enter_namespaces()
    unittest.main()
