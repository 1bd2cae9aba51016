"""The product's resources: the .rc compiled by llvm-rc, one standard Win32
.res stream, read back for its version block and icons, and stamped into a
copy of the generic launcher as its section .rsrc."""

import os
import struct

from launcher_pack.pack_error import PackError, one_line, run

# MOVEABLE | PURE, what resource compilers give a resource of a named type.
RES_MEMORY_FLAGS = 0x0030
RT_ICON, RT_GROUP_ICON, RT_VERSION = 3, 14, 16
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def utf16z(text):
    return text.encode("utf-16-le") + b"\0\0"


def pad4(data):
    return data + b"\0" * (-len(data) % 4)


def res_id(value):
    """A type or name field: an ordinal, or a string as resource compilers
    store it (upper case, NUL-terminated UTF-16)."""
    if isinstance(value, int):
        return struct.pack("<HH", 0xFFFF, value)
    return utf16z(value.upper())


def res_entry(type_, name, language, data):
    ids = pad4(res_id(type_) + res_id(name))
    tail = struct.pack("<IHHII", 0, RES_MEMORY_FLAGS, language, 0, 0)
    header_size = 8 + len(ids) + len(tail)
    return struct.pack("<II", len(data), header_size) + ids + tail + pad4(data)


def read_res_id(buf, at):
    if struct.unpack_from("<H", buf, at)[0] == 0xFFFF:
        return struct.unpack_from("<H", buf, at + 2)[0], at + 4
    end = at
    while end + 2 <= len(buf) and buf[end:end + 2] != b"\0\0":
        end += 2
    return buf[at:end].decode("utf-16-le"), end + 2


def res_entries(buf):
    """(type, name, data) of every entry of a .res stream from llvm-rc."""
    at = 0
    while at + 8 <= len(buf):
        data_size, header_size = struct.unpack_from("<II", buf, at)
        type_, after = read_res_id(buf, at + 8)
        name, _ = read_res_id(buf, after)
        start = at + header_size
        yield type_, name, buf[start:start + data_size]
        at = start + data_size + (-data_size % 4)


def compile_rc(llvm_rc, rc, res_path, resource_dirs):
    rc = os.path.abspath(rc)
    # llvm-rc looks for a relative file reference in the working directory
    # before the script's folder: run in that folder, so that a file of the
    # same name elsewhere never takes the place of the product's own. The
    # resource folders come after it; /X keeps the INCLUDE variable out.
    # "--" ends the options: llvm-rc reads a path such as /cache/app.rc as
    # its /C option otherwise.
    includes = [arg for folder in resource_dirs for arg in ("/I", os.path.abspath(folder))]
    result = run([llvm_rc, "-c", "65001", "/X", *includes, "/fo", res_path, "--", rc],
                 cwd=os.path.dirname(rc))
    if result.returncode != 0:
        raise PackError(f"{rc} does not compile: {one_line(result.stdout) or 'llvm-rc failed'}")
    with open(res_path, "rb") as f:
        res = f.read()
    entries = list(res_entries(res))
    if any((type_, name) == ("SCRIPT", 1) for type_, name, _ in entries):
        raise PackError(f"{rc} declares SCRIPT 1, which launcher-pack makes from the boot script")
    return res, entries


def stamp(objcopy, launcher, res_path, out):
    # The section is not loaded: the launcher reads it from its own file.
    # Stamping a stamped image replaces its resources.
    result = run([objcopy, "--remove-section", ".rsrc", "--add-section", f".rsrc={res_path}",
                  "--set-section-flags", ".rsrc=contents,readonly", launcher, out])
    if result.returncode != 0:
        raise PackError(f"cannot stamp {launcher}: {one_line(result.stdout) or 'objcopy failed'}")
    os.chmod(out, 0o755)


def version_strings(block):
    """{key: value} of the string table 040904B0 of a version block, the one
    table the launcher reads; empty when the block has none."""
    def nodes(at, end):
        while at + 6 <= end:
            length, value_length, type_ = struct.unpack_from("<HHH", block, at)
            if length < 6 or at + length > end:
                return
            key, pos = read_res_id(block, at + 6)
            pos += -pos % 4
            yield key, type_, value_length, pos, at + length
            at += length + (-length % 4)

    for key, _, value_length, pos, end in nodes(0, len(block)):
        if key != "VS_VERSION_INFO":
            return {}
        pos += value_length + (-value_length % 4)
        for group, _, _, group_at, group_end in nodes(pos, end):
            if group != "StringFileInfo":
                continue
            for table, _, _, table_at, table_end in nodes(group_at, group_end):
                if table.upper() != "040904B0":
                    continue
                return {name: block[value_at:value_at + 2 * length].decode(
                            "utf-16-le", "replace").rstrip("\0")
                        for name, _, length, value_at, _ in nodes(table_at, table_end)}
    return {}


def group_icon_png(entries):
    """The largest image of icon group 0 that is a PNG stream, or None."""
    icons = {name: data for type_, name, data in entries if type_ == RT_ICON}
    group = next((data for type_, name, data in entries
                  if type_ == RT_GROUP_ICON and name == 0), None)
    if group is None or len(group) < 6:
        return None
    count, = struct.unpack_from("<H", group, 4)
    best = None
    for i in range(count):
        if 6 + 14 * (i + 1) > len(group):
            break
        width, _, _, _, _, _, _, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        image = icons.get(icon_id, b"")
        if image.startswith(PNG_SIGNATURE) and (best is None or (width or 256) > best[0]):
            best = (width or 256, image)
    return best and best[1]
