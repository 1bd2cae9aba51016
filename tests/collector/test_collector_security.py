"""The collector's guards for a server on the internet, on loopback in a
private network: upload keys checked from a request's head, TLS at the
listeners (a test CA made here with openssl), and a web view behind
passwords."""

import os
import signal
import socket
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
