"""The collector's guards for a server on the internet, on loopback in a
private network: upload keys checked from a request's head, TLS at the
listeners (a test CA made here with openssl), and a web view behind
passwords."""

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
        exchange(self.collector, request_head(10, headers=header_bytes(keyed("Kestrune", "x" + KEY))))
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
