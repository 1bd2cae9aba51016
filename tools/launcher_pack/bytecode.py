"""Modules compiled to unchecked hash-based bytecode, and lib.dll, the zip
archive of them and of package data."""

import importlib.util
import marshal
import struct
import zipfile

from launcher_pack.pack_error import PackError

# Fixed archive timestamp: the zip's earliest representable date.
ZIP_DATE = (1980, 1, 1, 0, 0, 0)
# lib.dll's entries are stored, not deflated: the importer then reads each
# module as it is, which bench/README.md measured as much the faster start
# for a folder some 5 MB larger.
ARCHIVE_COMPRESSION = zipfile.ZIP_STORED


def compile_source(path, display_name, source=None):
    """Compile one source file (or `source`, the text of `path`);
    display_name becomes co_filename, so the output does not depend on where
    the sources were built."""
    if source is None:
        with open(path, "rb") as f:
            source = f.read()
    try:
        code = compile(source, display_name, "exec", dont_inherit=True, optimize=0)
    except SyntaxError as e:
        raise PackError(f"{path}:{e.lineno or 0}: {e.msg}") from None
    except ValueError as e:  # e.g. a NUL byte in the source
        raise PackError(f"{path}: {e}") from None
    return source, code


def pyc_bytes(source, code):
    # Unchecked hash-based pyc: valid without its source, never revalidated.
    return (importlib.util.MAGIC_NUMBER + struct.pack("<I", 0b01)
            + importlib.util.source_hash(source) + marshal.dumps(code))


def compile_modules(modules):
    """{archive name without suffix: (source, code)} of {name: source path}."""
    return {name: compile_source(path, name + ".py") for name, path in modules.items()}


def pyc_files(compiled):
    """{file name: bytes} of {archive name without suffix: (source, code)}."""
    return {name + ".pyc": pyc_bytes(source, code) for name, (source, code) in compiled.items()}


def read_files(files):
    """{name: bytes} of {name: path}."""
    contents = {}
    for name, path in files.items():
        with open(path, "rb") as f:
            contents[name] = f.read()
    return contents


def build_archive(files, out):
    """Writes {name: bytes} as the archive's sorted entries."""
    with zipfile.ZipFile(out, "w") as archive:
        for name in sorted(files):
            info = zipfile.ZipInfo(name, date_time=ZIP_DATE)
            info.compress_type = ARCHIVE_COMPRESSION
            info.external_attr = 0o644 << 16
            archive.writestr(info, files[name])
