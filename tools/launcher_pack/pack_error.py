"""The one kind of failure that launcher-pack reports: one line that names
what failed, exit code 1, and nothing of the product written."""

import os
import subprocess


class PackError(Exception):
    """A failure reported as one line; the message names what failed."""


def one_line(text):
    return " ".join(line.strip() for line in text.splitlines() if line.strip())


def require_file(path, what):
    if not os.path.isfile(path):
        reason = "not a file" if os.path.exists(path) else "no such file"
        raise PackError(f"{what} {path}: {reason}")


def require_folder(path, what):
    if not os.path.isdir(path):
        reason = "not a folder" if os.path.exists(path) else "no such folder"
        raise PackError(f"{what} {path}: {reason}")


def run(args, cwd=None):
    try:
        return subprocess.run(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True, errors="replace")
    except OSError as e:
        raise PackError(f"cannot run {args[0]}: {e.strerror}") from None
