"""The harness's store of stamped products: a copy from it is the product
that stamping gives in the caller's folder, and processes that ask for the
same product at once make it once."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import harness as h  # noqa: E402
import stamp_cache  # noqa: E402


def snapshot(folder):
    """{path under folder: (mode, bytes or a link's target)} of everything there."""
    found = {}
    for top, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(top, name)
            mode = os.lstat(path).st_mode
            if os.path.islink(path):
                data = os.readlink(path)
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    data = f.read()
            else:
                data = None
            found[os.path.relpath(path, folder)] = (oct(mode), data)
    return found


class CopiedProducts(unittest.TestCase):
    def test_a_copy_is_what_stamping_there_gives(self):
        # Whatever the folder's name: nothing of a product depends on it.
        packed = {"boot_source": 'open("copied", "wb").close()\n'}
        rows = [("product", packed), ('a b"c`d$e\\f%g', packed),
                (os.fsdecode(b"odd-\xff"), packed),
                ("product", {"script": b"\xa5" * 8 + b"not code"})]
        for folder, product in rows:
            with self.subTest(folder=ascii(folder), product=list(product)), \
                    h.Sandbox() as box:
                h.stamp(os.path.join(box.root, "first"), h.version_rc(), **product)
                target = os.path.join(box.root, folder)
                h.stamp(target, h.version_rc(), **product)
                copied = snapshot(target)
                shutil.rmtree(target)
                arguments = {"boot_source": None, "script": None, "main": None, "app": None,
                             **product}
                h._stamp_anew(target, h.version_rc(), name="kestrune", launcher=h.LAUNCHER,
                              **arguments)
                anew = snapshot(target)
                # Named, not shown: the folders hold megabytes.
                self.assertEqual(sorted(name for name in copied.keys() | anew.keys()
                                        if copied.get(name) != anew.get(name)), [])


# Makes the entry for one key in the store at argv[1], slowly, noting each
# making in argv[2]; prints the entry's folder.
MAKER = """\
import os, sys, time
import stamp_cache

def make(folder):
    with open(sys.argv[2], "a") as made:
        made.write("%d\\n" % os.getpid())
    time.sleep(0.5)
    os.makedirs(folder)
    with open(os.path.join(folder, "kestrune"), "w") as f:
        f.write("made by %d" % os.getpid())

print(stamp_cache.StampCache(sys.argv[1]).product([("case", "one key")], make))
"""


class SharedEntries(unittest.TestCase):
    def test_processes_that_ask_at_once_make_the_entry_once(self):
        with tempfile.TemporaryDirectory() as root:
            store, made = os.path.join(root, "store"), os.path.join(root, "made")
            env = dict(os.environ, PYTHONPATH=HERE)
            askers = [subprocess.Popen([sys.executable, "-B", "-c", MAKER, store, made],
                                       env=env, stdout=subprocess.PIPE, text=True)
                      for _ in range(8)]
            answers = {asker.communicate(timeout=60)[0] for asker in askers}
            self.assertEqual([asker.returncode for asker in askers], [0] * 8)
            with open(made) as f:
                (maker,) = f.read().split()
            (folder,) = answers
            with open(os.path.join(folder.strip(), "kestrune")) as f:
                self.assertEqual(f.read(), f"made by {maker}")

    def test_a_failed_making_leaves_no_entry(self):
        def fail(folder):
            os.makedirs(folder)
            raise RuntimeError("the stamp failed")

        with tempfile.TemporaryDirectory() as root:
            store = stamp_cache.StampCache(root)
            with self.assertRaisesRegex(RuntimeError, "the stamp failed"):
                store.product([("case", "failing")], fail)
            folder = store.product([("case", "failing")], lambda folder: os.makedirs(folder))
            self.assertEqual(os.listdir(folder), [])
            self.assertEqual(sorted(n for n in os.listdir(root) if not n.endswith(".lock")),
                             [os.path.basename(os.path.dirname(folder))])


if __name__ == "__main__":
    unittest.main()
