"""Writes the standard library's archive (python311.zip) from a Lib/ folder.

Each module goes in as its source and its bytecode, the bytecode checked by
nothing (an unchecked hash-based .pyc): the archive is read-only and made
again with its sources, and zipimport then never compiles at start-up.
Run by the interpreter whose bytecode it writes (the same 3.11).

    python3.11 make_stdlib_archive.py LIB_FOLDER ARCHIVE
"""
import importlib.util
import pathlib
import sys
import zipfile
from importlib._bootstrap_external import _code_to_hash_pyc

# Tests, the IDE and Tk's GUI, and what installs packages are not part of
# what a program imports.
LEFT_OUT = {"test", "tests", "idlelib", "tkinter", "turtledemo", "ensurepip", "site-packages",
            "__pycache__", "venv", "lib2to3", "distutils"}
FIXED_TIME = (2000, 1, 1, 0, 0, 0)


def modules(lib):
    for path in sorted(lib.rglob("*.py")):
        relative = path.relative_to(lib)
        if not LEFT_OUT.intersection(relative.parts[:-1]):
            yield path, relative.as_posix()


def main(lib, archive):
    lib = pathlib.Path(lib)
    count = 0
    with zipfile.ZipFile(archive + ".part", "w", zipfile.ZIP_DEFLATED) as out:
        for path, name in modules(lib):
            source = path.read_bytes()
            code = compile(source, name, "exec", dont_inherit=True)
            pyc = _code_to_hash_pyc(code, importlib.util.source_hash(source), checked=False)
            out.writestr(zipfile.ZipInfo(name, FIXED_TIME), source, zipfile.ZIP_DEFLATED)
            out.writestr(zipfile.ZipInfo(name + "c", FIXED_TIME), bytes(pyc), zipfile.ZIP_DEFLATED)
            count += 1
    pathlib.Path(archive + ".part").replace(archive)
    print(f"{archive}: {count} modules")


if __name__ == "__main__":
    main(*sys.argv[1:])
