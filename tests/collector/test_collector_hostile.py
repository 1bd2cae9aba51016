"""The collector against clients that mean it harm, on loopback in a
private network: each attack (collector_attacks.py) runs for a while from
other loopback addresses, of the good client's network (127.0.0.2 to
127.0.0.9) or of networks of their own, while a good client on 127.0.0.1
keeps uploading and reading the dashboard; the collector's peak memory must
stay within the bound of what that attack may hold, and every good upload
and page must be answered, within the launcher's own patience (its 30 s).
Then a stop by SIGTERM while clients trickle, the budgets, and the limits on
connections."""

import os
import random
import resource
import socket
import sqlite3
import ssl
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "product"))
import harness  # noqa: E402,F401  (moves this process into a private network)
import collector_attacks as attacks  # noqa: E402
import collector_harness as c  # noqa: E402
from collector_attacks import closed_by_peer  # noqa: E402

ATTACKERS = [f"127.0.0.{n}" for n in range(2, 10)]
# Every address of this IPv6 network is this host's (bound with
# IPV6_FREEBIND), as 127.0.0.0/8 is.
subprocess.run(["ip", "-6", "route", "add", "local", "fd00:1::/64", "dev", "lo"], check=True)
# A sanitized collector's allocator holds freed memory back for a while
# (its quarantine); a small one keeps the bounds below meaningful there too.
ENVIRONMENT = {"ASAN_OPTIONS": "quarantine_size_mb=8"}
# The growth of the collector's peak memory that an attack on connections
# may cause: their memory, far below what one unbounded connection takes.
MEMORY_BOUND_KIB = 64 << 10
# The collector's deadline for a whole request head, and some slack.
HEAD_DEADLINE = 10


def connect_as(address, collector, **options):
    return attacks.connect_as(address, collector.host, collector.port, **options)


def connect_from(n, collector, **options):
    return connect_as(ATTACKERS[n % len(ATTACKERS)], collector, **options)


def tcp_address(address):
    """An IPv4 (host, port) as /proc/net/tcp writes it."""
    host, port = address
    return "%08X:%04X" % (int.from_bytes(socket.inet_aton(host), sys.byteorder), port)


def tcp_queues():
    """Every loopback connection's ends as /proc/net/tcp lists them:
    (local, remote): (state, send queue, receive queue)."""
    queues = {}
    with open("/proc/net/tcp") as table:
        next(table)
        for row in table:
            fields = row.split()
            queues[(fields[1], fields[2])] = (int(fields[3], 16),
                                              *(int(n, 16) for n in fields[4].split(":")))
    return queues


def let_go(sockets, timeout=10):
    """Closes `sockets` and waits, for at most `timeout` seconds, until the
    collector has closed its ends too, so that they no longer count toward
    its limits. True when it has."""
    ends = []
    for s in sockets:
        try:
            ends.append((tcp_address(s.getpeername()), tcp_address(s.getsockname())))
        except OSError:  # reset by the collector: its end is gone already
            pass
        s.close()
    deadline = time.monotonic() + timeout
    established, close_wait = 0x01, 0x08
    while any(queues.get(end, (0,))[0] in (established, close_wait)
              for queues in [tcp_queues()] for end in ends):
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.01)
    return True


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
        queues = tcp_queues()
        if all((ours := queues.get((mine, theirs))) and ours[1] == 0 and
               (collectors := queues.get((theirs, mine))) and (heads or collectors[2] == 0)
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


class Attacked(unittest.TestCase):
    """A collector of each case's own, and the good client."""

    def setUp(self):
        self.workspace = c.Workspace().__enter__()
        self.uploads = 0

    def tearDown(self):
        self.workspace.__exit__(None, None, None)

    def start(self, *args, listen="127.0.0.1:0", ca=None):
        collector = c.Collector(self.workspace.db, *args, listen=listen, env=ENVIRONMENT, ca=ca)
        self.addCleanup(collector.stop)
        return collector

    def good_upload(self, collector):
        """One upload of a log of its own; returns (status, seconds)."""
        self.uploads += 1
        log = c.run_log(body=b"good run %d\r\n" % self.uploads)
        start = time.monotonic()
        status, answer = collector.post(c.frame(log))
        return status, time.monotonic() - start

    def under_attack(self, name, options, attack, seconds, bound_kib, check=None, setup=None,
                     ca=None):
        """One row of an attack table: a collector started with `options`
        (and `setup(collector)` done), then `attack(collector)` for
        `seconds` while the good client uploads a log and asks for the
        dashboard every quarter of a second (over TLS, verified against
        `ca`, when the options serve it). Each must be answered 200
        within the launcher's 30 s (the client's time-out), and the
        collector's peak memory may grow by less than `bound_kib`;
        `check(seen)` looks at what the attack saw."""
        with self.subTest(name):
            collector = self.start(*options, ca=ca)
            if setup:
                setup(collector)
            self.assertEqual(self.good_upload(collector)[0], 200)
            before = collector.peak_kib()
            uploads, pages = [], []
            with attack(collector) as running:
                deadline = time.monotonic() + seconds
                while time.monotonic() < deadline:
                    uploads.append(self.good_upload(collector)[0])
                    pages.append(collector.get("/")[0])
                    time.sleep(0.25)
            grown = collector.peak_kib() - before
            self.assertEqual(set(uploads), {200})
            self.assertEqual(set(pages), {200})
            self.assertLess(grown, bound_kib, f"peak memory grew by {grown} KiB")
            if check:
                check(running.seen)
            self.assertEqual(collector.stop(), 0)


class HostileClients(Attacked):
    def test_attacks_leave_memory_bounded_and_good_uploads_answered(self):
        def flood(head, piece):
            return lambda collector: attacks.Flood(collector.host, collector.port, ATTACKERS,
                                                   head, piece)

        def trickling(send):
            return lambda collector: attacks.Trickling(collector.host, collector.port, ATTACKERS,
                                                       25, interval=1.0, send=send)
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
             4, lambda seen: self.assertIn(b"HTTP/1.1 413", seen["answers"])),
            ("200 connections trickling a byte a second", trickling(True), HEAD_DEADLINE + 3,
             # Cut by the deadline for the whole head, not by silence.
             lambda seen: (self.assertEqual(seen["first_still_open"], 0),
                           self.assertGreater(min(seen["lifetimes"]), HEAD_DEADLINE - 1))),
            ("200 idle connections", trickling(False), 4, None),
        ]
        for name, attack, seconds, check in cases:
            self.under_attack(name, (), attack, seconds, MEMORY_BOUND_KIB, check)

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
        collector = self.start("--max-body", "128K", "--max-log-size", "1M")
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
        # With --max-log-size 1M the pages' answers held at once may take
        # 4 MiB: a client that does not read the page of a log of 1 MiB of
        # "<" (4 MiB once escaped) holds it, so a second must wait for it to
        # go; the log as kept, sent a block at a time, holds a block.
        log = c.run_log(body=b"<" * ((1 << 20) - 1024))
        self.assertEqual(once_given_back(lambda: collector.post(c.frame(log)))[0], 200)
        readers, starts = [], []
        for n, path in enumerate(["/logs/1", "/logs/1", "/logs/1/raw"]):
            # A small receive buffer, so that the answer stays held; the next
            # reader asks once this one's answer has begun, and so is held.
            reader = connect_from(n, collector, timeout=30, receive_buffer=4096)
            reader.sendall(b"GET %s HTTP/1.1\r\nHost: l\r\n\r\n" % path.encode())
            readers.append(reader)
            starts.append(reader.recv(100)[:13])
        self.assertEqual(starts, [b"HTTP/1.1 200 ", b"HTTP/1.1 503 ", b"HTTP/1.1 503 "])
        for reader in readers:
            reader.close()
        self.assertEqual(once_given_back(lambda: collector.get("/logs/1"))[0], 200)
        self.assertEqual(collector.get("/logs/1/raw")[2], log)

    def test_connections_are_limited_per_address_and_per_network(self):
        # 20 connections that send nothing, from one address, from 20
        # addresses of one IPv4 /24 and from 20 of one IPv6 /64, each
        # against a limit of 8: the 12 that have gone the longest without
        # progress on their heads (none has sent a byte: the 12 accepted
        # first) are closed, 8 held; a client of another network is served
        # all the same.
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

    def test_at_the_limit_the_head_without_progress_longest_makes_room(self):
        collector = self.start("--max-connections", "8")
        # Seven connections, then an eighth that sends part of a head, then
        # the seven a byte each: the eighth has gone the longest without
        # progress, though it is the newest and has sent the most, and the
        # good client's connection takes its place. (Each pause lets the
        # collector look at what was sent, which it does within a turn.)
        early = [connect_from(n, collector) for n in range(7)]
        stale = connect_from(7, collector)
        stale.sendall(b"POST /log/v5/ HTTP/1.1\r\nHost: ")
        self.assertTrue(all_read([stale], heads=True))
        time.sleep(0.5)
        for s in early:
            s.sendall(b"P")
        self.assertTrue(all_read(early, heads=True))
        time.sleep(0.5)
        self.assertEqual(self.good_upload(collector)[0], 200)
        stale.setblocking(False)
        deadline = time.monotonic() + 10
        while not closed_by_peer(stale) and time.monotonic() < deadline:
            time.sleep(0.05)
        for s in early:
            s.setblocking(False)
        self.assertEqual([closed_by_peer(s) for s in early + [stale]], [False] * 7 + [True])
        self.assertTrue(let_go(early + [stale]))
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


class OverTLS(Attacked):
    """The attacks of a TLS listener's own: its handshake trickled, left
    half made, or made and then nothing sent, each counted toward the head's
    deadline in the lobby while good clients upload over TLS."""

    def test_handshakes_that_stall_cost_their_connections_only(self):
        ca = c.TestCA(self.workspace.root)
        certificate, key = ca.issue("collector")
        options = ("--tls-cert", certificate, "--tls-key", key)
        hello = attacks.client_hello()

        def idle(handshake):
            return lambda collector: attacks.IdleTLS(collector.host, collector.port, ATTACKERS,
                                                     25, handshake=handshake)

        def cut_at_the_deadline(seen):
            self.assertEqual(seen["first_still_open"], 0)
            self.assertGreater(min(seen["lifetimes"]), HEAD_DEADLINE - 1)
        cases = [
            ("200 handshakes trickled a byte a second",
             lambda collector: attacks.Trickling(collector.host, collector.port, ATTACKERS, 25,
                                                 interval=1.0, head=hello),
             HEAD_DEADLINE + 3, cut_at_the_deadline),
            ("200 handshakes left half made", idle(False), HEAD_DEADLINE + 3,
             lambda seen: self.assertGreaterEqual(seen["cut"], 200)),
            ("200 idle TLS connections", idle(True), HEAD_DEADLINE + 3,
             lambda seen: self.assertGreaterEqual(seen["cut"], 200)),
        ]
        for name, attack, seconds, check in cases:
            self.under_attack(name, options, attack, seconds, MEMORY_BOUND_KIB, check,
                              ca=ca.certificate)


class ManyAddresses(Attacked):
    """Connections trickling a byte of a head every 2 s, reopened when cut,
    from 249 addresses in seven /24 networks (the good client's among them),
    40 from each: nearly 10,000 against the 1,024 that the collector holds,
    more than 256 from each network and 128 from one address. Those that
    have gone the longest without progress on their heads make room for
    the good client."""

    def test_249_addresses_each_trickling_40_connections(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 16384)), hard))
        sources = attacks.addresses([f"127.0.{n}" for n in range(7)], 36)[:249]

        def trickling(collector):
            return attacks.Trickling(collector.host, collector.port, sources, 40, interval=2.0)
        self.under_attack("249 × 40 trickling connections", (), trickling, 20, MEMORY_BOUND_KIB,
                          lambda seen: self.assertGreater(seen["cut"], 0))

class LargeLogs(Attacked):
    """Frames that expand 225 times (64 MiB of one byte in 290 KB; the
    collector's hard limit made 64 MiB so that each costs a quarter of the
    default's), sent again and again at once: they take their turns in the
    lane of logs over --max-log-size, one expanded at a time, while the
    ordinary uploads have a lane of their own."""

    OPTIONS = ("--max-log-size", "1M", "--hard-log-limit", "64M")
    # One log over --max-log-size being expanded: its body and its expanded
    # log, then the log and its kept part (README, Memory), at that limit;
    # the bodies waiting for the lane are small.
    BOUND_KIB = (2 * 64 + 32) << 10

    @classmethod
    def setUpClass(cls):
        cls.bomb = c.frame(b"\0" * (64 << 20))

    def bombs(self, sources, connections):
        return lambda collector: attacks.Uploads(collector.host, collector.port, sources,
                                                 connections, self.bomb)

    def test_bombs_from_one_address_and_from_sixteen_networks(self):
        def expanded(seen):
            self.assertGreater(seen.get(200, 0), 0, seen)
        cases = [
            ("32 connections of one address", self.bombs(["127.0.1.2"], 32)),
            ("16 networks, 2 connections each",
             self.bombs(attacks.addresses([f"127.0.{n}" for n in range(1, 17)], 1), 32)),
        ]
        for name, attack in cases:
            self.under_attack(name, self.OPTIONS, attack, 8, self.BOUND_KIB, expanded)


class BodyHolders(Attacked):
    """Five connections from one network, each announcing the largest body
    (a frame that declares the hard limit), sending all of it but its last
    KiB at once, then a byte every 2 s; each that is cut is opened and filled
    again. The hard limit made 16 MiB, so that the bodies' budget
    (4 × --max-body) is 68 MiB where the default's is 1,088 MiB."""

    def test_five_body_holders_with_refill(self):
        largest = 5 + (16 << 20) + (16 << 20) // 16 + 67  # --max-body at that limit

        def holders(collector):
            return attacks.BodyHolders(collector.host, collector.port, "127.0.1.2", 5, largest,
                                       16 << 20)

        def cut(seen):
            # Cut for the good client's room, or for not moving.
            self.assertGreater(seen.get(503, 0) + seen.get(400, 0), 0, seen)
        # The bodies' budget, and the connections' memory.
        self.under_attack("five body holders with refill",
                          ("--max-log-size", "1M", "--hard-log-limit", "16M"), holders, 15,
                          (4 * largest >> 10) + MEMORY_BOUND_KIB, cut)

    def test_a_body_that_trickles_after_its_bulk_is_cut(self):
        # A byte a second never stalls the body for the 5 s that cut a silent
        # one, and a length of 1 MB would have allowed it 26 s; 16 KiB in
        # the last 10 s is what keeps it.
        collector = self.start()
        s = connect_from(0, collector, timeout=30)
        s.sendall(b"POST /log/v5/ HTTP/1.1\r\nHost: l\r\nContent-Length: 1000000\r\n\r\n"
                  b"\xf0\0\x10\0\0" + bytes(100_000))
        s.settimeout(1)
        answer = b""
        while not answer:
            try:
                answer = s.recv(200)
            except socket.timeout:
                s.sendall(b"\0")
        while chunk := s.recv(4096):
            answer += chunk
        self.assertTrue(answer.startswith(b"HTTP/1.1 400 "), answer)
        self.assertRegex(answer, rb"body ended after 1000\d\d of the 1000000 bytes")
        s.close()


class SlowReaders(Attacked):
    """Clients that ask for the log as kept (64 MiB) and read it slowly: it
    is sent a block at a time, each read from the store in a read of its
    own as the answer goes out, so that they hold a block each, not a log,
    and no read of the store is held open while they read."""

    @classmethod
    def setUpClass(cls):
        cls.log = c.run_log(body=b"0123456789abcdef" * ((64 << 20) // 16 - 256))

    def store_log(self, collector):
        self.assertEqual(collector.post(c.frame(self.log))[0], 200)

    def readers(self, count, rate):
        return lambda collector: attacks.SlowReaders(collector.host, collector.port, "127.0.1.2",
                                                     count, "/logs/1/raw", rate)

    def test_four_slow_readers_of_a_64_mib_log(self):
        def served(seen):
            self.assertEqual(seen.get(200), 4, seen)
            self.assertGreater(seen["read"], 4 << 20)
        self.under_attack("four readers at 0.5 MB/s", (), self.readers(4, 512 << 10), 10,
                          MEMORY_BOUND_KIB, served, setup=self.store_log)

    def test_a_reader_that_trickles_is_cut(self):
        # It takes 100 bytes a second: once the buffers between are full, the
        # answer moves by less than 16 KiB in 10 s (and by nothing for a
        # while, which the library's time-out sees too), and the collector
        # gives it up. Read at once afterwards, the answer is cut short. Over
        # TLS the pace is the client's own socket's, past the relay.
        ca = c.TestCA(self.workspace.root)
        certificate, key = ca.issue("collector")
        for name, options, tls in [("plain", (), None),
                                   ("TLS", ("--tls-cert", certificate, "--tls-key", key),
                                    ssl.create_default_context(cafile=ca.certificate))]:
            with self.subTest(name):
                collector = self.start(*options, ca=ca.certificate if tls else None)
                self.store_log(collector)
                s = connect_as("127.0.1.2", collector, timeout=30, receive_buffer=4096)
                if tls:
                    s = tls.wrap_socket(s, server_hostname="localhost")
                s.sendall(b"GET /logs/1/raw HTTP/1.1\r\nHost: l\r\n\r\n")
                received = 0
                for _ in range(20):
                    received += len(s.recv(100))
                    time.sleep(1)
                try:
                    while chunk := s.recv(1 << 20):
                        received += len(chunk)
                except OSError:
                    pass
                s.close()
                self.assertLess(received, len(self.log))
                self.assertEqual(collector.stop(), 0)

    def test_a_slow_reader_holds_no_checkpoint_back(self):
        # While the log is read at 256 KiB/s, 48 MiB of logs that do not
        # compress are stored: SQLite checkpoints its write-ahead log every
        # 1,000 pages, which a read held open would stop, and the file
        # would grow with all that was written.
        collector = self.start()
        self.store_log(collector)
        with self.readers(1, 256 << 10)(collector) as reading:
            for n in range(48):
                noise = random.Random(n).randbytes(1 << 20)
                self.assertEqual(collector.post(c.frame(c.run_log(body=noise)))[0], 200)
        self.assertEqual(reading.seen.get(200), 1, reading.seen)
        self.assertLess(os.path.getsize(self.workspace.db + "-wal"), 16 << 20)

if __name__ == "__main__":
    unittest.main()
