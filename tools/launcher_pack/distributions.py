"""Which distribution each module belongs to, read from the metadata
folders (*.dist-info, *.egg-info) of the search path, and those folders
themselves, which a product carries so that importlib.metadata answers in it
as under python3."""

import collections
import email.parser
import importlib.metadata
import os
import pathlib

# name and version from the metadata; folder: the metadata folder (or an
# .egg-info file); tops: the top-level module names that it installs.
Distribution = collections.namedtuple("Distribution", "name version folder tops")

METADATA_SUFFIXES = (".dist-info", ".egg-info")


def _read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return None


def _tops_of_files(lines):
    """The top-level module names of the files that a RECORD or
    installed-files.txt lists."""
    tops = set()
    for line in lines:
        path = line.split(",")[0].strip()
        first = path.split("/")[0]
        if not first or first in ("..", "__pycache__") or first.endswith(METADATA_SUFFIXES):
            continue
        stem = first.partition(".")[0]
        if "/" in path or first.endswith((".py", ".so", ".pyc")):
            if stem.isidentifier():
                tops.add(stem)
    return tops


def _distribution(folder):
    is_folder = os.path.isdir(folder)
    headers = _read(os.path.join(folder, "METADATA") if folder.endswith(".dist-info")
                    else os.path.join(folder, "PKG-INFO") if is_folder else folder)
    if headers is None:
        return None
    message = email.parser.Parser().parsestr(headers, headersonly=True)
    name, version = message.get("Name"), message.get("Version")
    if not name:
        return None
    tops = set()
    if is_folder:
        top_level = _read(os.path.join(folder, "top_level.txt"))
        if top_level is not None:
            tops = {line.strip() for line in top_level.splitlines() if line.strip()}
        for listing in ("RECORD", "installed-files.txt"):
            text = _read(os.path.join(folder, listing))
            if text is not None and not tops:
                tops = _tops_of_files(text.splitlines())
    if not tops:
        tops = {name.lower().replace("-", "_").replace(".", "_")}
    return Distribution(name, version or "", folder, frozenset(tops))


def index(entries):
    """{(search-path entry, top-level name): Distribution} of every
    distribution installed in `entries`; the first of an entry's wins."""
    owners = {}
    for entry in entries:
        try:
            names = sorted(os.listdir(entry))
        except OSError:
            continue
        for name in names:
            if name.endswith(METADATA_SUFFIXES):
                dist = _distribution(os.path.join(entry, name))
                for top in dist.tops if dist else ():
                    owners.setdefault((entry, top), dist)
    return owners


def metadata_files(dist):
    """{name inside the product: path} of a distribution's metadata."""
    base = os.path.basename(dist.folder)
    if not os.path.isdir(dist.folder):
        return {base: dist.folder}
    files = {}
    for folder, subfolders, names in os.walk(dist.folder):
        subfolders.sort()
        for name in sorted(names):
            path = os.path.join(folder, name)
            if os.path.isfile(path):
                files[os.path.join(base, os.path.relpath(path, dist.folder))] = path
    return files


# Entry points that start programs, which a product does not run.
SCRIPT_GROUPS = ("console_scripts", "gui_scripts")


def entry_point_modules(dist):
    """The modules that a distribution's entry points name, but those of its
    command-line and desktop programs."""
    if not os.path.isdir(dist.folder):
        return []
    found = importlib.metadata.PathDistribution(pathlib.Path(dist.folder)).entry_points
    return sorted({ep.module for ep in found if ep.group not in SCRIPT_GROUPS and ep.module})
