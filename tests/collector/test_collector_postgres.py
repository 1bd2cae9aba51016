"""Collectors on one PostgreSQL database of the test's own: many uploads at
once through two collectors, a collector killed in the middle of a burst,
and the database going away under a running collector."""

import concurrent.futures
import os
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import collector_harness as c  # noqa: E402

server = None


def setUpModule():
    global server
    server = c.PostgresServer("fsync=off")


def tearDownModule():
    server.close()


_databases = iter(range(1, 1000))


def new_database():
    return server.create_database(f"collector_{next(_databases)}")


class TwoCollectors(unittest.TestCase):
    def test_a_burst_through_two_collectors_is_stored_once_and_counted_exactly(self):
        uri = new_database()
        collectors = [c.Collector(uri), c.Collector(uri)]
        try:
            # 200 clients at once, each log to one of the two; the first 50
            # logs are also sent to the other at the same moment, as a log
            # kept by two launchers' sweeps could be.
            logs = [c.frame(c.burst_log(0, n)) for n in range(200)]
            jobs = [(collectors[n % 2], logs[n], c.burst_name(0, n)) for n in range(200)]
            jobs += [(collectors[(n + 1) % 2], logs[n], c.burst_name(0, n)) for n in range(50)]
            start = threading.Barrier(len(jobs))

            def send(job):
                start.wait(60)
                return c.upload_until_stored(*job)

            with concurrent.futures.ThreadPoolExecutor(len(jobs)) as pool:
                answers = list(pool.map(send, jobs))

            # Both uploads of a log sent twice name the same row.
            ids = [c.stored_id(answer) for answer in answers]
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
        c.kill_during_bursts(self, new_database(), rounds=4)


class DatabaseRestart(unittest.TestCase):
    def test_503_while_the_database_is_down_and_200_after_without_a_restart(self):
        collector = c.Collector(new_database())
        try:
            status, _ = collector.post(c.frame(c.burst_log(0, 1)), name=c.burst_name(0, 1))
            self.assertEqual(status, 200)
            self.assertTrue(server.stop())
            try:
                status, answer = collector.post(c.frame(c.burst_log(0, 2)), name=c.burst_name(0, 2))
                self.assertEqual(status, 503, answer)
                collector.wait_for_line(r" 503 not stored: ")
                self.assertEqual(collector.get("/api/summary")[0], 503)
            finally:
                self.assertTrue(server.start())
            status, _ = collector.post(c.frame(c.burst_log(0, 2)), name=c.burst_name(0, 2))
            self.assertEqual(status, 200)
            self.assertEqual(collector.api("summary")["runs"], 2)
            self.assertIsNone(collector.process.poll())
        finally:
            self.assertEqual(collector.stop(), 0)


if __name__ == "__main__":
    unittest.main()
