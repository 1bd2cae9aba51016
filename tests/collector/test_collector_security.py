"""The collector's guards for a server on the internet, on loopback in a
private network: upload keys checked from a request's head, TLS at the
listeners (a test CA made here with openssl), and a web view behind
passwords."""

import base64
import ctypes
import http.client
import os
import random
import shutil
import signal
import socket
import ssl
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "product"))
import harness  # noqa: E402,F401  (moves this process into a private network)
import collector_harness as c  # noqa: E402
from collector_harness import exchange, marks, request_head  # noqa: E402

KEY = "k3y-Of-Kestrune_1.2"
ROTATED = "kestrune-2027"
OTHER_KEY = "only-for-another"


def keyed(product, key):
    """The headers of a keyed upload, the product percent-encoded as the
    launcher does."""
    encoded = "".join(chr(b) if 0x20 < b < 0x7f and b != ord("%") else "%%%02X" % b
                      for b in product.encode())
    headers = {} if key is None else {"X-Upload-Key": key}
    if product is not None:
        headers["X-Log-Product"] = encoded
    return headers


_crypt = ctypes.CDLL("libcrypt.so.1")
_crypt.crypt_gensalt.restype = ctypes.c_char_p
_crypt.crypt_gensalt.argtypes = [ctypes.c_char_p, ctypes.c_ulong, ctypes.c_char_p, ctypes.c_int]
_crypt.crypt.restype = ctypes.c_char_p
_crypt.crypt.argtypes = [ctypes.c_char_p, ctypes.c_char_p]


def yescrypt(password):
    """`password`'s hash as the system makes one for /etc/shadow."""
    return _crypt.crypt(password.encode(), _crypt.crypt_gensalt(b"$y$", 0, None, 0)).decode()


def basic(user, password):
    return {"Authorization": "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()}


def header_bytes(headers):
    return b"".join(f"{name}: {value}\r\n".encode() for name, value in headers.items())


class UploadKeys(unittest.TestCase):
    def setUp(self):
        self.workspace = c.Workspace().__enter__()
        self.addCleanup(self.workspace.__exit__, None, None, None)
        self.keys = os.path.join(self.workspace.root, "keys")
        self.write_keys(f"# product, then its keys\n\nKestrune {KEY}\n"
                        f"Caf%C3%A9%25 {OTHER_KEY}\n")
        self.collector = c.Collector(self.workspace.db, "--upload-keys", self.keys)
        self.addCleanup(self.collector.stop)

    def write_keys(self, text):
        with open(self.keys + ".new", "w") as f:
            f.write(text)
        os.replace(self.keys + ".new", self.keys)

    def test_only_a_key_of_the_named_product_is_stored(self):
        log = c.frame(c.run_log(body=b"keyed run\r\n"))
        self.assertEqual(self.collector.post(log, headers=keyed("Kestrune", KEY))[0], 200)
        # The rest are answered from the head alone: the body of 1 MiB that
        # each announces is never sent, and the answer comes all the same.
        rows = [("wrong key", keyed("Kestrune", KEY + "x")),
                ("a key's prefix", keyed("Kestrune", KEY[:-1])),
                ("no key", keyed("Kestrune", None)),
                ("no product", {"X-Upload-Key": KEY}),
                ("another product's key", keyed("Kestrune", OTHER_KEY)),
                ("a product not listed", keyed("Other", KEY)),
                ("two keys", {**keyed("Kestrune", KEY), "X-upload-key": KEY}),
                ("a broken escape", {"X-Upload-Key": OTHER_KEY, "X-Log-Product": "Caf%C"})]
        for name, headers in rows:
            with self.subTest(name):
                answer, _ = exchange(self.collector,
                                     request_head(1 << 20, headers=header_bytes(headers)))
                self.assertEqual(marks(answer), (401, None, "upload-key"), answer)
        # A name outside ASCII, and '%', percent-encoded as the file has it.
        other = c.frame(c.run_log(product="Café%", body=b"other\r\n"))
        self.assertEqual(self.collector.post(other, headers=keyed("Café%", OTHER_KEY))[0], 200)
        # A key for the product named, on a log of another product.
        status, answer = self.collector.post(c.frame(c.run_log(product="Other", body=b"x\r\n")),
                                             headers=keyed("Kestrune", KEY))
        self.assertEqual(status, 401, answer)
        summary = self.collector.api("summary")
        self.assertEqual((summary["runs"], summary["uploads"]), (2, 2))
        self.assertEqual([log["product"] for log in self.collector.api("logs")["logs"]],
                         ["Café%", "Kestrune"])

    def test_keys_are_read_again_on_sighup_and_a_bad_file_keeps_them(self):
        log = c.frame(c.run_log(body=b"rotated\r\n"))
        self.write_keys(f"Kestrune {ROTATED}\n")
        self.collector.process.send_signal(signal.SIGHUP)
        self.collector.wait_for_line(r"the upload keys read again")
        self.assertEqual(self.collector.post(log, headers=keyed("Kestrune", KEY))[0], 401)
        self.assertEqual(self.collector.post(log, headers=keyed("Kestrune", ROTATED))[0], 200)
        self.write_keys(f"Kestrune {ROTATED}\nKestrune\n")
        self.collector.process.send_signal(signal.SIGHUP)
        self.collector.wait_for_line(r"the upload keys kept as they were: .*line 2: a product "
                                     r"without a key")
        self.assertEqual(self.collector.post(log, headers=keyed("Kestrune", ROTATED))[0], 200)

    def test_a_key_is_shown_only_where_a_log_holds_it(self):
        log = c.frame(c.run_log(body=f"the key is {KEY}\r\n".encode()))
        self.assertEqual(self.collector.post(log, headers=keyed("Kestrune", KEY))[0], 200)
        wrong = header_bytes(keyed("Kestrune", "x" + KEY))
        exchange(self.collector, request_head(10, headers=wrong))
        self.assertEqual(self.collector.get("/logs/1/raw")[2].count(KEY.encode()), 1)
        self.assertEqual(self.collector.api("logs/1")["text"].count(KEY), 1)
        for path in ["/", "/logs", "/crashes", "/api/summary", "/api/logs", "/api/crashes"]:
            with self.subTest(path):
                self.assertNotIn(KEY.encode(), self.collector.get(path)[2])
        self.assertEqual(self.collector.stop(), 0)
        self.assertNotIn(KEY, "".join(self.collector.lines))


def served_certificate(collector):
    """The certificate that a new connection to the collector is shown."""
    with collector.socket() as s:
        return s.getpeercert(binary_form=True)


def der(path):
    with open(path) as f:
        return ssl.PEM_cert_to_DER_cert(f.read())


class TLS(unittest.TestCase):
    def setUp(self):
        self.workspace = c.Workspace().__enter__()
        self.addCleanup(self.workspace.__exit__, None, None, None)
        self.ca = c.TestCA(self.workspace.root)
        self.certificate = os.path.join(self.workspace.root, "served.pem")
        self.key = os.path.join(self.workspace.root, "served.key")

    def serve(self, name):
        """The certificate of `name`, a new one of the CA's, in the files
        that the collector reads: its DER bytes."""
        certificate, key = self.ca.issue(name)
        shutil.copy(certificate, self.certificate + ".new")
        shutil.copy(key, self.key + ".new")
        os.replace(self.key + ".new", self.key)
        os.replace(self.certificate + ".new", self.certificate)
        return der(certificate)

    def start(self, *args):
        collector = c.Collector(self.workspace.db, "--tls-cert", self.certificate, "--tls-key",
                                self.key, *args, ca=self.ca.certificate)
        self.addCleanup(collector.stop)
        return collector

    def test_uploads_and_answers_of_every_size_over_tls(self):
        self.serve("collector")
        collector = self.start("--max-log-size", "8M")
        self.assertIn("listening on https://", collector.lines[-1])
        # Megabytes each way through the relay, past its buffers.
        noise = random.Random(5).randbytes(3 << 20).hex().encode()
        log = c.run_log(body=noise + b"\r\n")
        self.assertEqual(collector.post(c.frame(log)), (200, "stored as log 1\n"))
        self.assertEqual(collector.get("/logs/1/raw")[2], log)
        self.assertEqual(collector.api("summary")["uploads"], 1)
        # The lobby's checks hold over TLS as over plain HTTP.
        answer, _ = exchange(collector, b"GET /\x00 HTTP/1.1\r\nHost: l\r\n\r\n")
        self.assertTrue(answer.startswith(b"HTTP/1.1 400 "), answer[:80])
        answer, _ = exchange(collector, request_head(1 << 30))
        self.assertEqual(marks(answer), (413, None, "too-large"))
        # Plain HTTP to a TLS listener is not served.
        with socket.create_connection((collector.host, collector.port), timeout=15) as s:
            s.sendall(b"GET / HTTP/1.1\r\nHost: l\r\n\r\n")
            try:
                self.assertNotIn(b"HTTP/1.1 200", s.recv(65536))
            except ConnectionResetError:
                pass

    def test_sighup_serves_a_new_certificate_and_open_connections_finish(self):
        first = self.serve("first")
        collector = self.start()
        log = c.frame(c.run_log(body=b"begun before the renewal\r\n"))
        with collector.socket() as begun:
            self.assertEqual(begun.getpeercert(binary_form=True), first)
            begun.sendall(request_head(len(log)) + log[:10])
            second = self.serve("second")
            collector.process.send_signal(signal.SIGHUP)
            collector.wait_for_line(r"the TLS certificate and key read again")
            self.assertEqual(served_certificate(collector), second)
            self.assertEqual(collector.post(c.frame(c.run_log(body=b"after\r\n")))[0], 200)
            begun.sendall(log[10:])
            answer = b""
            while chunk := begun.recv(65536):
                answer += chunk
            self.assertEqual(marks(answer)[0], 200, answer)
        # A key that is not the certificate's is refused, and the pair in
        # force kept.
        shutil.copy(self.ca.issue("third")[1], self.key)
        collector.process.send_signal(signal.SIGHUP)
        collector.wait_for_line(r"the TLS certificate and key kept as they were: the private key")
        self.assertEqual(served_certificate(collector), second)

    def test_the_pair_must_be_whole_and_its_own(self):
        self.serve("collector")
        rows = [(("--tls-cert", self.certificate), "given together"),
                (("--tls-cert", self.key, "--tls-key", self.key), "the certificate .* cannot"),
                (("--tls-cert", self.certificate, "--tls-key", self.ca.issue("other")[1]),
                 "the private key .* cannot be used")]
        for args, reason in rows:
            with self.subTest(reason), self.assertRaisesRegex(AssertionError, reason):
                c.Collector(self.workspace.db, *args)


VIEW_PATHS = ["/", "/logs", "/logs/1", "/logs/1/raw", "/crashes", "/api/summary", "/api/logs",
              "/api/logs/1", "/api/crashes", "/no-such-page"]


class GuardedView(unittest.TestCase):
    def setUp(self):
        self.workspace = c.Workspace().__enter__()
        self.addCleanup(self.workspace.__exit__, None, None, None)
        self.ca = c.TestCA(self.workspace.root)
        self.certificate, self.key = self.ca.issue("collector")
        self.users = os.path.join(self.workspace.root, "users")
        # As /etc/shadow holds them: the fields after the hash passed over.
        self.write_users(f"# the team\nana:{yescrypt('first secret')}:20000:0:99999:7:::\n"
                         f"bo:{yescrypt('bo s3cret')}\n")

    def write_users(self, text):
        with open(self.users + ".new", "w") as f:
            f.write(text)
        os.replace(self.users + ".new", self.users)

    def start(self, *args):
        collector = c.Collector(self.workspace.db, "--tls-cert", self.certificate, "--tls-key",
                                self.key, "--view-users", self.users, *args,
                                ca=self.ca.certificate)
        self.addCleanup(collector.stop)
        return collector

    def get_from(self, collector, source, path, headers):
        connection = http.client.HTTPSConnection(collector.host, collector.port, timeout=30,
                                                 context=collector.tls,
                                                 source_address=(source, 0))
        try:
            connection.request("GET", path, headers=headers)
            return connection.getresponse().status
        finally:
            connection.close()

    def test_every_path_asks_for_a_user_and_uploads_do_not(self):
        collector = self.start()
        self.assertEqual(collector.post(c.frame(c.run_log()))[0], 200)
        for path in VIEW_PATHS:
            with self.subTest(path):
                status, headers, body = collector.get(path)
                self.assertEqual(status, 401)
                self.assertEqual(headers["WWW-Authenticate"], 'Basic realm="collector", '
                                                              'charset="UTF-8"')
                self.assertNotIn(b"Kestrune", body)
                self.assertEqual(collector.get(path, basic("ana", "first secret"))[0],
                                 404 if path == "/no-such-page" else 200)
        self.assertEqual(collector.get("/", basic("bo", "bo s3cret"))[0], 200)
        # Each a failed attempt, of the ten that an address may make.
        nul = "Basic " + base64.b64encode(b"ana:first secret\0tail").decode()
        for wrong in [basic("ana", "first secret!")["Authorization"],
                      basic("bo", "first secret")["Authorization"], "Basic", "Basic !!!!",
                      "Bearer x", nul]:
            with self.subTest(wrong):
                self.assertEqual(collector.get("/", {"Authorization": wrong})[0], 401)

    def test_failed_attempts_are_limited_per_address(self):
        collector = self.start()
        right, wrong = basic("ana", "first secret"), basic("ana", "guess")
        statuses = [self.get_from(collector, "127.0.0.2", "/", wrong) for _ in range(10)]
        self.assertEqual(set(statuses), {401})
        # Past the limit even the right password waits out the window.
        self.assertEqual(self.get_from(collector, "127.0.0.2", "/", right), 429)
        self.assertEqual(self.get_from(collector, "127.0.0.3", "/", right), 200)

    def test_users_are_read_again_on_sighup(self):
        collector = self.start()
        self.write_users(f"ana:{yescrypt('second secret')}\n")
        collector.process.send_signal(signal.SIGHUP)
        collector.wait_for_line(r"the view's users read again")
        self.assertEqual(collector.get("/", basic("ana", "first secret"))[0], 401)
        self.assertEqual(collector.get("/", basic("ana", "second secret"))[0], 200)
        self.assertEqual(collector.get("/", basic("bo", "bo s3cret"))[0], 401)

    def test_a_view_of_its_own_over_tls(self):
        collector = self.start("--view-listen", "127.0.0.1:0")
        view = collector.view()
        self.assertEqual(collector.post(c.frame(c.run_log()))[0], 200)
        self.assertEqual(view.get("/api/summary")[0], 401)
        self.assertEqual(view.get("/api/summary", basic("bo", "bo s3cret"))[0], 200)


class ViewOptions(unittest.TestCase):
    def test_passwords_over_plain_http_only_when_asked(self):
        with c.Workspace() as w:
            users = os.path.join(w.root, "users")
            with open(users, "w") as f:
                f.write(f"ana:{yescrypt('pw')}\n")
            with self.assertRaisesRegex(AssertionError, "--view-users sends passwords, which "
                                                        "plain HTTP would show to the network"):
                c.Collector(w.db, "--view-users", users)
            collector = c.Collector(w.db, "--view-users", users, "--view-insecure")
            try:
                self.assertEqual(collector.get("/")[0], 401)
                self.assertEqual(collector.get("/", basic("ana", "pw"))[0], 200)
            finally:
                self.assertEqual(collector.stop(), 0)
            for text, reason in [("ana\n", "line 1: not NAME:HASH"),
                                 ("ana:!\n", "line 1: the hash of ana is not one of"),
                                 ("ana:$1$abc$def\n", "is not one of crypt"),
                                 (f"ana:{yescrypt('a')}\nana:{yescrypt('b')}\n",
                                  "line 2: ana is named twice")]:
                with self.subTest(reason):
                    with open(users, "w") as f:
                        f.write(text)
                    with self.assertRaisesRegex(AssertionError, reason):
                        c.Collector(w.db, "--view-users", users, "--view-insecure")


class KeyOptions(unittest.TestCase):
    def test_a_bad_keys_file_stops_the_start_with_its_line(self):
        with c.Workspace() as w:
            keys = os.path.join(w.root, "keys")
            for text, reason in [("Kestrune\n", "line 1: a product without a key"),
                                 ("# x\nKe%zz k\n", "line 2: the product name is not"),
                                 ("K " + "x" * 257 + "\n", "line 1: key 1 is not 1 to 256"),
                                 (None, "cannot be read")]:
                with self.subTest(reason):
                    if text is None:
                        os.unlink(keys)
                    else:
                        with open(keys, "w") as f:
                            f.write(text)
                    with self.assertRaisesRegex(AssertionError, reason):
                        c.Collector(w.db, "--upload-keys", keys)


if __name__ == "__main__":
    unittest.main()
