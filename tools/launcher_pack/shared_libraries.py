"""The shared libraries that the extension modules shipped need, read from
their ELF files, and the copies' RUNPATH of the product's folder."""

import os
import shutil
import struct

from launcher_pack.pack_error import PackError, one_line, run

# The shared libraries that a product uses from the system instead of
# carrying: those that every Debian 12 system has (the C library's, and those
# of the packages that even a minimal installation holds). And OpenSSL's, on
# purpose: TLS needs the system's certificate store (ca-certificates, which
# brings OpenSSL with it), and a copy would miss Debian's security updates.
SYSTEM_LIBRARIES = {
    "ld-linux-x86-64.so.2", "libc.so.6", "libm.so.6", "libmvec.so.1", "libpthread.so.0",
    "libdl.so.2", "librt.so.1", "libutil.so.1", "libresolv.so.2", "libanl.so.1",
    "libgcc_s.so.1", "libstdc++.so.6", "libz.so.1", "liblzma.so.5", "libbz2.so.1.0",
    "libcrypt.so.1", "libuuid.so.1", "libtinfo.so.6", "libffi.so.8", "libdb-5.3.so",
    "libssl.so.3", "libcrypto.so.3",
    # The desktop's own: a machine that shows the product's windows has them,
    # and copies could disagree with its display server and font set-up.
    "libX11.so.6", "libXau.so.6", "libXdmcp.so.6", "libXext.so.6", "libXft.so.2",
    "libXrender.so.1", "libXss.so.1", "libxcb.so.1", "libfontconfig.so.1", "libfreetype.so.6",
    "libexpat.so.1", "libpng16.so.16", "libbrotlicommon.so.1", "libbrotlidec.so.1",
    "libbsd.so.0", "libmd.so.0",
    # Tcl and Tk, for tkinter: each reads its scripts from the system's
    # /usr/share/tcltk, which no copy of the library brings along.
    "libtcl8.6.so", "libtk8.6.so", "libBLT.2.5.so.8.6",
}
SHT_DYNAMIC, DT_NULL, DT_NEEDED, DT_RPATH, DT_RUNPATH = 6, 0, 1, 15, 29


def c_string(data, at):
    end = data.index(b"\0", at)
    return data[at:end].decode("utf-8", "surrogateescape")


def elf_dynamic(path):
    """(needed, search) of an ELF file: the libraries that it names as
    needed (DT_NEEDED) and the folders of its own RUNPATH or RPATH, $ORIGIN
    made its folder, read from its dynamic section; 64-bit little-endian
    files only, as the launcher is."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF" or data[4:6] != b"\x02\x01":
        raise PackError(f"{path}: not a 64-bit little-endian ELF file")
    try:
        table, = struct.unpack_from("<Q", data, 0x28)
        entry_size, count = struct.unpack_from("<HH", data, 0x3A)
        # (type, offset, size, link) of each section header
        sections = [struct.unpack_from("<4xI16xQQI", data, table + i * entry_size)
                    for i in range(count)]
        needed, search = [], []
        for type_, offset, size, link in sections:
            if type_ != SHT_DYNAMIC:
                continue
            strings = sections[link][1]
            for at in range(offset, offset + size, 16):
                tag, value = struct.unpack_from("<qQ", data, at)
                if tag == DT_NULL:
                    break
                if tag == DT_NEEDED:
                    needed.append(c_string(data, strings + value))
                elif tag in (DT_RPATH, DT_RUNPATH):
                    origin = os.path.dirname(os.path.realpath(path))
                    search += [folder.replace("$ORIGIN", origin).replace("${ORIGIN}", origin)
                               for folder in c_string(data, strings + value).split(":") if folder]
        return needed, search
    except (struct.error, IndexError, ValueError):
        raise PackError(f"{path}: a damaged ELF file") from None


def elf_needed(path):
    return elf_dynamic(path)[0]


def system_library_paths():
    """{library name: path} of the shared libraries that the dynamic loader
    finds on this machine (its cache, as ldconfig -p lists it)."""
    ldconfig = shutil.which("ldconfig") or shutil.which("ldconfig", path="/usr/sbin:/sbin")
    if ldconfig is None:
        raise PackError("cannot find ldconfig, which lists this machine's shared libraries")
    result = run([ldconfig, "-p"])
    paths = {}
    for line in result.stdout.splitlines():
        name, _, rest = line.strip().partition(" (")
        flags, _, path = rest.partition(") => ")
        if path and "x86-64" in flags.split(","):
            paths.setdefault(name, path)
    return paths


def shared_libraries(elf_files):
    """The libraries that elf_files need, directly or through each other,
    that the system does not provide: {name: path}, and those found nowhere
    on this machine as {name: [the files that need it]}."""
    paths, found, missing = None, {}, {}
    pending = list(elf_files)
    while pending:
        path = pending.pop()
        needed, search = elf_dynamic(path)
        for name in needed:
            if name in SYSTEM_LIBRARIES or name in found or is_interpreter_library(name):
                continue
            # The file's own RUNPATH first, as the loader looks: wheels bundle
            # libraries in a folder of their own (PKG.libs/).
            own = next((os.path.join(folder, name) for folder in search
                        if os.path.isfile(os.path.join(folder, name))), None)
            if own is None and paths is None:
                paths = system_library_paths()
            if own is not None or name in paths:
                found[name] = own or paths[name]
                pending.append(found[name])
            else:
                missing.setdefault(name, []).append(os.path.basename(path))
    return found, {name: sorted(set(users)) for name, users in missing.items()}


def is_interpreter_library(name):
    return name.startswith("libpython")


def run_from_product_folder(patchelf, path, depth):
    """Sets the RUNPATH of a copied ELF file to the product's folder, `depth`
    folders above it, where the libraries that the product carries are. An
    extension module built against the shared interpreter library names it:
    the launcher holds the interpreter and exports its C API, so the copy's
    need of it is dropped, or a second interpreter would be loaded."""
    # One change a call: patchelf does not apply a removal given with a RUNPATH.
    changes = [["--remove-needed", name] for name in elf_needed(path)
               if is_interpreter_library(name)]
    for change in [*changes, ["--set-rpath", "$ORIGIN" + "/.." * depth]]:
        result = run([patchelf, *change, path])
        if result.returncode != 0:
            reason = one_line(result.stdout) or "patchelf failed"
            raise PackError(f"cannot change {path} ({' '.join(change)}): {reason}")
