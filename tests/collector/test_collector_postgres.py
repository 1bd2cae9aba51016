"""Collectors on one PostgreSQL database of the test's own: many uploads at
once through two collectors, a collector killed in the middle of a burst,
and the database going away under a running collector."""

import concurrent.futures
import http.client
import os
import re
import signal
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import collector_harness as c  # noqa: E402

server = None

# What a client meets when the collector goes away: a connection refused or
# reset, or an answer cut short (its head read, not all of its body).
CUT = (OSError, http.client.HTTPException)


def setUpModule():
    global server
    server = c.PostgresServer("fsync=off")


def tearDownModule():
    server.close()


_databases = iter(range(1, 1000))


def new_database():
    return server.create_database(f"collector_{next(_databases)}")


def distinct_log(n):
    """A log of its own for upload client `n`; every fifth one crashed."""
    stderr = c.traceback(f"ValueError: client {n}") if n % 5 == 0 else None
    return c.run_log(body=b"client %d\r\n" % n, stderr=stderr)


def log_name(n):
    """The log's file name, which the launcher sends with it: its run's time."""
    return f"2026-12-22_07.{n // 60:02d}.{n % 60:02d}.000000.log"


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


def stored_id(answer):
    return int(re.search(r"log (\d+)", answer).group(1))


class TwoCollectors(unittest.TestCase):
    def test_a_burst_through_two_collectors_is_stored_once_and_counted_exactly(self):
        uri = new_database()
        collectors = [c.Collector(uri), c.Collector(uri)]
        try:
            # 200 clients at once, each log to one of the two; the first 50
            # logs are also sent to the other at the same moment, as a log
            # kept by two launchers' sweeps could be.
            logs = [c.frame(distinct_log(n)) for n in range(200)]
            jobs = [(collectors[n % 2], logs[n], log_name(n)) for n in range(200)]
            jobs += [(collectors[(n + 1) % 2], logs[n], log_name(n)) for n in range(50)]
            start = threading.Barrier(len(jobs))

            def send(job):
                start.wait(60)
                return upload_until_stored(*job)

            with concurrent.futures.ThreadPoolExecutor(len(jobs)) as pool:
                answers = list(pool.map(send, jobs))

            # Both uploads of a log sent twice name the same row.
            ids = [stored_id(answer) for answer in answers]
            for n in range(50):
                self.assertEqual(ids[n], ids[200 + n])
            self.assertEqual(len(set(ids)), 200)
            summary = collectors[0].api("summary")
            self.assertEqual((summary["runs"], summary["crashed"], summary["uploads"]),
                             (200, 40, 250))
            self.assertEqual(collectors[1].api("summary"), summary)
            listed = collectors[1].api("logs?limit=1000")
            self.assertEqual(listed["total"], 200)
            uploads = sorted(row["uploads"] for row in listed["logs"])
            self.assertEqual(uploads, [1] * 150 + [2] * 50)
        finally:
            # Both stopped, whatever the first one's end.
            self.assertEqual([collector.stop() for collector in collectors], [0, 0])


class KilledCollector(unittest.TestCase):
    def test_every_upload_answered_200_survives_sigkill(self):
        uri = new_database()
        collector = c.Collector(uri)
        logs = {n: distinct_log(n) for n in range(120)}
        answered, cut = {}, []
        lock = threading.Lock()

        def send(n):
            try:
                status, answer = collector.post(c.frame(logs[n]), name=log_name(n))
            except CUT:
                status, answer = None, ""
            with lock:
                if status == 200:
                    answered[n] = stored_id(answer)
                    if len(answered) == 40:
                        collector.process.kill()
                else:
                    cut.append(n)

        try:
            with concurrent.futures.ThreadPoolExecutor(32) as pool:
                list(pool.map(send, logs))
        finally:
            self.assertEqual(collector.stop(), -signal.SIGKILL)
        self.assertGreaterEqual(len(answered), 40)
        self.assertTrue(cut, "the collector was killed after the last upload")

        # Another collector on the same database: every log answered 200
        # is there; the launchers whose uploads were cut send theirs again.
        collector = c.Collector(uri)
        try:
            for n, log_id in answered.items():
                self.assertEqual(collector.api(f"logs/{log_id}")["text"], logs[n].decode())
            for n in cut:
                upload_until_stored(collector, c.frame(logs[n]), log_name(n))
            summary = collector.api("summary")
            self.assertEqual(summary["runs"], len(logs))
            listed = collector.api("logs?limit=1000")
            self.assertEqual(listed["total"], len(logs))
            # A log stored just before the kill, its answer lost, is counted
            # as one run that was uploaded twice.
            self.assertLessEqual(summary["uploads"], len(logs) + len(cut))
        finally:
            self.assertEqual(collector.stop(), 0)


class DatabaseRestart(unittest.TestCase):
    def test_503_while_the_database_is_down_and_200_after_without_a_restart(self):
        collector = c.Collector(new_database())
        try:
            self.assertEqual(collector.post(c.frame(distinct_log(1)), name=log_name(1))[0], 200)
            self.assertTrue(server.stop())
            try:
                status, answer = collector.post(c.frame(distinct_log(2)), name=log_name(2))
                self.assertEqual(status, 503, answer)
                collector.wait_for_line(r" 503 not stored: ")
                self.assertEqual(collector.get("/api/summary")[0], 503)
            finally:
                self.assertTrue(server.start())
            self.assertEqual(collector.post(c.frame(distinct_log(2)), name=log_name(2))[0], 200)
            self.assertEqual(collector.api("summary")["runs"], 2)
            self.assertIsNone(collector.process.poll())
        finally:
            self.assertEqual(collector.stop(), 0)


if __name__ == "__main__":
    unittest.main()
