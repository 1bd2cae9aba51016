"""scripts/fetch-windows-sources.sh's choice of a source version, against an
archive of fakes: apt-cache madison lists the binary package's versions and
apt-get source unpacks only the versions whose source the archive holds.

    python3.11 -B test_fetch_windows_sources.py
"""
import os
import pathlib
import subprocess
import tempfile
import textwrap
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "fetch-windows-sources.sh"
PACKAGES = {  # source package -> its binary package, as the script pairs them
    "lzo2": "liblzo2-2", "python3.11": "python3.11", "openssl": "openssl", "libffi": "libffi8",
    "sqlite3": "sqlite3", "bzip2": "bzip2", "xz-utils": "xz-utils"}

# apt-cache madison BINARY: one line per version in $ARCHIVE/binary/BINARY.
FAKE_APT_CACHE = """\
#!/bin/sh
[ "$1" = madison ] || exit 2
while read -r version; do
  echo " $2 | $version | http://archive bookworm/main amd64 Packages"
done < "$ARCHIVE/binary/$2"
"""
# apt-get source -q SOURCE=VERSION: unpacks SOURCE-VERSION/ when $ARCHIVE/source/SOURCE
# lists that version, and records each request.
FAKE_APT_GET = """\
#!/bin/sh
[ "$1" = source ] || exit 2
echo "$3" >> "$ARCHIVE/requests"
source=${3%%=*}
version=${3#*=}
grep -qxF "$version" "$ARCHIVE/source/$source" || exit 100
mkdir "$source-$version" && echo "$version" > "$source-$version/unpacked"
"""


class SourceVersions(unittest.TestCase):
    def setUp(self):
        self.work = pathlib.Path(tempfile.mkdtemp(prefix="fetch-sources-"))
        self.addCleanup(subprocess.run, ["rm", "-rf", str(self.work)])
        tools = self.work / "tools"
        for folder in ("tools", "binary", "source"):
            (self.work / folder).mkdir()
        for name, text in (("apt-cache", FAKE_APT_CACHE), ("apt-get", FAKE_APT_GET)):
            (tools / name).write_text(text)
            (tools / name).chmod(0o755)
        self.env = dict(os.environ, ARCHIVE=str(self.work),
                        PATH=f"{tools}:{os.environ['PATH']}")
        # Every package present in one version, source and binary alike; each
        # case changes the one it is about.
        for source, binary in PACKAGES.items():
            self.archive(source, binaries=["1.0-1"], sources=["1.0-1"])

    def archive(self, source, binaries, sources):
        (self.work / "binary" / PACKAGES[source]).write_text("".join(v + "\n" for v in binaries))
        (self.work / "source" / source).write_text("".join(v + "\n" for v in sources))

    def fetch(self):
        (self.work / "requests").write_text("")
        run = subprocess.run([str(SCRIPT), str(self.work / "out")], env=self.env,
                             capture_output=True, text=True)
        return run.returncode, run.stdout + run.stderr

    def unpacked(self, source):
        return (self.work / "out" / source / "unpacked").read_text().strip()

    def test_the_version_taken_for_each_archive(self):
        cases = [
            # binary versions, source versions, version unpacked
            ("the newest", ["3.0.22-1", "3.0.20-1", "3.0.17-1"],
             ["3.0.17-1", "3.0.20-1", "3.0.22-1"], "3.0.22-1"),
            ("the previous when the newest source is missing",
             ["3.11.2-6+deb12u9", "3.11.2-6+deb12u8"], ["3.11.2-6+deb12u8"], "3.11.2-6+deb12u8"),
            ("a binary-only rebuild's source", ["1.0.8-5+b1"], ["1.0.8-5"], "1.0.8-5"),
            ("by version order, not the archive's", ["5.4.1-1+deb12u1", "5.4.1-1+deb12u10"],
             ["5.4.1-1+deb12u1", "5.4.1-1+deb12u10"], "5.4.1-1+deb12u10"),
        ]
        for name, binaries, sources, expected in cases:
            with self.subTest(name):
                subprocess.run(["rm", "-rf", str(self.work / "out")], check=True)
                self.archive("openssl", binaries, sources)
                status, output = self.fetch()
                self.assertEqual(status, 0, output)
                self.assertEqual(self.unpacked("openssl"), expected)
                self.assertIn(f"openssl {expected} (binary openssl ", output)

    def test_a_source_more_than_one_release_behind_is_refused(self):
        self.archive("python3.11", ["3.11.2-6+deb12u9", "3.11.2-6+deb12u8", "3.11.2-6+deb12u7"],
                     ["3.11.2-6+deb12u7"])
        self.archive("libffi", ["3.4.4-2"], ["3.4.4-1"])
        status, output = self.fetch()
        self.assertEqual(status, 1)
        self.assertIn("Neither python3.11 3.11.2-6+deb12u9 nor 3.11.2-6+deb12u8 has its source in"
                      " the archive: refusing a source more than one security release behind"
                      " python3.11 3.11.2-6+deb12u9.", output)
        self.assertIn("The source of libffi 3.4.4-2 is missing from the archive, and no previous"
                      " version of libffi8 is there to fall back to.", output)
        self.assertNotIn("python3.11=3.11.2-6+deb12u7", (self.work / "requests").read_text())
        self.assertFalse((self.work / "out" / "python3.11").exists())
        self.assertEqual(self.unpacked("sqlite3"), "1.0-1")  # the others are still fetched

    def test_a_kept_source_is_fetched_again_only_for_a_new_binary(self):
        self.archive("xz-utils", ["5.4.1-1+deb12u2", "5.4.1-1+deb12u1"], ["5.4.1-1+deb12u1"])
        self.assertEqual(self.fetch()[0], 0)
        status, output = self.fetch()
        self.assertEqual(status, 0, output)
        self.assertEqual((self.work / "requests").read_text(), "")
        self.assertIn("xz-utils 5.4.1-1+deb12u1 (kept in", output)

        self.archive("xz-utils", ["5.4.1-1+deb12u3", "5.4.1-1+deb12u2"], ["5.4.1-1+deb12u3"])
        self.assertEqual(self.fetch()[0], 0)
        self.assertEqual(self.unpacked("xz-utils"), "5.4.1-1+deb12u3")


if __name__ == "__main__":
    unittest.main()
