"""The collector as a process on a loopback port: what each upload is
answered, what it stores, how it treats a client that lies, and how it
refuses a bad command line or database."""

import hashlib
import os
import random
import resource
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import collector_harness as c  # noqa: E402


from collector_harness import exchange, marks, request_head  # noqa: E402


class Uploads(unittest.TestCase):
    def setUp(self):
        self.workspace = c.Workspace().__enter__()
        self.collector = c.Collector(self.workspace.db, "--max-log-size", "1M",
                                     "--hard-log-limit", "2M")

    def tearDown(self):
        self.assertEqual(self.collector.stop(), 0)
        self.workspace.__exit__(None, None, None)

    def test_a_log_is_stored_once_and_counted_again(self):
        log = c.run_log(body=b"first run\r\n")
        status, answer = self.collector.post(c.frame(log))
        self.assertEqual((status, answer), (200, "stored as log 1\n"))
        status, answer = self.collector.post(c.frame(log))
        self.assertEqual((status, answer), (200, "already stored as log 1, received 2 times\n"))

        summary = self.collector.api("summary")
        self.assertEqual((summary["runs"], summary["uploads"]), (1, 2))
        stored = self.collector.api("logs/1")
        self.assertEqual(stored["text"], log.decode())
        self.assertEqual((stored["product"], stored["version"], stored["bitness"]),
                         ("Kestrune", "1.2.0.5", 64))
        self.assertEqual(stored["client"], "127.0.0.1")
        # One line per upload on standard error.
        self.collector.wait_for_line(r" 127\.0\.0\.1 200 stored log 1 \(\d+ bytes, version 1\.2\.0\.5\)")
        self.collector.wait_for_line(r" 200 repeat of log 1, upload 2")

    def test_runs_are_told_apart_and_dated_by_their_log_names(self):
        log = c.run_log(body=b"--version\r\n")
        # Two runs with the same text; the first one's log kept and sent at
        # three exits.
        names = ["2026-12-20_07.00.46.000443.log", "2026-12-21_23.59.59.000999.log",
                 "2026-12-20_07.00.46.000443.log", "2026-12-20_07.00.46.000443.log"]
        answers = [self.collector.post(c.frame(log), name=name) for name in names]
        self.assertEqual(answers, [(200, "stored as log 1\n"), (200, "stored as log 2\n"),
                                   (200, "already stored as log 1, received 2 times\n"),
                                   (200, "already stored as log 1, received 3 times\n")])
        # Without a name, as an older launcher sends: a run of its own, dated
        # by its arrival.
        self.assertEqual(self.collector.post(c.frame(log))[0], 200)
        summary = self.collector.api("summary")
        self.assertEqual((summary["runs"], summary["uploads"]), (3, 5))
        days = {day["day"]: day["runs"] for day in summary["days"]}
        self.assertEqual((days["2026-12-20"], days["2026-12-21"]), (1, 1))
        first = self.collector.api("logs/1")
        self.assertEqual((first["name"], first["started"]),
                         ("2026-12-20_07.00.46.000443.log", "2026-12-20T07:00:46Z"))
        self.assertIsNone(self.collector.api("logs/3")["name"])

    def test_the_answers_that_settle_an_upload_are_marked(self):
        # A 200 names the digest of the body as received, stored now or
        # before; a final refusal gives its token, answered from the head,
        # at the frame's header or after the whole body. The launcher drops
        # a log on these alone, since portals and proxies answer 200 and 4xx
        # of their own.
        log = c.frame(c.run_log(body=b"marked\r\n"))
        stored = "sha256=" + hashlib.sha256(log).hexdigest()
        bad_marker = b"\x41" + log[1:]
        too_large = c.frame(b"x" * 2000, declared=(2 << 20) + 1)
        named = request_head(len(log)).replace(b"\r\n\r\n", b"\r\nX-Log-Name: x.log\r\n\r\n")
        rows = [
            ("stored", request_head(len(log)) + log, 200, stored, None),
            ("already stored", request_head(len(log)) + log, 200, stored, None),
            ("bad frame", request_head(len(log)) + bad_marker, 400, None, "bad-frame"),
            ("bad frame header, the rest unsent", request_head(500_000) + bad_marker[:5], 400,
             None, "bad-frame"),
            ("frame declares too much", request_head(len(too_large)) + too_large, 413, None,
             "too-large"),
            ("body over --max-body", request_head(1 << 30), 413, None, "too-large"),
            ("no length", b"POST /log/v5/ HTTP/1.1\r\nHost: l\r\n\r\n", 411, None,
             "length-required"),
            ("chunked", b"POST /log/v5/ HTTP/1.1\r\nHost: l\r\nTransfer-Encoding: chunked\r\n\r\n"
             b"0\r\n\r\n", 411, None, "length-required"),
            ("bad log name", named + log, 400, None, "bad-name"),
        ]
        for name, request, status, stored_mark, refused_mark in rows:
            with self.subTest(name):
                answer, _ = exchange(self.collector, request)
                self.assertEqual(marks(answer), (status, stored_mark, refused_mark), answer)
        self.assertEqual(self.collector.api("summary")["uploads"], 2)

    def test_the_count_of_logs_dropped_before_is_shown_with_the_upload(self):
        # Shown only when it is one number; the upload is stored either way.
        cases = [(b"X-Logs-Dropped: 7\r\n", r" 200 stored log 1 \(\d+ bytes, version 1\.2\.0\.5, "
                                              r"7 dropped before\)$"),
                 (b"X-Logs-Dropped: many\r\n", r" 200 repeat of log 1, upload 2 \(\d+ bytes, "
                                                 r"version 1\.2\.0\.5\)$"),
                 (b"X-Logs-Dropped: 1\r\nX-Logs-Dropped: 2\r\n",
                  r" 200 repeat of log 1, upload 3 \(\d+ bytes, version 1\.2\.0\.5\)$")]
        log = c.frame(c.run_log())
        for header, line in cases:
            with self.subTest(header):
                answer, _ = exchange(self.collector, request_head(len(log)).replace(
                    b"\r\n\r\n", b"\r\n" + header + b"\r\n") + log)
                self.assertTrue(answer.startswith(b"HTTP/1.1 200 "), answer[:80])
                self.collector.wait_for_line(line)
    def test_runs_named_far_from_their_arrival_are_dated_by_it(self):
        # A clock years ahead or behind, or a name any client may send: the
        # run keeps its name but is dated, listed and charted by its arrival.
        today = time.strftime("%Y-%m-%d", time.gmtime())
        names = ["9999-12-31_23.59.59.000999.log", "0000-01-01_00.00.00.000000.log",
                 "1999-12-31_23.59.59.000999.log", "2020-01-01_00.00.00.000001.log"]
        for n, name in enumerate(names):
            self.assertEqual(self.collector.post(c.frame(c.run_log(body=b"%d\r\n" % n)),
                                                 name=name)[0], 200)
        days = [day["day"] for day in self.collector.api("summary")["days"]]
        self.assertEqual(days, ["2020-01-01", today])
        listed = self.collector.api("logs")["logs"]
        self.assertEqual([log["name"] for log in listed], names[2::-1] + names[3:])
        for log in listed[:3]:
            self.assertEqual(log["started"], log["received"])
        dashboard = self.collector.get("/")[2].decode()
        self.assertIn(f'data-day="{today}" data-runs="3"', dashboard)
        self.assertNotIn("9999-", dashboard.split("<svg")[1].split("</svg>")[0])

    def test_a_malformed_log_name_is_refused_with_the_reason(self):
        log = c.frame(c.run_log())
        for name in ["x.log", "2026-12-22_07.00.46.000443", "2026-12-22_07.00.46.443.log",
                     "2026-12-22_07.00.46.001000.log", "2026-02-30_07.00.46.000443.log",
                     "2026-12-22_24.00.00.000000.log", "2026-12-22 07.00.46.000443.log",
                     "../../2026-12-22_07.00.46.000443.log", "2026-12-22_07.00.46.00044\u0663.log"]:
            with self.subTest(name):
                answer, _ = exchange(self.collector, request_head(len(log)).replace(
                    b"\r\n\r\n", b"\r\nX-Log-Name: " + name.encode() + b"\r\n\r\n") + log)
                self.assertTrue(answer.startswith(b"HTTP/1.1 400 "), answer[:80])
                self.assertIn(b"X-Log-Name must be a log name YYYY-MM-DD_HH.MM.SS.NNNNNN.log",
                              answer)
        twice = request_head(len(log)).replace(
            b"\r\n\r\n", b"\r\nX-Log-Name: 2026-12-22_07.00.46.000443.log"
            b"\r\nX-Log-Name: 2026-12-22_07.00.47.000443.log\r\n\r\n")
        answer, _ = exchange(self.collector, twice + log)
        self.assertTrue(answer.startswith(b"HTTP/1.1 400 "), answer[:80])
        self.assertEqual(self.collector.api("summary")["runs"], 0)

    def test_a_log_over_the_stored_size_keeps_its_head_and_its_crash(self):
        # 1.5 MB written to standard error, then a traceback: over
        # --max-log-size (1 MiB), under the hard limit (2 MiB).
        noise = b"".join(b"line %07d of noise\r\n" % n for n in range(75000))
        log = c.run_log(stderr=noise + c.traceback("MemoryError: too much"))
        status, answer = self.collector.post(c.frame(log))
        self.assertEqual((status, answer), (200, "stored as log 1\n"))
        stored = self.collector.api("logs/1")
        self.assertEqual((stored["size"], stored["crash_kind"], stored["exception_type"]),
                         (len(log), "traceback", "MemoryError"))
        self.assertLessEqual(stored["kept"], 1 << 20)
        kept = self.collector.get("/logs/1/raw")[2]
        self.assertEqual(len(kept), stored["kept"])
        self.assertTrue(kept.startswith(log[:1000]))
        self.assertTrue(kept.endswith(log[-3000:]))
        self.assertRegex(kept, rb"\r\nCOLLECTOR: of the %d bytes sent, the collector left out "
                               rb"here: \d+\r\n" % len(log))
        self.collector.wait_for_line(r" 200 stored log 1 \(%d bytes, \d+ left out, " % len(log))

    def test_malformed_and_oversized_frames_are_refused_with_the_reason(self):
        good = c.frame(c.run_log())
        cases = [
            ("wrong marker", b"\x41" + good[1:], 400, "bad frame marker 0x41"),
            ("declared over the hard limit", c.frame(b"x" * 2000, declared=(2 << 20) + 1), 413,
             "over the limit of 2097152"),
            ("truncated", good[:-3], 400, "cut off"),
            ("trailing bytes", good + b"\0\0", 400, "bytes follow the end"),
            ("declares more than it holds", c.frame(b"abc", declared=4), 400, "ends after 3 bytes"),
            ("expands past its size", c.frame(b"a" * 5000, declared=100), 400, "expands past"),
            ("empty body", b"", 400, "empty body"),
            ("random stream", b"\xf0\0\0\x03\xe8" + random.Random(7).randbytes(64), 400,
             "malformed frame"),
        ]
        for name, body, status, reason in cases:
            with self.subTest(name):
                answer = self.collector.post(body)
                self.assertEqual(answer[0], status, answer[1])
                self.assertIn(reason, answer[1])
        self.assertEqual(self.collector.api("summary")["runs"], 0)
        self.collector.wait_for_line(r" 413 refused: malformed frame: declared log size")

    def test_a_body_over_the_limit_is_refused_from_its_length_alone(self):
        # The largest frame of a log at the hard limit (2 MiB) is the limit;
        # one byte more is refused at once, although not one byte of the body
        # was sent.
        limit = 5 + (2 << 20) + (2 << 20) // 16 + 67
        answer, first = exchange(self.collector, request_head(limit + 1))
        self.assertTrue(answer.startswith(b"HTTP/1.1 413 "), answer[:60])
        self.assertIn(b"over the limit of %d" % limit, answer)
        self.assertLess(first, 2.0)  # no wait for a body

    def test_a_refused_frame_is_answered_before_the_rest_of_its_body(self):
        # Half a megabyte announced, a bad header sent, nothing more: the
        # answer comes at once, without waiting for the body.
        answer, first = exchange(self.collector, request_head(500_000) + b"\x41\0\0\x01\0")
        self.assertTrue(answer.startswith(b"HTTP/1.1 400 "), answer[:60])
        self.assertIn(b"bad frame marker 0x41", answer)
        self.assertLess(first, 2.0)

    def test_a_body_that_lies_about_its_length(self):
        log = c.frame(c.run_log())
        # Shorter than announced: the collector waits 5 s for more, then
        # refuses what it got.
        answer, _ = exchange(self.collector, request_head(len(log) + 50) + log)
        self.assertTrue(answer.startswith(b"HTTP/1.1 400 "), answer[:60])
        self.assertIn(b"body ended after %d of the %d bytes" % (len(log), len(log) + 50), answer)
        # Not final: the log may come whole next time, and is kept for it.
        self.assertEqual(marks(answer), (400, None, None))
        # Longer than announced: the rest is never taken for a request.
        extra = b"GET /api/summary HTTP/1.1\r\nHost: logs\r\n\r\n"
        answer, _ = exchange(self.collector, request_head(len(log)) + log + extra)
        self.assertEqual(answer.count(b"HTTP/1.1 "), 1, answer)
        self.assertTrue(answer.startswith(b"HTTP/1.1 200 "))
        # Without a length, or chunked, nothing is read.
        answer, _ = exchange(self.collector, b"POST /log/v5/ HTTP/1.1\r\nHost: l\r\n\r\n")
        self.assertTrue(answer.startswith(b"HTTP/1.1 411 "), answer[:60])
        answer, _ = exchange(self.collector, b"POST /log/v5/ HTTP/1.1\r\nHost: l\r\n"
                             b"Transfer-Encoding: chunked\r\n\r\n8\r\n" + log[:8] + b"\r\n0\r\n\r\n")
        self.assertTrue(answer.startswith(b"HTTP/1.1 411 "), answer[:60])
        self.assertEqual(self.collector.api("summary")["runs"], 1)

    def test_requests_that_are_not_strictly_http_are_refused(self):
        # What a proxy in front could read otherwise: each is refused 400
        # with its reason, nothing of it is served or stored, and the
        # collector goes on.
        log = c.frame(c.run_log())
        upload = request_head(len(log))
        page = b"GET /api/summary HTTP/1.1\r\nHost: logs\r\n\r\n"
        with_header = lambda line: page.replace(b"\r\n\r\n", b"\r\n" + line + b"\r\n\r\n")
        cases = [
            ("two Content-Length headers that differ",
             upload.replace(b"\r\n\r\n", b"\r\nContent-Length: %d\r\n\r\n" % (len(log) - 1)) + log,
             "two Content-Length headers that differ"),
            ("a NUL in the request line", b"POST /log/v5/\0 HTTP/1.1" + upload[22:] + log,
             "a NUL byte in the request line"),
            ("a NUL in the path", b"GET /api/summary\0x HTTP/1.1\r\nHost: logs\r\n\r\n",
             "a NUL byte in the request line"),
            ("a NUL escaped in the path", b"GET /logs/1/raw%00 HTTP/1.1\r\nHost: l\r\n\r\n",
             "a NUL (%00) in the request's target"),
            ("a NUL escaped in the search", b"GET /logs?q=%00 HTTP/1.1\r\nHost: l\r\n\r\n",
             "a NUL (%00)"),
            ("a NUL in the search", b"GET /api/logs?q=a\0b HTTP/1.1\r\nHost: l\r\n\r\n",
             "a NUL byte in the request line"),
            ("a NUL in a header's value", with_header(b"X-Note: a\0b"), "a NUL byte in a header"),
            ("a NUL in a header's name", with_header(b"X-\0Note: ab"), "a NUL byte in a header"),
            ("a control byte in a header", with_header(b"X-Note: a\x01b"),
             "a control byte in a header"),
            ("DEL in a header", with_header(b"X-Note: a\x7fb"), "a control byte in a header"),
            ("a CR inside a line", with_header(b"X-Note: a\rb"), "a CR that does not end a line"),
            ("a folded header", with_header(b"X-Note: a\r\n b"),
             "a header line that continues the one before"),
            ("a space before the colon", with_header(b"X-Note : a"),
             "a header name that is not a token"),
            ("no version", b"GET /api/summary\r\nHost: l\r\n\r\n", "METHOD TARGET HTTP/d.d"),
        ]
        for name, request, reason in cases:
            with self.subTest(name):
                answer, _ = exchange(self.collector, request)
                self.assertTrue(answer.startswith(b"HTTP/1.1 400 "), answer[:80])
                self.assertIn(reason.encode(), answer)
        # A tab in a value, and one length given twice alike, are HTTP.
        self.assertTrue(exchange(self.collector, with_header(b"X-Note: a\tb"))[0]
                        .startswith(b"HTTP/1.1 200 "))
        twice = upload.replace(b"\r\n\r\n", b"\r\nContent-Length: %d\r\n\r\n" % len(log))
        self.assertTrue(exchange(self.collector, twice + log)[0].startswith(b"HTTP/1.1 200 "))
        self.assertEqual(self.collector.api("summary")["runs"], 1)
        self.collector.wait_for_line(r" 127\.0\.0\.1 400 refused: malformed request: a NUL byte")

    def test_client_text_is_escaped_in_html_and_json(self):
        hostile = c.run_log(product='<b id="p">K</b>', body=b"<script>alert(1)</script>\r\n\xff\r\n",
                            stderr=c.traceback("ValueError: <img src=x onerror=alert(2)>"))
        self.assertEqual(self.collector.post(c.frame(hostile))[0], 200)
        # In the machine's context, a fatal signal's frames, a non-fatal
        # error and a termination.
        native = c.run_log(product='<b id="p">K</b>', closed=False,
                           context=["distribution = <script>alert(3)</script>",
                                    "libc = <img src=x onerror=alert(4)>",
                                    "locale = <b id=\"l\">C</b>"],
                           body=c.error_report("KeyError: <img src=x onerror=alert(5)>") +
                           c.fatal_report(function="<script>f</script>", symbol="<img>"))
        ended = c.run_log(
            body=b"STUB:stub:Terminated by signal <script>SIGTERM</script> (15)\r\n")
        for log in (native, ended):
            self.assertEqual(self.collector.post(c.frame(log))[0], 200)
        for path in ("/", "/logs", "/logs/1", "/logs/2", "/logs/3", "/crashes", "/errors",
                     "/logs?distribution=%3Cscript%3E&libc=%3Cimg%3E"):
            with self.subTest(path):
                status, headers, page = self.collector.get(path)
                self.assertEqual(status, 200)
                self.assertNotIn(b"<script", page)
                self.assertNotIn(b"<img", page)
                self.assertNotIn(b'<b id="p">', page)
                self.assertIn("default-src 'none'", headers["Content-Security-Policy"])
        page = self.collector.get("/logs/1")[2]
        self.assertIn(b"&lt;script&gt;alert(1)&lt;/script&gt;", page)
        self.assertIn(b'<pre class="traceback" id="traceback">Traceback', page)
        self.assertIn(b'<pre class="traceback" id="fatal-signal">STUB:stub:Fatal signal',
                      self.collector.get("/logs/2")[2])
        for path in ("/api/logs/1", "/api/logs/2", "/api/logs/3", "/api/crashes", "/api/errors",
                     "/api/logs"):
            with self.subTest(path):
                status, _, body = self.collector.get(path)
                self.assertEqual(status, 200)
                self.assertNotIn(b"<", body)
                self.assertIn(b"\\u003c", body)
        # As sent, byte for byte, as plain text that no browser runs.
        status, headers, raw = self.collector.get("/logs/1/raw")
        self.assertEqual(raw, hostile)
        self.assertEqual(headers["Content-Type"], "text/plain; charset=utf-8")
        self.assertEqual(headers["X-Content-Type-Options"], "nosniff")

    def test_filters_and_unknown_pages(self):
        for n, version in enumerate(["1.0", "1.0", "2.0"]):
            self.collector.post(c.frame(c.run_log(version=version, body=b"%d" % n)))
        self.assertEqual(self.collector.api("logs?version=1.0")["total"], 2)
        self.assertEqual(self.collector.api("logs?product=KESTRUNE&version=1.0")["total"], 2)
        self.assertEqual(self.collector.api("logs?version=2.0&crashed=no")["total"], 1)
        self.assertEqual(len(self.collector.api("logs?limit=1")["logs"]), 1)
        for path, status in [("/api/logs?crashed=maybe", 400), ("/api/logs?limit=0", 400),
                             ("/logs?product=" + "x" * 300, 400), ("/logs/99", 404),
                             ("/api/logs/99999999999999999999", 404), ("/nothing", 404)]:
            with self.subTest(path):
                self.assertEqual(self.collector.get(path)[0], status)


class WaysARunEnds(unittest.TestCase):
    def test_crashes_terminations_errors_and_the_machine_through_the_api(self):
        debian = ["distribution = Debian GNU/Linux 12 (bookworm)", "libc = glibc 2.36",
                  "processor = AMD EPYC 7B13", "processors = 15", "memory_mib = 23000",
                  "locale = C.UTF-8"]
        logs = [c.run_log("2.0", context=debian, closed=False, body=c.fatal_report()),
                c.run_log("2.0", product="Tally", closed=False, body=c.fatal_report(ended=False)),
                c.run_log("2.0", body=b"STUB:stub:Terminated by signal SIGTERM (15)\r\n"),
                c.run_log("2.0", context=debian[:2],
                          body=c.error_report("ValueError: row 1") * 2 +
                          c.error_report("ValueError: row 2", "unraisable hook")),
                c.run_log("2.0", context=["distribution = Fedora Linux 39", "libc = glibc 2.38"])]
        with c.Workspace() as w:
            collector = c.Collector(w.db)
            try:
                for log in logs:
                    self.assertEqual(collector.post(c.frame(log))[0], 200)
                summary = collector.api("summary")
                self.assertEqual({key: summary[key] for key in ("runs", "crashed", "terminated",
                                                                 "errors")},
                                 {"runs": 5, "crashed": 2, "terminated": 1, "errors": 3})
                self.assertEqual({v["product"]: (v["crashed"], v["terminated"], v["errors"])
                                  for v in summary["versions"]},
                                 {"Kestrune": (1, 1, 3), "Tally": (1, 0, 0)})
                # The report cut short is the same crash; the group names both
                # products.
                (group,) = collector.api("crashes")
                self.assertEqual((group["crash_kind"], group["signature"], group["count"],
                                  group["product"]),
                                 ("native", "SIGSEGV | app/crash.py:crash", 2, "Kestrune, Tally"))
                (error,) = collector.api("errors")
                self.assertEqual((error["signature"], error["reports"], error["runs"],
                                  error["product"]),
                                 ("ValueError | app/work.py:work", 3, 1, "Kestrune"))
                for query, total in [("distribution=debian+gnu/linux+12+(bookworm)", 2),
                                     ("libc=GLIBC+2.38", 1),
                                     ("distribution=Debian+GNU/Linux+12+(bookworm)&libc=glibc+2.36"
                                      "&crashed=no", 1),
                                     ("error=" + error["signature_id"], 1)]:
                    with self.subTest(query):
                        self.assertEqual(collector.api("logs?" + query)["total"], total)
                shown = collector.api("logs/1")
                self.assertEqual({key: shown[key] for key in ("distribution", "libc", "processor",
                                                              "processors", "memory_mib",
                                                              "locale", "crash_kind")},
                                 {"distribution": "Debian GNU/Linux 12 (bookworm)",
                                  "libc": "glibc 2.36", "processor": "AMD EPYC 7B13",
                                  "processors": 15, "memory_mib": 23000, "locale": "C.UTF-8",
                                  "crash_kind": "native"})
                self.assertEqual(collector.api("logs/3")["signal"], "SIGTERM")
                self.assertFalse(collector.api("logs/3")["crashed"])
                self.assertEqual([e["reports"] for e in collector.api("logs/4")["error_groups"]],
                                 [3])
                page = collector.get("/logs/1")[2].decode()
                for shown_text in ("<th>Distribution</th><td>Debian GNU/Linux 12 (bookworm)</td>",
                                   "<th>Memory</th><td>23000 MiB</td>", "Current thread 0x",
                                   "Thread 0x00007f3a1b2a8640", "#0 libc.so.6+0x15d9bd"):
                    self.assertIn(shown_text, page)
                self.assertIn('<table id="errors">', collector.get("/logs/4")[2].decode())
                # A run without the context lines shows none.
                self.assertNotIn("<th>Distribution</th>", collector.get("/logs/3")[2].decode())
            finally:
                self.assertEqual(collector.stop(), 0)


class LargeLog(unittest.TestCase):
    def test_a_large_log_is_shown_in_part_and_sent_whole(self):
        with c.Workspace() as w:
            collector = c.Collector(w.db)
            try:
                log = c.run_log(body=b"0123456789abcdef" * (200 << 10))  # 3.2 MiB
                self.assertEqual(collector.post(c.frame(log))[0], 200)
                shown = collector.api("logs/1")
                self.assertTrue(shown["text_truncated"])
                self.assertEqual(len(shown["text"]), 2 << 20)
                page = collector.get("/logs/1")[2]
                self.assertIn(b"The first 2097152 bytes", page)
                self.assertLess(len(page), 3 << 20)
                self.assertEqual(collector.get("/logs/1/raw")[2], log)
            finally:
                self.assertEqual(collector.stop(), 0)


class Triage(unittest.TestCase):
    def test_search_filters_and_retention_through_the_api(self):
        today = time.gmtime()
        old = time.gmtime(time.time() - 40 * 86400)
        name = lambda t: time.strftime("%Y-%m-%d_%H.%M.%S.000123.log", t)
        with c.Workspace() as w:
            collector = c.Collector(w.db)
            try:
                logs = [(c.run_log("2.0", stderr=c.traceback("KeyError: 'quota'")), name(old)),
                        (c.run_log("2.0", body=b"Synced the Ledger\r\n"), name(today)),
                        (c.run_log("2.1", product="kestrune"), name(today))]
                for log, log_name in logs:
                    self.assertEqual(collector.post(c.frame(log), name=log_name)[0], 200)
                for query, total in [("q=ledger", 1), ("q=keyerror+quota", 1),
                                     ("q=%22quota", 1), ("q=ledger+keyerror", 0),
                                     ("product=KESTRUNE", 3), ("product=kestrune&version=2.0", 2)]:
                    with self.subTest(query):
                        self.assertEqual(collector.api("logs?" + query)["total"], total)
                before = collector.api("summary")
            finally:
                self.assertEqual(collector.stop(), 0)

            # At its start, a collector told to keep 30 days deletes the run of
            # 40 days ago; the dashboard's counts keep it.
            collector = c.Collector(w.db, "--retain-days", "30")
            try:
                collector.wait_for_line(r"collector: retention deleted 1 runs started before ")
                self.assertEqual(collector.api("logs")["total"], 2)
                self.assertEqual(collector.api("logs?q=quota")["total"], 0)
                self.assertEqual(collector.api("summary"), before)
                self.assertEqual(before["crashed"], 1)
            finally:
                self.assertEqual(collector.stop(), 0)


class LargeLogsAtOnce(unittest.TestCase):
    def test_one_log_over_the_stored_size_is_expanded_at_a_time(self):
        # Six uploads at once of logs that expand to 48 MiB each from frames
        # of 200 KB: with each expanded on its own, the collector would hold
        # 288 MiB; one at a time, one of them and what is kept of it.
        size = 48 << 20
        with c.Workspace() as w:
            # In the sanitizer build, freed memory waits in a quarantine, where
            # it would count as held.
            collector = c.Collector(w.db, "--max-log-size", "1M", "--hard-log-limit", "64M",
                                    env={"ASAN_OPTIONS": "quarantine_size_mb=0"})
            try:
                base = collector.peak_kib() * 1024
                frames = [c.frame(c.run_log(body=b"run %d\r\n" % n + b"\n" * size))
                          for n in range(6)]
                results = [None] * len(frames)

                def upload(n):
                    results[n] = collector.post(frames[n])
                threads = [threading.Thread(target=upload, args=(n,)) for n in range(len(frames))]
                for thread in threads:
                    thread.start()
                for thread in threads:
                    thread.join(120)
                self.assertEqual([r[0] for r in results], [200] * len(frames))
                grown = collector.peak_kib() * 1024 - base
                self.assertLess(grown, 2 * size + (24 << 20), grown)
                self.assertEqual(collector.api("summary")["runs"], len(frames))
            finally:
                self.assertEqual(collector.stop(), 0)


class FullStore(unittest.TestCase):
    def test_a_store_that_cannot_write_answers_503(self):
        # A real limit on the size of the files the collector writes: the
        # write-ahead log cannot grow past 256 KiB, so a larger log cannot be
        # committed, while a small one still can.
        def limit_files():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (256 << 10, 256 << 10))

        with c.Workspace() as w:
            collector = c.Collector(w.db, preexec_fn=limit_files)
            try:
                big = c.frame(c.run_log(body=os.urandom(400 << 10)))
                answer, _ = exchange(collector, request_head(len(big)) + big)
                # Not marked: the launcher keeps the log and sends it again.
                self.assertEqual(marks(answer), (503, None, None), answer[:200])
                collector.wait_for_line(r" 503 not stored: ")
                self.assertEqual(collector.post(c.frame(c.run_log()))[0], 200)
                self.assertEqual(collector.api("summary")["runs"], 1)
            finally:
                self.assertEqual(collector.stop(), 0)


class KilledCollector(unittest.TestCase):
    def test_every_upload_answered_200_survives_sigkill_in_every_round(self):
        with c.Workspace() as w:
            c.kill_during_bursts(self, w.db, rounds=6)


class SeparateWebView(unittest.TestCase):
    def test_the_web_view_on_its_own_listener(self):
        with c.Workspace() as w:
            collector = c.Collector(w.db, "--view-listen", "127.0.0.1:0")
            try:
                self.assertIsNotNone(collector.view_port)
                self.assertNotEqual(collector.view_port, collector.port)
                self.assertEqual(collector.post(c.frame(c.run_log()))[0], 200)
                view = collector.view()
                # The upload listener serves nothing else, the view no upload.
                for path in ("/", "/api/summary", "/logs/1/raw"):
                    with self.subTest(path):
                        self.assertEqual(collector.get(path)[0], 404)
                        self.assertEqual(view.get(path)[0], 200)
                self.assertEqual(view.post(c.frame(c.run_log(body=b"2"))),
                                 (413, "a request to this path takes no body\n"))
                self.assertEqual(view.api("summary")["runs"], 1)
            finally:
                self.assertEqual(collector.stop(), 0)


class CommandLine(unittest.TestCase):
    def run_collector(self, *args):
        return subprocess.run([c.COLLECTOR, *args], capture_output=True, text=True, timeout=30)

    def test_bad_options_are_named_and_exit_2(self):
        cases = [
            (["--bogus"], "unknown option: --bogus"),
            (["--listen", "8080"], "--listen takes ADDRESS:PORT"),
            (["--listen", "127.0.0.1:65536"], "--listen takes ADDRESS:PORT"),
            (["--view-listen", "[::1]"], "--view-listen takes ADDRESS:PORT"),
            (["--max-connections-per-address", "0"],
             "--max-connections-per-address takes a number from 1"),
            (["--trusted-proxy", "proxy.internal"],
             "--trusted-proxy takes an IPv4 or IPv6 address"),
            (["--path", "log/v5/"], "--path takes an absolute path"),
            (["--max-log-size", "64Q"], "--max-log-size takes a byte count"),
            (["--max-log-size", "5G"], "--max-log-size takes a byte count"),
            (["--max-body", "7"], "--max-body takes a byte count of at least 8"),
            (["--retain-days", "0"], "--retain-days takes a number of days from 1 to 100000"),
            (["--hard-log-limit", "1M", "--max-log-size", "2M"],
             "--max-log-size is over --hard-log-limit"),
            (["--db"], "option --db needs a value"),
        ]
        for args, message in cases:
            with self.subTest(args):
                result = self.run_collector(*args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn("collector: " + message, result.stderr)
        result = self.run_collector("--help")
        self.assertEqual(result.returncode, 0)
        self.assertIn("--max-log-size", result.stdout)

    def test_a_database_that_cannot_be_opened_exits_1(self):
        with c.Workspace() as w:
            not_a_db = os.path.join(w.root, "notes.txt")
            with open(not_a_db, "w") as f:
                f.write("these are notes, not a database; long enough to be read as one\n" * 4)
            for db in (w.root, os.path.join(w.root, "missing", "logs.db"), not_a_db):
                with self.subTest(db):
                    result = self.run_collector("--listen", "127.0.0.1:0", "--db", db)
                    self.assertEqual(result.returncode, 1)
                    self.assertIn(f"collector: cannot open the database {db}: ", result.stderr)

    def test_an_address_in_use_exits_1(self):
        with c.Workspace() as w, socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            result = self.run_collector("--listen", f"127.0.0.1:{port}", "--db", w.db)
            self.assertEqual(result.returncode, 1)
            self.assertIn(f"collector: cannot listen on 127.0.0.1:{port}", result.stderr)


if __name__ == "__main__":
    unittest.main()
