"""What is handed to users: the product folder as a reproducible tar.gz
(--archive), or as a Debian package (--deb): the product under /opt/NAME, a
command in /usr/bin, the desktop entry and icon under /usr/share, the
dependencies on what it leaves to the system. Both carry the licence files
of what the product ships, each Debian package's copyright file."""

import gzip
import io
import os
import re
import shutil
import struct
import subprocess
import tarfile
import tempfile

from launcher_pack.desktop import desktop_entry
from launcher_pack.pack_error import PackError, one_line, run
from launcher_pack.shared_libraries import elf_needed, system_library_paths

DEB_NAME = re.compile(r"[a-z0-9][a-z0-9+.-]+")
DEB_VERSION = re.compile(r"[0-9][A-Za-z0-9.+~-]*")
# The archive's times: the zip's earliest date, as lib.dll's entries have.
ARCHIVE_TIME = 315532800


def debian_packages(paths):
    """{path: Debian package} of the files that Debian's packages installed;
    the rest are left out."""
    # The package database names a file by the path it was installed under;
    # the loader's cache may give another (/lib or /usr/lib).
    variants = {}
    for path in paths:
        for variant in (path, os.path.realpath(path), re.sub(r"^/usr/", "/", path)):
            variants.setdefault(variant, path)
    result = subprocess.run(["dpkg-query", "-S", *sorted(variants)], capture_output=True,
                            text=True)
    owners = {}
    for line in result.stdout.splitlines():
        package, _, path = line.partition(": ")
        if path in variants and "," not in package:
            owners.setdefault(variants[path], package.partition(":")[0])
    return owners


def licence_files(paths):
    """{licences/PACKAGE: copyright file} of the Debian packages that the
    files `paths` (everything the product carries from the system, and the
    interpreter's library) come from."""
    files = {}
    for package in sorted(set(debian_packages(paths).values())):
        copyright = f"/usr/share/doc/{package}/copyright"
        if os.path.isfile(copyright):
            files[f"licences/{package}"] = copyright
    return files


def product_files(folder, names):
    """{path inside the folder: file} of the named top-level entries."""
    files = {}
    for name in sorted(names):
        path = os.path.join(folder, name)
        if os.path.isdir(path):
            for top, subfolders, entries in os.walk(path):
                subfolders.sort()
                for entry in sorted(entries):
                    full = os.path.join(top, entry)
                    files[os.path.relpath(full, folder)] = full
        else:
            files[name] = path
    return files


def write_archive(target, root, files):
    """A tar.gz of {path: file} under the folder `root`, the same bytes for
    the same files: sorted entries, fixed times, owners and modes."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.PAX_FORMAT) as archive:
        folders = {os.path.dirname(name) for name in files}
        for name in list(folders):
            while name:
                folders.add(name)
                name = os.path.dirname(name)
        entries = [(name, None) for name in folders if name]
        entries += list(files.items())
        for name, path in sorted([("", None), *entries]):
            info = tarfile.TarInfo(f"{root}/{name}".rstrip("/"))
            info.mtime, info.uid, info.gid, info.uname, info.gname = ARCHIVE_TIME, 0, 0, "", ""
            if path is None:
                info.type, info.mode = tarfile.DIRTYPE, 0o755
                archive.addfile(info)
                continue
            info.size = os.path.getsize(path)
            info.mode = 0o755 if os.access(path, os.X_OK) else 0o644
            with open(path, "rb") as f:
                archive.addfile(info, f)
    with open(target, "wb") as f:
        with gzip.GzipFile(filename="", mode="wb", fileobj=f, mtime=0) as compressed:
            compressed.write(buffer.getvalue())


def system_dependencies(elf_files, carried, ssl):
    """The Depends field: the Debian package, at least at this machine's
    version, of every shared library that the ELF files need and the
    product leaves to the system; ca-certificates when it ships ssl."""
    paths = system_library_paths()
    needed = {name for path in elf_files for name in elf_needed(path)} - set(carried)
    wanted = [paths[name] for name in sorted(needed) if name in paths]
    packages = set(debian_packages(wanted).values())
    packages = sorted(packages | {"ca-certificates"} if ssl else packages)
    depends = []
    for package in packages:
        result = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", package],
                                capture_output=True, text=True)
        version = result.stdout.strip()
        depends.append(f"{package} (>= {version})" if result.returncode == 0 and version
                       else package)
    return ", ".join(depends)


def png_size(png):
    width, height = struct.unpack(">II", png[16:24])
    return f"{width}x{height}"


def build_deb(dpkg_deb, target, name, version, strings, files, licences, depends, icon,
              terminal):
    """NAME_VERSION_amd64.deb at `target`: the product's files under
    /opt/NAME, /usr/bin/NAME, its desktop entry and icon, its licences."""
    package = name.lower()
    if not DEB_NAME.fullmatch(package):
        raise PackError(f"--deb: {name!r} makes no Debian package name (lower-case letters, "
                        "digits, +, - and .)")
    if not DEB_VERSION.fullmatch(version):
        raise PackError(f"--deb: {version!r} is not a Debian version")
    with tempfile.TemporaryDirectory() as tree:
        def place(inside, source=None, data=None, mode=0o644):
            path = os.path.join(tree, inside)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            if source is not None:
                shutil.copyfile(source, path)
                mode = 0o755 if os.access(source, os.X_OK) else 0o644
            else:
                with open(path, "wb") as f:
                    f.write(data)
            os.chmod(path, mode)

        for inside, source in files.items():
            place(f"opt/{package}/{inside}", source)
        for inside, source in licences.items():
            place(f"usr/share/doc/{package}/{inside}", source)
        os.makedirs(os.path.join(tree, "usr", "bin"))
        # Relative, so that it also holds in a tree installed elsewhere.
        os.symlink(f"../../opt/{package}/{name}", os.path.join(tree, "usr", "bin", package))
        entry = desktop_entry(f"/opt/{package}/{name}", strings, icon and package, terminal)
        place(f"usr/share/applications/{package}.desktop", data=entry)
        if icon:
            place(f"usr/share/icons/hicolor/{png_size(icon)}/apps/{package}.png", data=icon)
        control = [f"Package: {package}", f"Version: {version}", "Architecture: amd64",
                   f"Maintainer: {strings.get('__company') or package}",
                   f"Description: {strings.get('ProductName') or name}"]
        if strings.get("FileDescription"):
            control.append(f" {strings['FileDescription']}")
        if depends:
            control.insert(3, f"Depends: {depends}")
        place("DEBIAN/control", data=("\n".join(control) + "\n").encode("utf-8"))
        os.chmod(tree, 0o755)
        for top, subfolders, _ in os.walk(tree):
            for sub in subfolders:
                os.chmod(os.path.join(top, sub), 0o755)
        result = run([dpkg_deb, "--root-owner-group", "--build", tree, target])
        if result.returncode != 0:
            raise PackError(f"dpkg-deb failed: {one_line(result.stdout)}")
