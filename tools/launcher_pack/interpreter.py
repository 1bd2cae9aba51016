"""The Python whose installation a product is packed from: where it finds
modules (its sys.path, site and dist-packages included), its standard
library and its built-in modules. It is the Python that runs launcher-pack,
or the interpreter of a virtual environment named by --python; either must
be of the launcher's embedded major.minor version, since the modules found
are compiled for it."""

import collections
import json
import os
import subprocess
import sys
import sysconfig

from launcher_pack.pack_error import PackError

# search_path: the folders searched for modules, in order; stdlib and dynload:
# the standard library's folders; builtins: the names of built-in modules.
Installation = collections.namedtuple("Installation", "version search_path stdlib dynload builtins")

# Run by the named interpreter to describe itself, as its programs see it.
PROBE = """\
import json, os, sys, sysconfig
stdlib = os.path.realpath(sysconfig.get_path("stdlib"))
dynload = sysconfig.get_config_var("DESTSHARED") or os.path.join(stdlib, "lib-dynload")
print(json.dumps({"version": "%d.%d" % sys.version_info[:2], "path": [p for p in sys.path if p],
                  "stdlib": stdlib, "dynload": os.path.realpath(dynload),
                  "builtins": sorted(sys.builtin_module_names)}))
"""


def _folders(path):
    return [os.path.realpath(entry) for entry in path if entry and os.path.exists(entry)]


def running(search_path):
    """The installation of the Python that runs this tool, searching
    `search_path` (its sys.path as it started, before the tool's own folder
    was added)."""
    stdlib = os.path.realpath(sysconfig.get_path("stdlib"))
    dynload = sysconfig.get_config_var("DESTSHARED") or os.path.join(stdlib, "lib-dynload")
    return Installation(f"{sys.version_info.major}.{sys.version_info.minor}",
                        _folders(search_path), stdlib, os.path.realpath(dynload),
                        frozenset(sys.builtin_module_names))


def named(python):
    """The installation of the interpreter `python` (a virtual environment's,
    usually), as it describes itself."""
    if not (os.path.isfile(python) and os.access(python, os.X_OK)):
        raise PackError(f"--python {python}: not an executable file")
    # -I: what the environment's programs see, without this shell's
    # PYTHONPATH or the working directory.
    try:
        result = subprocess.run([python, "-I", "-c", PROBE], capture_output=True, text=True,
                                timeout=60)
        facts = json.loads(result.stdout)
    except (OSError, subprocess.SubprocessError, ValueError) as e:
        raise PackError(f"--python {python}: cannot ask it where it finds modules ({e})") from None
    return Installation(facts["version"], _folders(facts["path"]), facts["stdlib"],
                        facts["dynload"], frozenset(facts["builtins"]))


def check_version(installation, embedded, what):
    if installation.version != embedded:
        raise PackError(
            f"{what} is Python {installation.version} but the launcher embeds Python {embedded}; "
            f"pack with a Python {embedded}")
