"""What the secure-delivery tests put in front of the plain collector: a test
certificate authority and its certificates made with the openssl command, a
TLS-terminating relay written with Python's ssl module, and a proxy that
opens CONNECT tunnels. Each server is a context manager that serves every
connection on a thread of its own and stops when the context ends."""

import base64
import hashlib
import os
import select
import socket
import ssl
import subprocess
import threading

CONFIG = """\
[ca]
default_ca = test_ca
[test_ca]
dir = .
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = anything
unique_subject = no
[anything]
commonName = supplied
[req]
distinguished_name = dn
prompt = no
[dn]
CN = Secure delivery test CA
[ca_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[server_ext]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = $ENV::SAN
"""


class Pki:
    """A certificate authority in `folder` (ca.pem) and its certificates:
    `certificate(name, san, ...)` makes NAME.pem and NAME.key."""

    def __init__(self, folder):
        self.folder = folder
        self._write("cnf", CONFIG)
        self._write("index.txt", "")
        self._write("serial", "01\n")
        self._openssl("req", "-x509", "-config", "cnf", "-extensions", "ca_ext",
                      *self._new_key("ca"), "-out", "ca.pem", "-days", "30")
        self.ca = os.path.join(folder, "ca.pem")

    def _write(self, name, text):
        with open(os.path.join(self.folder, name), "w", encoding="ascii") as f:
            f.write(text)

    def _openssl(self, *args, san="DNS:unused"):
        subprocess.run(["openssl", *args], cwd=self.folder, check=True, capture_output=True,
                       env={**os.environ, "SAN": san})

    @staticmethod
    def _new_key(name):
        return ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                f"{name}.key"]

    def certificate(self, name, san, dates=("-days", "30"), self_signed=False):
        """(certificate, key) paths of a server certificate for `san`
        (openssl's subjectAltName syntax), signed by the CA within `dates`
        (openssl ca's options), or self-signed."""
        common = san.split(",")[0].split(":", 1)[1]
        if self_signed:
            self._openssl("req", "-x509", "-config", "cnf", "-extensions", "server_ext",
                          *self._new_key(name), "-subj", f"/CN={common}", "-out", f"{name}.pem",
                          "-days", "30", san=san)
        else:
            self._openssl("req", "-new", *self._new_key(name), "-subj", f"/CN={common}", "-out",
                          f"{name}.csr")
            self._openssl("ca", "-batch", "-config", "cnf", "-extensions", "server_ext", "-cert",
                          "ca.pem", "-keyfile", "ca.key", "-in", f"{name}.csr", "-out",
                          f"{name}.pem", "-notext", *dates, san=san)
        return os.path.join(self.folder, f"{name}.pem"), os.path.join(self.folder, f"{name}.key")

    @staticmethod
    def pin(certificate):
        """The pin of a certificate's public key, as curl spells it:
        sha256// and the Base64 SHA-256 of its SubjectPublicKeyInfo."""
        key = subprocess.run(["openssl", "x509", "-in", certificate, "-pubkey", "-noout"],
                             check=True, capture_output=True).stdout
        der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=key,
                             check=True, capture_output=True).stdout
        return "sha256//" + base64.b64encode(hashlib.sha256(der).digest()).decode()


def _pump(a, b, stop):
    """Copies bytes both ways between the sockets until either side ends."""
    sockets = [a, b]
    while not stop.is_set():
        pending = [s for s in sockets if isinstance(s, ssl.SSLSocket) and s.pending()]
        ready = pending or select.select(sockets, [], [], 0.1)[0]
        for s in ready:
            try:
                data = s.recv(65536)
            except (OSError, ssl.SSLError):
                return
            if not data:
                return
            (b if s is a else a).sendall(data)


class _Server:
    """Listens on `addresses` ((host, port) pairs) and serves each connection
    with `_serve(conn)` on a thread of its own."""

    def __init__(self, addresses):
        self.addresses = addresses
        self.stopping = threading.Event()
        self._threads = []
        self.connections = 0

    def __enter__(self):
        self._listeners = []
        for host, port in self.addresses:
            family = socket.AF_INET6 if ":" in host else socket.AF_INET
            listener = socket.create_server((host, port), family=family, backlog=64)
            listener.settimeout(0.1)
            self._listeners.append(listener)
        self._accepting = threading.Thread(target=self._accept, daemon=True)
        self._accepting.start()
        return self

    def __exit__(self, *exc):
        self.stopping.set()
        self._accepting.join()
        for listener in self._listeners:
            listener.close()
        for thread in self._threads:
            thread.join(10)

    def _accept(self):
        while not self.stopping.is_set():
            for listener in self._listeners:
                try:
                    conn, _ = listener.accept()
                except TimeoutError:
                    continue
                self.connections += 1
                thread = threading.Thread(target=self._guarded, args=(conn,), daemon=True)
                self._threads.append(thread)
                thread.start()

    def _guarded(self, conn):
        with conn:
            try:
                self._serve(conn)
            except (OSError, ssl.SSLError):
                pass


class TlsRelay(_Server):
    """Terminates TLS with `certificate` and relays the bytes to the plain
    collector at `upstream`. `stall` accepts connections and never answers
    their handshake; `hold`, an Event, keeps each channel from relaying
    until it is set. `server_names` records the SNI of each handshake."""

    def __init__(self, addresses, certificate, upstream=("127.0.0.1", 80), stall=False,
                 hold=None):
        super().__init__(addresses)
        self.upstream, self.stall, self.hold = upstream, stall, hold
        self.server_names = []
        self.channels = 0  # handshakes done
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(*certificate)
        self.context.sni_callback = lambda sock, name, context: self.server_names.append(name)

    def _serve(self, conn):
        if self.stall:
            self.stopping.wait()
            return
        conn.settimeout(30)
        with self.context.wrap_socket(conn, server_side=True) as channel:
            self.channels += 1
            if self.hold is not None:
                self.hold.wait(60)
            with socket.create_connection(self.upstream, timeout=30) as upstream:
                _pump(channel, upstream, self.stopping)


class ConnectProxy(_Server):
    """An HTTP proxy that opens CONNECT tunnels and nothing else; `requests`
    records the head of each."""

    def __init__(self, addresses):
        super().__init__(addresses)
        self.requests = []

    def _serve(self, conn):
        conn.settimeout(30)
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = conn.recv(1)
            if not chunk:
                return
            head += chunk
        self.requests.append(head)
        method, target, _ = head.split(b"\r\n", 1)[0].split(b" ")
        if method != b"CONNECT":
            conn.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        host, port = target.rsplit(b":", 1)
        with socket.create_connection((host.strip(b"[]").decode(), int(port)), timeout=30) as out:
            conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            _pump(conn, out, self.stopping)
