"""An interpreter that cannot start: a line in the log and exit code 1,
never an abort. The standard library is hidden for real, behind an empty
tmpfs in a private mount namespace."""

import os
import subprocess
import unittest

import harness as h

STDLIB = "/usr/lib/python3.11"


class InterpreterThatDoesNotStart(unittest.TestCase):
    def test_logs_the_failure_and_exits_with_one(self):
        with h.Sandbox() as box:
            exe = h.stamp(box.product, h.version_rc(), boot_source="open('ran', 'w').close()\n")
            result = subprocess.run(
                ["unshare", "--mount", "sh", "-c",
                 f'mount -t tmpfs none {STDLIB} && exec "$0"', exe],
                cwd=box.root, env=h.environment(box.data, box.home),
                capture_output=True, timeout=60)
            self.assertEqual(result.returncode, 1, result.stderr)
            log_dir = os.path.join(box.data, h.LOG_SUBPATH)
            (name,) = os.listdir(log_dir)
            with open(os.path.join(log_dir, name), "rb") as f:
                lines = h.log_lines(f.read())
            start = lines.index("STUB:stub:Calling Py_Initialize")
            self.assertEqual(lines[start + 1], "STUB:stub:Failed to initialize python interpreter")
            # The interpreter's own reason follows, then the exit handler's
            # lines for a run without an interpreter.
            self.assertTrue(lines[start + 2].startswith("STUB:stub:"), lines[start + 2])
            self.assertEqual(lines[start + 3:], ["STUB:stub:Cleaning up", "STUB:stub:Closing log"])
            self.assertFalse(os.path.exists(os.path.join(box.product, "ran")))


if __name__ == "__main__":
    unittest.main()
