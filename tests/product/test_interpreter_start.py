"""The interpreter's start needs only what the product carries: under a
locale whose codec is not UTF-8 it finds that codec in lib.dll while it
starts. Without it in lib.dll the start fails: a line in the log and exit
code 1, never an abort."""

import os
import tempfile
import unittest

import harness as h

# Says which codec the file system got, beside the executable.
BOOT = """\
import os, sys
with open(os.path.join(os.path.dirname(sys.executable), "ran"), "w") as f:
    f.write(sys.getfilesystemencoding())
"""


class StartUnderALatinLocale(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.locales = tempfile.TemporaryDirectory()
        cls.latin = h.latin_locale(cls.locales.name)

    @classmethod
    def tearDownClass(cls):
        cls.locales.cleanup()

    def test_the_locale_codec_comes_from_the_archive(self):
        # (case, take the codec out of lib.dll)
        for case, take_out in (("in lib.dll", False), ("missing", True)):
            with self.subTest(case), h.Sandbox() as box:
                exe = h.stamp(box.product, h.version_rc(), boot_source=BOOT)
                if take_out:
                    h.without_entry(os.path.join(box.product, "lib.dll"), h.LATIN_CODEC)
                run = h.run(exe, box.data, box.home, env=self.latin)
                (log,) = run.logs.values()
                lines = h.log_lines(log)
                ran = os.path.join(box.product, "ran")
                if not take_out:
                    self.assertEqual(run.returncode, 0, (run, lines))
                    with open(ran) as f:
                        self.assertEqual(f.read(), "iso8859-1")
                    continue
                self.assertEqual(run.returncode, 1, run)
                start = lines.index("STUB:stub:Calling Py_Initialize")
                self.assertEqual(lines[start + 1],
                                 "STUB:stub:Failed to initialize python interpreter")
                # The interpreter's own reason follows, then the exit
                # handler's lines for a run without an interpreter.
                self.assertIn("encoding", lines[start + 2])
                self.assertEqual(lines[start + 3:],
                                 ["STUB:stub:Cleaning up", "STUB:stub:Closing log"])
                self.assertFalse(os.path.exists(ran))


if __name__ == "__main__":
    unittest.main()
