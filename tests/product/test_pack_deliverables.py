"""What launcher-pack hands to users: a reproducible archive of the product
(--archive) and a Debian package (--deb), installed into a tree of the
test's own with dpkg --root (never into this machine's package database),
run from there with the system's Python hidden, and removed cleanly."""

import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402  (first: it isolates the network before any thread starts)
import reslib  # noqa: E402

# Uses SQLite (whose library travels with the product) and ssl (whose
# OpenSSL and certificates stay the system's).
APP = """\
import sqlite3, ssl, sys


def main():
    with sqlite3.connect(":memory:") as db:
        total = db.execute("select 40 + 2").fetchone()[0]
    print("tally", total, ssl.create_default_context().verify_mode == ssl.CERT_REQUIRED)
"""
FIELDS = ["--product", "Tally", "--company", "Morvell", "--version", "2.1.3",
          "--logging-host", "127.0.0.1", "--description", "Counts things", "--console"]


class ArchiveAndPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = os.path.realpath(tempfile.mkdtemp(prefix="deliverables-"))
        cls.app = os.path.join(cls.root, "app")
        harness.write(os.path.join(cls.app, "tally.py"), APP)
        cls.icon = os.path.join(cls.root, "icon.png")
        harness.write(cls.icon, reslib.png(32, 32))
        cls.dist = os.path.join(cls.root, "dist")
        os.makedirs(cls.dist)
        cls.pack("first", "--archive", cls.dist, "--deb", cls.dist)
        cls.deb = os.path.join(cls.dist, "tally_2.1.3_amd64.deb")
        cls.archive = os.path.join(cls.dist, "tally-2.1.3-linux-x86_64.tar.gz")

    @classmethod
    def pack(cls, out, *extra):
        result = subprocess.run([harness.PACK, *FIELDS, "--icon", cls.icon, "--main", "tally",
                                 "--app", cls.app, "--name", "tally",
                                 "--out", os.path.join(cls.root, out), *extra],
                                capture_output=True, text=True)
        if result.returncode != 0:
            raise AssertionError(f"launcher-pack failed: {result.stderr}")
        return result.stdout

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_the_same_product_packed_twice_gives_the_same_archive(self):
        again = os.path.join(self.root, "again")
        os.makedirs(again)
        self.pack("second", "--archive", again)
        with open(self.archive, "rb") as first, \
                open(os.path.join(again, os.path.basename(self.archive)), "rb") as second:
            self.assertEqual(first.read(), second.read())
        with tarfile.open(self.archive) as archive:
            members = archive.getmembers()
        names = [m.name for m in members]
        self.assertEqual(names, sorted(names))
        self.assertEqual({(m.uid, m.gid, m.mtime) for m in members}, {(0, 0, 315532800)})
        top = "tally-2.1.3-linux-x86_64/"
        for name in ("tally", "lib.dll", "libsqlite3.so.0", "install-desktop-entry", "tally.png",
                     "licences/libsqlite3-0", "licences/libpython3.11-stdlib"):
            self.assertIn(top + name, names)

    def test_package_fields_and_contents(self):
        info = subprocess.run(["dpkg-deb", "--field", self.deb], capture_output=True, text=True,
                              check=True).stdout
        fields = dict(line.split(": ", 1) for line in info.splitlines() if ": " in line)
        self.assertEqual((fields["Package"], fields["Version"], fields["Architecture"]),
                         ("tally", "2.1.3", "amd64"))
        depends = fields["Depends"].split(", ")
        # OpenSSL and the certificates stay the system's; SQLite travels.
        for package in ("libc6", "libssl3", "ca-certificates"):
            self.assertTrue(any(d.startswith(package + " (>= ") for d in depends), depends)
        self.assertFalse(any(d.startswith("libsqlite3") for d in depends), depends)
        contents = subprocess.run(["dpkg-deb", "--contents", self.deb], capture_output=True,
                                  text=True, check=True).stdout
        for path in ("./opt/tally/tally", "./opt/tally/lib.dll", "./opt/tally/libsqlite3.so.0",
                     "./usr/bin/tally -> ../../opt/tally/tally",
                     "./usr/share/applications/tally.desktop",
                     "./usr/share/icons/hicolor/32x32/apps/tally.png",
                     "./usr/share/doc/tally/licences/libsqlite3-0"):
            self.assertIn(path, contents)

    def test_installed_into_a_tree_runs_and_is_removed_cleanly(self):
        tree = os.path.join(self.root, "tree")
        admin = os.path.join(tree, "var", "lib", "dpkg")
        for folder in ("updates", "info"):
            os.makedirs(os.path.join(admin, folder))
        harness.write(os.path.join(admin, "status"), "")
        dpkg = ["dpkg", f"--root={tree}", f"--admindir={admin}"]
        # The tree has none of the system's packages that it depends on.
        subprocess.run([*dpkg, "--force-depends", "-i", self.deb], check=True,
                       capture_output=True)
        with open(os.path.join(tree, "usr", "share", "applications", "tally.desktop")) as f:
            entry = f.read().splitlines()
        for line in ('Exec="/opt/tally/tally"', "Icon=tally", "Terminal=true", "Name=Tally"):
            self.assertIn(line, entry)
        empty = os.path.join(self.root, "empty")
        harness.write(empty, b"")
        env = harness.environment(os.path.join(self.root, "data"), os.path.join(self.root, "home"))
        result = subprocess.run(harness.hidden([os.path.join(tree, "usr", "bin", "tally")], empty),
                                env=env, cwd=self.root, capture_output=True, text=True,
                                timeout=120)
        self.assertEqual((result.returncode, result.stdout), (0, "tally 42 True\n"),
                         result.stderr)
        subprocess.run([*dpkg, "-r", "tally"], check=True, capture_output=True)
        left = [os.path.relpath(os.path.join(top, name), tree)
                for top, folders, files in os.walk(tree) for name in folders + files
                if not os.path.join(top, name).startswith(os.path.join(tree, "var"))]
        self.assertEqual(left, [])


if __name__ == "__main__":
    unittest.main()
