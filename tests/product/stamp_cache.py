"""Stamped products kept for the rest of a test run, so that the cases that
stamp the same product pay for its packing once between them, whichever
processes they run in.

An entry is named by a hash of every input of its stamp, the bytes of the
launcher and the tools included, so that a rebuild names new entries and an
old one is never met again. The first process that needs an entry makes it
under a lock of that entry's own and moves it into place whole; every caller
then gets a copy of its own (real copies: cases write into their product
folders and change what they hold)."""

import fcntl
import hashlib
import os
import shutil
import tempfile

# (path, device, inode, size, modification time): digest, for files that
# every stamp of a process hashes again (the launcher, the tools).
_digests = {}


def file_digest(path):
    """The SHA-256 of the file's bytes; read again only when its identity
    or modification time changed."""
    path = os.path.realpath(path)
    st = os.stat(path)
    identity = (path, st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns)
    if identity not in _digests:
        with open(path, "rb") as f:
            _digests[identity] = hashlib.file_digest(f, "sha256").digest()
    return _digests[identity]


def folder_digest(folder):
    """The SHA-256 of every file's path and bytes under `folder`."""
    digest = hashlib.sha256()
    for top, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(top, name)
            digest.update(os.fsencode(os.path.relpath(path, folder)) + b"\0")
            digest.update(file_digest(path))
    return digest.digest()


def key_of(inputs):
    """The entry name of [(label, bytes or str or None)], each given with
    its length so that no two lists meet."""
    digest = hashlib.sha256()
    for label, value in inputs:
        if isinstance(value, str):
            value = value.encode("utf-8", "surrogateescape")
        data = b"\xff" if value is None else b"%d:" % len(value) + value
        digest.update(label.encode("ascii") + b"=" + data + b"\0")
    return digest.hexdigest()


def place(product, folder):
    """Copies the files and folders of `product` into `folder` (made when
    missing) as launcher-pack puts its own: each replaces what had its name,
    a folder as a whole."""
    os.makedirs(folder, exist_ok=True)
    for name in sorted(os.listdir(product)):
        source, target = os.path.join(product, name), os.path.join(folder, name)
        if os.path.isdir(target) and not os.path.islink(target):
            shutil.rmtree(target)
        elif os.path.lexists(target):
            os.unlink(target)
        if os.path.isdir(source) and not os.path.islink(source):
            shutil.copytree(source, target, symlinks=True, copy_function=shutil.copy)
        else:
            shutil.copy(source, target, follow_symlinks=False)


class StampCache:
    """The entries under `root`: root/KEY/product, the folder as stamped,
    and root/KEY.lock, which its maker holds."""

    def __init__(self, root):
        self.root = root

    def product(self, inputs, make):
        """The folder of the entry for `inputs`, made by make(folder) when
        missing. A failed make leaves no entry, and raises."""
        key = key_of(inputs)
        entry = os.path.join(self.root, key)
        # An entry is complete once it has its name: it is renamed into place.
        if not os.path.isdir(entry):
            os.makedirs(self.root, exist_ok=True)
            with open(os.path.join(self.root, key + ".lock"), "wb") as lock:
                fcntl.flock(lock, fcntl.LOCK_EX)
                if not os.path.isdir(entry):
                    work = tempfile.mkdtemp(prefix=".making-", dir=self.root)
                    try:
                        make(os.path.join(work, "product"))
                        os.rename(work, entry)
                    except BaseException:
                        shutil.rmtree(work, ignore_errors=True)
                        raise
        return os.path.join(entry, "product")
