"""The collector against clients that mean it harm, on loopback in a
private network: each attack runs for a while from other loopback addresses
(127.0.0.2 to 127.0.0.9) while a good client on 127.0.0.1 keeps uploading;
the collector's peak memory must stay bounded and every good upload must be
answered. Then a stop by SIGTERM while clients trickle, and the limit on
connections from one address."""

import os
import socket
import sqlite3
import subprocess
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "product"))
import harness  # noqa: E402,F401  (moves this process into a private network)
import collector_harness as c  # noqa: E402

ATTACKERS = [f"127.0.0.{n}" for n in range(2, 10)]
# Every address of this IPv6 network is this host's (bound with
# IPV6_FREEBIND), as 127.0.0.0/8 is.
subprocess.run(["ip", "-6", "route", "add", "local", "fd00:1::/64", "dev", "lo"], check=True)
IPV6_FREEBIND = 78
# A sanitized collector's allocator holds freed memory back for a while
# (its quarantine); a small one keeps the bound below meaningful there too.
ENVIRONMENT = {"ASAN_OPTIONS": "quarantine_size_mb=8"}
# The growth of the collector's peak memory that an attack may cause: its
# connections' memory, far below what one unbounded connection takes.
MEMORY_BOUND_KIB = 64 << 10
# The collector's deadline for a whole request head, and some slack.
HEAD_DEADLINE = 10
# A good upload must be answered well within the launcher's own patience.
ANSWERED_WITHIN = 3.0


def connect_as(address, collector, timeout=5.0, receive_buffer=None):
    six = ":" in address
    s = socket.socket(socket.AF_INET6 if six else socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(timeout)
    if receive_buffer is not None:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    if six:
        s.setsockopt(socket.IPPROTO_IPV6, IPV6_FREEBIND, 1)
    s.bind((address, 0))
    s.connect((collector.host, collector.port))
    return s


def connect_from(n, collector, **options):
    return connect_as(ATTACKERS[n % len(ATTACKERS)], collector, **options)


def closed_by_peer(s):
    """True when the other side has closed (or reset) the connection."""
    try:
        return s.recv(65536) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True


def tcp_address(address):
    """An IPv4 (host, port) as /proc/net/tcp writes it."""
    host, port = address
    return "%08X:%04X" % (int.from_bytes(socket.inet_aton(host), sys.byteorder), port)


def all_read(sockets, timeout=10, heads=False):
    """Waits, for at most `timeout` seconds, until the collector has read all
    that `sockets` sent: nothing is left in their send queues nor in the
    receive queues of the collector's ends (/proc/net/tcp lists both ends on
    loopback). A head that is not yet whole is looked at where it lies, not
    read: with `heads`, only the send queues must be empty. True when it
    has."""
    ends = [(tcp_address(s.getsockname()), tcp_address(s.getpeername())) for s in sockets]
    deadline = time.monotonic() + timeout
    while True:
        queues = {}  # (local, remote): (send queue, receive queue)
        with open("/proc/net/tcp") as table:
            next(table)
            for row in table:
                fields = row.split()
                queues[(fields[1], fields[2])] = tuple(int(n, 16) for n in fields[4].split(":"))
        if all((ours := queues.get((mine, theirs))) and ours[0] == 0 and
               (collectors := queues.get((theirs, mine))) and (heads or collectors[1] == 0)
               for mine, theirs in ends):
            return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.01)


def once_given_back(request, timeout=10):
    """The answer to `request` (a call returning (status, ...)) once it is no
    longer 503: what closed connections held is given back as the collector
    sees them go."""
    deadline = time.monotonic() + timeout
    while True:
        answer = request()
        if answer[0] != 503 or time.monotonic() >= deadline:
            return answer
        time.sleep(0.1)


# Each attack runs on a thread until `stop` is set and notes what it saw in
# `seen`.

def flood(head, piece):
    """Connections that send `head`, then `piece` again and again as fast as
    the collector takes it; one that the collector closes is opened again.
    Notes how many were cut and how their answers began."""
    def attack(collector, stop, seen):
        n = 0
        while not stop.is_set():
            s = connect_from(n, collector, timeout=0.5)
            n += 1
            try:
                s.sendall(head)
                while not stop.is_set():
                    try:
                        s.sendall(piece)
                    except socket.timeout:
                        pass
            except OSError:
                seen["cut"] = seen.get("cut", 0) + 1
                try:
                    s.settimeout(1)
                    seen.setdefault("answers", set()).add(s.recv(12))
                except OSError:
                    pass
            finally:
                s.close()

    return attack


def many_connections(send_a_byte):
    """200 connections, each sending one byte of a request head a second
    (or nothing); a connection that the collector closes is opened again.
    Notes how long each of the first 200 lived."""
    head = b"POST /log/v5/ HTTP/1.1\r\nHost: logs\r\nContent-Length: 100\r\n\r\n"

    def attack(collector, stop, seen):
        opened = {}
        for n in range(200):
            s = connect_from(n, collector)
            s.setblocking(False)
            opened[s] = (time.monotonic(), 0, True)
        lifetimes = seen.setdefault("lifetimes", [])
        while not stop.wait(1.0):
            for s, (since, at, first) in list(opened.items()):
                if closed_by_peer(s):
                    if first:
                        lifetimes.append(time.monotonic() - since)
                    s.close()
                    del opened[s]
                    fresh = connect_from(len(opened), collector)
                    fresh.setblocking(False)
                    opened[fresh] = (time.monotonic(), 0, False)
                elif send_a_byte and at < len(head) - 4:
                    try:
                        s.send(head[at:at + 1])
                        opened[s] = (since, at + 1, first)
                    except OSError:
                        pass
        seen["first_still_open"] = sum(first for _, _, first in opened.values())
        for s in opened:
            s.close()

    return attack


class HostileClients(unittest.TestCase):
    def setUp(self):
        self.workspace = c.Workspace().__enter__()
        self.uploads = 0

    def tearDown(self):
        self.workspace.__exit__(None, None, None)

    def start(self, *args, listen="127.0.0.1:0"):
        collector = c.Collector(self.workspace.db, *args, listen=listen, env=ENVIRONMENT)
        self.addCleanup(collector.stop)
        return collector

    def good_upload(self, collector):
        """One upload of a log of its own; returns (status, seconds)."""
        self.uploads += 1
        log = c.run_log(body=b"good run %d\r\n" % self.uploads)
        start = time.monotonic()
        status, answer = collector.post(c.frame(log))
        return status, time.monotonic() - start

    def test_attacks_leave_memory_bounded_and_good_uploads_answered(self):
        cases = [
            # name, attack, seconds, what the attack must have seen
            ("endless header lines",
             flood(b"POST /log/v5/ HTTP/1.1\r\nHost: logs\r\n",
                   b"X-Filler: " + b"a" * 4000 + b"\r\n"),
             4, lambda seen: self.assertGreater(seen.get("cut", 0), 0, "never cut")),
            ("a chunked body to a page",
             flood(b"POST /api/summary HTTP/1.1\r\nHost: logs\r\n"
                   b"Transfer-Encoding: chunked\r\n\r\n",
                   b"10000\r\n" + b"z" * 0x10000 + b"\r\n"),
             4, lambda seen: self.assertIn(b"HTTP/1.1 413", seen.get("answers", set()))),
            ("200 connections trickling a byte a second", many_connections(True),
             HEAD_DEADLINE + 3,
             # Cut by the deadline for the whole head, not by silence.
             lambda seen: (self.assertEqual(seen["first_still_open"], 0),
                           self.assertGreater(min(seen["lifetimes"]), HEAD_DEADLINE - 1))),
            ("200 idle connections", many_connections(False), 4, lambda seen: None),
        ]
        for name, attack, seconds, check in cases:
            with self.subTest(name):
                collector = self.start()
                self.assertEqual(self.good_upload(collector)[0], 200)
                before = collector.peak_kib()
                stop, seen = threading.Event(), {}
                attacker = threading.Thread(target=attack, args=(collector, stop, seen))
                attacker.start()
                answers = []
                try:
                    deadline = time.monotonic() + seconds
                    while time.monotonic() < deadline:
                        answers.append(self.good_upload(collector))
                        time.sleep(0.25)
                finally:
                    stop.set()
                    attacker.join(30)
                grown = collector.peak_kib() - before
                self.assertEqual({status for status, _ in answers}, {200})
                self.assertLess(max(seconds for _, seconds in answers), ANSWERED_WITHIN)
                self.assertLess(grown, MEMORY_BOUND_KIB, f"peak memory grew by {grown} KiB")
                check(seen)
                self.assertEqual(collector.stop(), 0)

    def test_sigterm_ends_the_collector_at_once_while_clients_trickle(self):
        collector = self.start()
        for _ in range(5):
            self.assertEqual(self.good_upload(collector)[0], 200)
        trickling = []
        for n in range(100):
            s = connect_from(n, collector)
            s.sendall(b"POST /log/v5/ HTT")
            trickling.append(s)
        # A body on its way too.
        body = c.frame(c.run_log(body=b"x" * 5000))
        halfway = connect_from(0, collector)
        halfway.sendall(b"POST /log/v5/ HTTP/1.1\r\nHost: l\r\nContent-Length: %d\r\n\r\n"
                        % len(body) + body[:len(body) // 2])
        self.assertTrue(all_read(trickling, heads=True) and all_read([halfway]))
        start = time.monotonic()
        self.assertEqual(collector.stop(), 0)
        self.assertLess(time.monotonic() - start, 3.0)
        self.assertIn("collector: stopped\n", collector.lines)
        for s in trickling + [halfway]:
            s.close()
        with sqlite3.connect(self.workspace.db) as db:
            self.assertEqual(db.execute("PRAGMA integrity_check").fetchone(), ("ok",))
            self.assertEqual(db.execute("SELECT count(*) FROM runs").fetchone(), (5,))

    def test_bodies_and_answers_beyond_the_servers_budget_are_answered_503(self):
        # With --max-body 128K the bodies held at once may take 512 KiB: four
        # bodies one byte short of 128 KiB hold it, so a fifth is refused as
        # it comes.
        collector = self.start("--max-body", "128K", "--max-log-size", "4M")
        length = 128 << 10
        head = b"POST /log/v5/ HTTP/1.1\r\nHost: l\r\nContent-Length: %d\r\n\r\n" % length
        start = b"\xf0" + (1 << 20).to_bytes(4, "big") + b"\0" * (length - 6)
        holding = [connect_from(n, collector) for n in range(5)]
        for s in holding[:4]:
            s.sendall(head + start)
        self.assertTrue(all_read(holding[:4]))
        holding[4].sendall(head + start)
        self.assertTrue(holding[4].recv(100).startswith(b"HTTP/1.1 503 "))
        for s in holding:
            s.close()
        # With --max-log-size 4M the pages' answers held at once may take
        # 16 MiB: four clients that do not read a log of 4 MiB hold it, so a
        # fifth must wait for them to go.
        log = c.run_log(body=b"a" * ((4 << 20) - 1024))
        self.assertEqual(once_given_back(lambda: collector.post(c.frame(log)))[0], 200)
        request = b"GET /logs/1/raw HTTP/1.1\r\nHost: l\r\n\r\n"
        readers, starts = [], []
        for n in range(5):
            # A small receive buffer, so that the answer stays held; the next
            # reader asks once this one's answer has begun, and so is held.
            reader = connect_from(n, collector, timeout=30, receive_buffer=4096)
            reader.sendall(request)
            readers.append(reader)
            starts.append(reader.recv(100))
        self.assertTrue(starts[3].startswith(b"HTTP/1.1 200 "))
        self.assertTrue(starts[4].startswith(b"HTTP/1.1 503 "))
        for reader in readers:
            reader.close()
        self.assertEqual(once_given_back(lambda: collector.get("/logs/1/raw"))[2], log)

    def test_connections_are_limited_per_address_and_per_network(self):
        # 20 connections that send nothing, from one address, from 20
        # addresses of one IPv4 /24 and from 20 of one IPv6 /64, each
        # against a limit of 8: the 12 that make the least progress on their
        # heads (all of them equal here, so the oldest) are closed, 8 held;
        # a client of another network is served all the same.
        cases = [
            ("one address", "--max-connections-per-address", lambda n: "127.0.0.2", "127.0.0.1"),
            ("one /24", "--max-connections-per-prefix", lambda n: f"127.0.1.{n + 1}", "127.0.0.1"),
            ("one /64", "--max-connections-per-prefix", lambda n: f"fd00:1::{n + 1:x}", "::1"),
        ]
        for name, option, source, listen in cases:
            with self.subTest(name):
                collector = self.start(option, "8", listen=f"[{listen}]:0")
                held = [connect_as(source(n), collector) for n in range(20)]
                for s in held:
                    s.setblocking(False)
                # Cut as the collector gets to them; then no more than those.
                cut = set()
                deadline = time.monotonic() + 10
                while len(cut) < 12 and time.monotonic() < deadline:
                    time.sleep(0.1)
                    cut.update(s for s in held if s not in cut and closed_by_peer(s))
                time.sleep(0.5)
                cut.update(s for s in held if s not in cut and closed_by_peer(s))
                self.assertEqual(self.good_upload(collector)[0], 200)
                self.assertEqual(len(cut), 12)
                self.assertEqual(cut, set(held[:12]))
                for s in held:
                    s.close()
                self.assertEqual(collector.stop(), 0)

    def test_at_the_limit_the_head_with_the_least_progress_makes_room(self):
        collector = self.start("--max-connections", "8")
        # Seven connections that have sent part of a head, then an eighth
        # that has sent nothing: the good client's connection takes the
        # eighth's place, although that one is the newest.
        partial = [connect_from(n, collector) for n in range(7)]
        for s in partial:
            s.sendall(b"POST /log/v5/ HTTP/1.1\r\nHost: ")
        self.assertTrue(all_read(partial, heads=True))
        idle = connect_from(7, collector)
        idle.setblocking(False)
        self.assertEqual(self.good_upload(collector)[0], 200)
        deadline = time.monotonic() + 10
        while not closed_by_peer(idle) and time.monotonic() < deadline:
            time.sleep(0.05)
        for s in partial:
            s.setblocking(False)
        self.assertEqual([closed_by_peer(s) for s in partial + [idle]], [False] * 7 + [True])
        for s in partial + [idle]:
            s.close()
        # Eight connections past their heads, their bodies coming: nothing
        # may make room, so a new connection is closed at once.
        head = b"POST /log/v5/ HTTP/1.1\r\nHost: l\r\nContent-Length: 1000\r\n\r\n\xf0\0\0"
        bodies = [connect_from(n, collector) for n in range(8)]
        for s in bodies:
            s.sendall(head)
        self.assertTrue(all_read(bodies))
        late = connect_from(0, collector)
        self.assertEqual(late.recv(100), b"")
        for s in bodies + [late]:
            s.close()

    def test_a_trusted_proxy_names_its_clients_and_is_not_limited_as_one(self):
        proxy = ATTACKERS[0]
        collector = self.start("--trusted-proxy", proxy, "--max-connections-per-address", "2")

        def upload_from(source, forwarded, n):
            body = c.frame(c.run_log(body=b"through the proxy %d\r\n" % n))
            s = connect_as(source, collector, timeout=30)
            s.sendall(b"POST /log/v5/ HTTP/1.1\r\nHost: l\r\n%sContent-Length: %d\r\n\r\n"
                      % (forwarded, len(body)) + body)
            answer = s.recv(100)
            s.close()
            self.assertTrue(answer.startswith(b"HTTP/1.1 200 "), answer)

        # Its connections are many clients': more than the per-address limit
        # are held.
        held = [connect_as(proxy, collector) for _ in range(5)]
        cases = [
            # from, X-Forwarded-For headers, the client stored
            (proxy, b"X-Forwarded-For: 10.1.2.3, 192.0.2.7\r\n", "192.0.2.7"),
            (proxy, b"X-Forwarded-For: 10.9.9.9\r\nX-Forwarded-For: 2001:db8::5\r\n",
             "2001:db8::5"),
            (proxy, b"X-Forwarded-For: 192.0.2.7, not an address\r\n", proxy),
            (proxy, b"", proxy),
            # Anyone else may not name a client.
            ("127.0.0.1", b"X-Forwarded-For: 192.0.2.8\r\n", "127.0.0.1"),
        ]
        for n, (source, forwarded, client) in enumerate(cases):
            with self.subTest(forwarded):
                upload_from(source, forwarded, n)
                self.assertEqual(collector.api(f"logs/{n + 1}")["client"], client)
        for s in held:
            s.setblocking(False)
        self.assertEqual([closed_by_peer(s) for s in held], [False] * 5)
        for s in held:
            s.close()

if __name__ == "__main__":
    unittest.main()
