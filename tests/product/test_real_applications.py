"""Real applications built on Debian's packages, each packed with one
command from its own module alone (the packages are found where python3
finds them), then run where the system's Python is hidden: each gives the
output that python3 gives running the same program."""

import importlib.metadata
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402  (first: it isolates the network before any thread starts)

SYSTEM_PYTHON = "/usr/bin/python3.11"

RSTCONV = """\
import sys
import docutils.core


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        text = f.read()
    html = docutils.core.publish_string(text, writer_name="html5").decode("utf-8")
    print(html[html.index("<body>"):html.index("</body>")])
"""
DOCUMENT = "Title\\n=====\\n\\nSome *emphasis*, a list:\\n\\n- one\\n- two\\n"

NPSOLVE = """\
import numpy


def main():
    a = numpy.array([[3.0, 1.0, 0.5], [1.0, 2.0, 0.0], [0.0, 1.0, 4.0]])
    b = numpy.array([9.0, 8.0, 6.0])
    x = numpy.linalg.solve(a, b)
    print([round(v, 9) for v in x.tolist()], numpy.allclose(a @ x, b))
"""

LXQUERY = """\
from lxml import etree

STYLE = (
    "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
    "<xsl:template match='/'><names><xsl:for-each select='//item'>"
    "<n><xsl:value-of select='@name'/></n></xsl:for-each></names></xsl:template>"
    "</xsl:stylesheet>")


def main():
    doc = etree.fromstring("<r><item name='a' v='1'/><item name='b' v='2'/></r>")
    print(doc.xpath("//item[@v='2']/@name"), doc.xpath("count(//item)"))
    print(str(etree.XSLT(etree.fromstring(STYLE))(doc)).strip())
"""

MDCONV = """\
import sys
import markdown


def main():
    text = "| a | b |\\n|---|---|\\n| 1 | *2* |\\n"
    # "tables" is the short name of an extension: an entry point of Markdown's.
    print(markdown.markdown(text, extensions=["tables"]))
"""

YAMLLOAD = """\
import yaml


def main():
    text = "name: tally\\nitems: [1, 2, {three: 3}]\\n"
    # libyaml's loader, an extension module and the library beside it.
    print(yaml.__with_libyaml__, yaml.load(text, Loader=yaml.CLoader))
"""

FETCH = """\
import sys
import requests


def main():
    port, ca = sys.argv[1], sys.argv[2]
    answer = requests.get(f"https://localhost:{port}/hello", verify=ca, timeout=30)
    print(answer.status_code, answer.headers["Content-Type"], answer.text)
"""


def tls_server_files(folder):
    """A test CA and a certificate for localhost that it signed, made with
    openssl: (ca.pem, server.pem, server.key)."""
    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=folder, check=True, capture_output=True)

    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out",
            "ca.pem", "-days", "2", "-subj", "/CN=launcher test CA")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
            "-subj", "/CN=localhost")
    harness.write(os.path.join(folder, "ext.cnf"), "subjectAltName=DNS:localhost\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "ext.cnf")
    return [os.path.join(folder, name) for name in ("ca.pem", "server.pem", "server.key")]


class TlsServer(harness.LoopbackServer):
    """Answers every request with a short text over TLS."""

    def __init__(self, cert, key):
        super().__init__(port=0)
        import ssl
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(cert, key)

    def __enter__(self):
        super().__enter__()
        self.port = self._socket.getsockname()[1]
        return self

    def _serve(self, conn, index):
        try:
            with self.context.wrap_socket(conn, server_side=True) as tls:
                request = b""
                while b"\r\n\r\n" not in request:
                    chunk = tls.recv(4096)
                    if not chunk:
                        return
                    request += chunk
                body = b"hello over TLS"
                tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n"
                            b"Content-Length: %d\r\n\r\n%s" % (len(body), body))
        except OSError:
            pass


class RealApplication:
    """One application: its module NAME (source SOURCE), the extra options
    of its one pack command (PACK_OPTIONS), and the arguments of its run
    (arguments(folder), given a folder for its files)."""

    NAME = SOURCE = None
    PACK_OPTIONS = ()

    @classmethod
    def setUpClass(cls):
        cls.root = os.path.realpath(tempfile.mkdtemp(prefix=f"{cls.NAME}-"))
        cls.app = os.path.join(cls.root, "sources", "app")
        cls.folder, cls.pack_output = harness.pack_moved(
            cls.root, cls.NAME, None, {f"{cls.NAME}.py": cls.SOURCE}, *cls.PACK_OPTIONS)
        cls.empty = os.path.join(cls.root, "empty")
        harness.write(cls.empty, b"")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def arguments(self, folder):
        return []

    def python3_output(self, args):
        runner = (f"import sys; sys.path.insert(0, {self.app!r}); "
                  f"import {self.NAME}; {self.NAME}.main()")
        result = subprocess.run([SYSTEM_PYTHON, "-I", "-c", runner, *args], cwd=self.root,
                                capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def product_output(self, args):
        data = tempfile.mkdtemp(dir=self.root)
        env = harness.environment(data, os.path.join(self.root, "home"))
        exe = os.path.join(self.folder, self.NAME)
        result = subprocess.run(harness.hidden([exe, *args], self.empty), cwd=self.root, env=env,
                                capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, (result.stdout, result.stderr))
        return result.stdout

    def test_gives_what_python3_gives_with_the_system_python_hidden(self):
        args = self.arguments(self.root)
        expected = self.python3_output(args)
        self.assertTrue(expected.strip())
        self.assertEqual(self.product_output(args), expected)

    def test_names_the_distributions_it_ships(self):
        # Each with the version that this machine has installed.
        shipped = ", ".join(f"{name} {importlib.metadata.version(name)}"
                            for name in self.DISTRIBUTIONS)
        self.assertRegex(self.pack_output.splitlines()[0], f"; distributions {re.escape(shipped)};")


class Docutils(RealApplication, unittest.TestCase):
    # docutils reads its readers, parsers and writers by computed names.
    NAME, SOURCE, PACK_OPTIONS = "rstconv", RSTCONV, ("--collect", "docutils")
    DISTRIBUTIONS = ["docutils", "Markdown", "Pillow", "Pygments", "roman"]

    def arguments(self, folder):
        harness.write(os.path.join(folder, "in.rst"), DOCUMENT.replace("\\n", "\n"))
        return ["in.rst"]


class Numpy(RealApplication, unittest.TestCase):
    NAME, SOURCE, DISTRIBUTIONS = "npsolve", NPSOLVE, ["numpy"]


class Markdown(RealApplication, unittest.TestCase):
    # Markdown finds html.parser with importlib.util.find_spec, no import.
    NAME, SOURCE, PACK_OPTIONS = "mdconv", MDCONV, ("--hidden-import", "html.parser")
    # Its codehilite extension imports Pygments in a try, and Pygments Pillow.
    DISTRIBUTIONS = ["Markdown", "Pillow", "Pygments"]


class Yaml(RealApplication, unittest.TestCase):
    NAME, SOURCE, DISTRIBUTIONS = "yamlload", YAMLLOAD, ["PyYAML"]


class Lxml(RealApplication, unittest.TestCase):
    NAME, SOURCE, DISTRIBUTIONS = "lxquery", LXQUERY, ["lxml"]


class Requests(RealApplication, unittest.TestCase):
    # Without the optional TLS back end that urllib3 offers where the ssl
    # module lacks SNI, which this one has.
    NAME, SOURCE = "fetch", FETCH
    PACK_OPTIONS = ("--exclude", "urllib3.contrib.pyopenssl", "--exclude", "cryptography")
    DISTRIBUTIONS = ["certifi", "chardet", "charset-normalizer", "idna", "requests", "six",
                     "urllib3"]

    def test_gives_what_python3_gives_with_the_system_python_hidden(self):
        ca, cert, key = tls_server_files(self.root)
        with TlsServer(cert, key) as server:
            self.arguments = lambda folder: [str(server.port), ca]
            super().test_gives_what_python3_gives_with_the_system_python_hidden()


# Run by IDLE in its shell, which is the product started again with IDLE's
# fixed -c command: it says where it ran.
IDLE_SCRIPT = """\
import sys
with open(sys.argv[0] + ".ran", "w") as f:
    f.write(sys.executable)
"""


class Idle(unittest.TestCase):
    """IDLE itself, packed from the standard library alone: its main window
    opens under a virtual display and its shell runs a script."""

    @unittest.skipUnless(shutil.which("Xvfb") and shutil.which("xwininfo"),
                         "no virtual display (Xvfb, xwininfo)")
    def test_main_window_and_shell_with_the_system_python_hidden(self):
        with tempfile.TemporaryDirectory() as root:
            root = os.path.realpath(root)
            folder, _ = harness.pack_moved(root, "idlelib.pyshell", None, {}, "--name", "idle")
            script = os.path.join(root, "script.py")
            harness.write(script, IDLE_SCRIPT)
            empty = os.path.join(root, "empty")
            harness.write(empty, b"")
            read_display, write_display = os.pipe()
            display = subprocess.Popen(["Xvfb", "-displayfd", str(write_display), "-nolisten",
                                        "tcp"], pass_fds=[write_display],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(write_display)
            idle = None
            try:
                with os.fdopen(read_display) as f:
                    number = f.readline().strip()
                env = harness.environment(os.path.join(root, "data"), os.path.join(root, "home"),
                                          {"DISPLAY": f":{number}"})
                idle = subprocess.Popen(harness.hidden([os.path.join(folder, "idle"), "-r", script],
                                                       empty),
                                        env=env, cwd=root, start_new_session=True,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                deadline = time.monotonic() + 90
                while (not os.path.exists(script + ".ran") and idle.poll() is None
                       and time.monotonic() < deadline):
                    time.sleep(0.2)
                windows = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True,
                                         text=True, env={"DISPLAY": f":{number}"}).stdout
            finally:
                if idle is not None:
                    if idle.poll() is None:
                        os.killpg(idle.pid, signal.SIGKILL)
                    said = idle.communicate()[0]
                display.terminate()
                display.wait(10)
            self.assertTrue(os.path.exists(script + ".ran"), said)
            with open(script + ".ran", encoding="utf-8") as f:
                self.assertEqual(f.read(), os.path.join(folder, "idle"))
            self.assertIn('"IDLE Shell 3.11', windows)


if __name__ == "__main__":
    unittest.main()
