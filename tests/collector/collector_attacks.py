"""Clients that mean the collector harm, for the hostile-client tests and the
benchmark of good uploads under attack. Each attack runs on threads of its
own from addresses of its own (127.0.0.0/8 and fd00:1::/64 are all this
host's in the callers' private networks) until it is stopped, and notes in
`seen` what it saw. Use one as a context manager:

    with Trickling(host, port, sources, 40, interval=2.0) as attack:
        ...  # the good client's work
    attack.seen
"""

import select
import selectors
import socket
import ssl
import threading
import time

# Binds an IPv6 address that is routed to lo but not assigned to it.
IPV6_FREEBIND = 78


def connect_as(address, host, port, timeout=5.0, receive_buffer=None, blocking=True):
    """A connection from `address` to host:port. Not `blocking`: the connect
    is only begun (see Trickling)."""
    six = ":" in address
    s = socket.socket(socket.AF_INET6 if six else socket.AF_INET, socket.SOCK_STREAM)
    if receive_buffer is not None:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    if six:
        s.setsockopt(socket.IPPROTO_IPV6, IPV6_FREEBIND, 1)
    s.bind((address, 0))
    if blocking:
        s.settimeout(timeout)
        s.connect((host, port))
    else:
        s.setblocking(False)
        s.connect_ex((host, port))
    return s


def closed_by_peer(s):
    """True when the other side has closed (or reset) a non-blocking
    connection."""
    try:
        return s.recv(65536) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True


def addresses(networks, per_network, first=2):
    """`per_network` addresses in each IPv4 /24 of `networks` ("127.0.3")."""
    return [f"{network}.{first + n}" for network in networks for n in range(per_network)]


class Attack:
    """Runs `attack(stop)` on `threads` threads until stopped."""

    threads = 1

    def __init__(self, host, port):
        self.host, self.port = host, port
        self.seen = {}
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.running = []

    def note(self, key, value=1):
        with self.lock:
            self.seen[key] = self.seen.get(key, 0) + value

    def connect(self, address, **options):
        return connect_as(address, self.host, self.port, **options)

    def __enter__(self):
        self.running = [threading.Thread(target=self.attack, args=(n,), daemon=True)
                        for n in range(self.threads)]
        for thread in self.running:
            thread.start()
        return self

    def __exit__(self, *exc):
        self.stopping.set()
        for thread in self.running:
            thread.join(60)


class Flood(Attack):
    """Connections that send `head`, then `piece` again and again as fast as
    the collector takes it; one that the collector closes is opened again.
    Notes how many were cut ("cut") and how their answers began
    ("answers")."""

    def __init__(self, host, port, sources, head, piece):
        super().__init__(host, port)
        self.sources, self.head, self.piece = sources, head, piece
        self.seen["answers"] = set()

    def attack(self, _):
        n = 0
        while not self.stopping.is_set():
            s = self.connect(self.sources[n % len(self.sources)], timeout=0.5)
            n += 1
            try:
                s.sendall(self.head)
                while not self.stopping.is_set():
                    try:
                        s.sendall(self.piece)
                    except socket.timeout:
                        pass
            except OSError:
                self.note("cut")
                try:
                    s.settimeout(1)
                    answer = s.recv(12)
                    with self.lock:
                        self.seen["answers"].add(answer)
                except OSError:
                    pass
            finally:
                s.close()


def client_hello():
    """A TLS client's first flight, its ClientHello, as bytes."""
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    tls.check_hostname, tls.verify_mode = False, ssl.CERT_NONE
    session = tls.wrap_bio(incoming, outgoing)
    try:
        session.do_handshake()
    except ssl.SSLWantReadError:
        pass
    return outgoing.read()


class IdleTLS(Attack):
    """`per_source` connections from each of `sources` that make their TLS
    handshake whole (`handshake`) or send their ClientHello only, then
    nothing; one that the collector closes is opened again. Notes how many
    were closed ("cut")."""

    def __init__(self, host, port, sources, per_source, handshake=True):
        super().__init__(host, port)
        self.places = [source for source in sources for _ in range(per_source)]
        self.handshake, self.hello = handshake, client_hello()
        self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        self.tls.check_hostname, self.tls.verify_mode = False, ssl.CERT_NONE
        self.seen["cut"] = 0

    def open(self, source):
        try:
            s = self.connect(source, timeout=5)
            if self.handshake:
                s = self.tls.wrap_socket(s)
            else:
                s.sendall(self.hello)
            s.setblocking(False)
            return s
        except OSError:
            return None

    @staticmethod
    def closed(s):
        """Whether the collector has closed `s`; what it sent before (its
        handshake's flight, session tickets) is read and passed over."""
        try:
            while s.recv(65536):
                pass
            return True
        except (ssl.SSLWantReadError, BlockingIOError):
            return False
        except OSError:
            return True

    def attack(self, _):
        held = [[source, self.open(source)] for source in self.places]
        while not self.stopping.is_set():
            open_ones = [place[1] for place in held if place[1] is not None]
            readable, _, _ = select.select(open_ones, [], [], 0.25)
            for place in held:
                if place[1] is None or (place[1] in readable and self.closed(place[1])):
                    if place[1] is not None:
                        place[1].close()
                        self.note("cut")
                    place[1] = self.open(place[0])
        for _, s in held:
            if s is not None:
                s.close()


class Trickling(Attack):
    """`per_source` connections from each of `sources`, each sending one
    byte of a request head every `interval` seconds (or nothing, without
    `send`; or of `head`, a TLS handshake's first bytes say); one that the
    collector closes is opened again at once. The
    connects are begun without waiting, so that connections that the
    kernel's backlog cannot take yet do not hold the others up. Notes the
    lifetimes of the first connection of each place ("lifetimes"), how many
    of those were still open at the end ("first_still_open"), and how many
    connections were closed ("cut")."""

    head = b"POST /log/v5/ HTTP/1.1\r\nHost: logs\r\nContent-Length: 100\r\n\r\n"

    def __init__(self, host, port, sources, per_source, interval=1.0, send=True, head=None):
        super().__init__(host, port)
        self.head = head or self.head
        self.places = [source for source in sources for _ in range(per_source)]
        self.interval, self.send = interval, send
        self.seen.update(lifetimes=[], first_still_open=0, cut=0)

    def attack(self, _):
        selector = selectors.DefaultSelector()
        # Each place: [socket, connected, bytes sent, opened, first of its place].
        places = []

        def open_place(n, first):
            s = self.connect(self.places[n], blocking=False)
            places[n] = [s, False, 0, time.monotonic(), first]
            selector.register(s, selectors.EVENT_WRITE, n)

        def reopen(n):
            s, _, _, opened, first = places[n]
            if first:
                self.seen["lifetimes"].append(time.monotonic() - opened)
            self.seen["cut"] += 1
            selector.unregister(s)
            s.close()
            open_place(n, False)

        places = [None] * len(self.places)
        for n in range(len(self.places)):
            open_place(n, True)
        next_tick = time.monotonic() + self.interval
        while not self.stopping.is_set():
            for key, events in selector.select(max(0.0, next_tick - time.monotonic())):
                n = key.data
                s, connected = places[n][0], places[n][1]
                if not connected:
                    if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
                        reopen(n)
                    else:
                        places[n][1] = True
                        selector.modify(s, selectors.EVENT_READ, n)
                elif closed_by_peer(s):
                    reopen(n)
            if time.monotonic() < next_tick:
                continue
            next_tick += self.interval
            for place in places:
                s, connected, sent = place[0], place[1], place[2]
                if self.send and connected and sent < len(self.head) - 4:
                    try:
                        s.send(self.head[sent:sent + 1])
                        place[2] += 1
                    except OSError:
                        pass  # a closed one is seen on its read side
        self.seen["first_still_open"] = sum(1 for place in places if place[4])
        for place in places:
            place[0].close()
        selector.close()


class Uploads(Attack):
    """`connections` connections at once, each sending `body` to the upload
    path again and again from one of `sources`, and waiting for its answer.
    Notes the answers' statuses (by status), and connections that ended
    without one ("unanswered")."""

    def __init__(self, host, port, sources, connections, body):
        super().__init__(host, port)
        self.sources, self.threads, self.body = sources, connections, body

    def attack(self, n):
        request = (b"POST /log/v5/ HTTP/1.1\r\nHost: logs\r\nContent-Length: %d\r\n\r\n"
                   % len(self.body) + self.body)
        while not self.stopping.is_set():
            try:
                with self.connect(self.sources[n % len(self.sources)], timeout=120) as s:
                    s.sendall(request)
                    status = s.recv(12)[9:12]
                self.note(int(status) if status.isdigit() else "unanswered")
            except OSError:
                self.note("unanswered")
                time.sleep(0.1)


class BodyHolders(Attack):
    """`count` connections from `source`, each announcing a body of
    `length` bytes (a frame declaring `declared` bytes), sending all of it
    but its last `held_back` bytes as fast as the collector takes them, then
    one byte every `interval` seconds; one that the collector cuts is opened
    and filled again. Notes the answers of those cut (by status)."""

    def __init__(self, host, port, source, count, length, declared, held_back=1024,
                 interval=2.0):
        super().__init__(host, port)
        self.source, self.threads = source, count
        self.length, self.declared = length, declared
        self.held_back, self.interval = held_back, interval

    def attack(self, _):
        head = b"POST /log/v5/ HTTP/1.1\r\nHost: logs\r\nContent-Length: %d\r\n\r\n" % self.length
        frame_header = b"\xf0" + self.declared.to_bytes(4, "big")
        block = bytes(1 << 20)
        while not self.stopping.is_set():
            try:
                s = self.connect(self.source, timeout=30)
            except OSError:
                self.note("refused")
                time.sleep(0.1)
                continue
            try:
                s.sendall(head + frame_header)
                sent = len(frame_header)
                while sent < self.length - self.held_back and not self.stopping.is_set():
                    piece = block[:min(len(block), self.length - self.held_back - sent)]
                    s.sendall(piece)
                    sent += len(piece)
                s.settimeout(self.interval)
                while sent < self.length - 1 and not self.stopping.is_set():
                    try:
                        answer = s.recv(12)
                        self.note(int(answer[9:12]) if answer[9:12].isdigit() else "closed")
                        break
                    except socket.timeout:
                        s.sendall(b"\0")
                        sent += 1
            except OSError:
                self.note("cut")
            finally:
                s.close()


class SlowReaders(Attack):
    """`count` connections from `source`, each asking for `path` and reading
    its answer at `rate` bytes a second; one that ends or is cut asks again.
    Notes how answers began (by status), and the bytes read ("read")."""

    def __init__(self, host, port, source, count, path, rate):
        super().__init__(host, port)
        self.source, self.threads, self.path, self.rate = source, count, path, rate

    def attack(self, _):
        piece = 16 << 10
        while not self.stopping.is_set():
            try:
                s = self.connect(self.source, timeout=30, receive_buffer=piece)
            except OSError:
                self.note("refused")
                time.sleep(0.1)
                continue
            try:
                s.sendall(b"GET %s HTTP/1.1\r\nHost: logs\r\n\r\n" % self.path.encode())
                first = True
                while not self.stopping.is_set():
                    data = s.recv(piece)
                    if not data:
                        break
                    if first:
                        status = data[9:12]
                        self.note(int(status) if status.isdigit() else "other")
                        first = False
                    self.note("read", len(data))
                    time.sleep(len(data) / self.rate)
            except OSError:
                self.note("cut")
            finally:
                s.close()
