"""Readers for what a stamped product carries: the ELF section that holds the
resources, the Win32 .res stream in it, the boot-script cipher and the
version block. Every reader checks its offsets and raises ValueError on
damaged input."""

import struct
import zlib
from collections import namedtuple

Resource = namedtuple("Resource", "type name language memory_flags data")
VersionInfo = namedtuple("VersionInfo", "fixed string_tables translations")

RT_VERSION = 16
SHT_NOBITS = 8


def _unpack(fmt, data, at):
    if at < 0 or at + struct.calcsize(fmt) > len(data):
        raise ValueError(f"truncated at offset {at}")
    return struct.unpack_from(fmt, data, at)


def elf_sections(path):
    """{name: bytes} of every section with contents of a little-endian ELF."""
    with open(path, "rb") as f:
        image = f.read()
    if image[:4] != b"\x7fELF" or len(image) < 6 or image[5] != 1:
        raise ValueError(f"{path}: not a little-endian ELF file")
    if image[4] == 2:
        shoff, = _unpack("<Q", image, 0x28)
        shentsize, shnum, shstrndx = _unpack("<HHH", image, 0x3A)
        header, fields = "<IIQQQQ", lambda h: (h[0], h[1], h[4], h[5])
    elif image[4] == 1:
        shoff, = _unpack("<I", image, 0x20)
        shentsize, shnum, shstrndx = _unpack("<HHH", image, 0x2E)
        header, fields = "<IIIIII", lambda h: (h[0], h[1], h[4], h[5])
    else:
        raise ValueError(f"{path}: unknown ELF class")
    headers = [fields(_unpack(header, image, shoff + i * shentsize)) for i in range(shnum)]
    if shstrndx >= shnum:
        raise ValueError(f"{path}: no section name table")

    def contents(offset, size):
        if offset + size > len(image):
            raise ValueError(f"{path}: section outside the file")
        return image[offset:offset + size]

    names = contents(*headers[shstrndx][2:])
    sections = {}
    for name_at, type_, offset, size in headers:
        if type_ == SHT_NOBITS or name_at >= len(names):
            continue
        name = names[name_at:names.index(b"\0", name_at)].decode("ascii", "replace")
        sections[name] = contents(offset, size)
    return sections


def _res_id(data, at):
    """A type or name field: an ordinal (int) or a string; and the offset after it."""
    first, = _unpack("<H", data, at)
    if first == 0xFFFF:
        return _unpack("<H", data, at + 2)[0], at + 4
    end = at
    while _unpack("<H", data, end)[0] != 0:
        end += 2
    return data[at:end].decode("utf-16-le", "surrogatepass"), end + 2


def read_res(data):
    """Every resource of a .res stream, in stream order. The empty entry that
    opens a compiler's output is not a resource and is left out."""
    resources = []
    at = 0
    while at < len(data):
        data_size, header_size = _unpack("<II", data, at)
        type_, after = _res_id(data, at + 8)
        name, after = _res_id(data, after)
        after += -after % 4
        _, memory_flags, language, _, _ = _unpack("<IHHII", data, after)
        start = at + header_size
        if header_size < after + 16 - at or start + data_size > len(data):
            raise ValueError(f"damaged resource entry at offset {at}")
        if not (type_ == 0 and name == 0 and data_size == 0):
            resources.append(Resource(type_, name, language, memory_flags,
                                      data[start:start + data_size]))
        at = start + data_size + (-data_size % 4)
    return resources


def image_resources(path):
    """Every resource stamped into the image at path."""
    sections = elf_sections(path)
    if ".rsrc" not in sections:
        raise ValueError(f"{path}: no .rsrc section")
    return read_res(sections[".rsrc"])


def find_resource(resources, type_, name):
    matches = [r for r in resources if r.type == type_ and r.name == name]
    if len(matches) != 1:
        raise ValueError(f"{len(matches)} resources {type_!r}/{name!r}")
    return matches[0]


def read_key(path):
    with open(path, encoding="ascii") as f:
        return bytes.fromhex(f.read().strip())


def xor_crypt(data, key):
    """The boot-script cipher: byte p is XORed with key byte p mod 16."""
    return bytes(b ^ key[i % len(key)] for i, b in enumerate(data))


def _version_node(block, at):
    """(key, type, value bytes, children) of one node, and its end offset."""
    length, value_length, type_ = _unpack("<HHH", block, at)
    end = at + length
    if length < 6 or end > len(block):
        raise ValueError(f"damaged version node at offset {at}")
    key, pos = _res_id(block, at + 6)
    if not isinstance(key, str):
        raise ValueError(f"version node without a key at offset {at}")
    pos += -pos % 4
    value_size = value_length * 2 if type_ == 1 else value_length
    if pos + value_size > end:
        raise ValueError(f"version value outside its node at offset {at}")
    value = block[pos:pos + value_size]
    pos += value_size + (-(pos + value_size) % 4)
    children = []
    while pos < end:
        child, pos = _version_node(block, pos)
        children.append(child)
        pos += -pos % 4
    return (key, type_, value, children), end


def _text(value):
    text = value.decode("utf-16-le", "surrogatepass")
    if not text.endswith("\0"):
        raise ValueError(f"version string {text!r} is not NUL-terminated")
    return text[:-1]


def version_info(block):
    """The fixed part as a dict, the string tables as {table: [(key, value)]}
    in stored order, and the Translation pairs [(language, code page)]."""
    (key, _, fixed_bytes, children), _ = _version_node(block, 0)
    if key != "VS_VERSION_INFO" or len(fixed_bytes) != 52:
        raise ValueError("not a version block")
    f = struct.unpack("<13I", fixed_bytes)
    fixed = {
        "signature": f[0], "struc_version": f[1],
        "file_version": (f[2] >> 16, f[2] & 0xFFFF, f[3] >> 16, f[3] & 0xFFFF),
        "product_version": (f[4] >> 16, f[4] & 0xFFFF, f[5] >> 16, f[5] & 0xFFFF),
        "flags_mask": f[6], "flags": f[7], "os": f[8], "type": f[9], "subtype": f[10],
        "date": (f[11] << 32) | f[12],
    }
    tables, translations = {}, []
    for name, _, _, entries in children:
        if name == "StringFileInfo":
            for table, _, _, strings in entries:
                tables[table] = [(k, _text(v)) for k, _, v, _ in strings]
        elif name == "VarFileInfo":
            for var, _, value, _ in entries:
                if var == "Translation":
                    translations += list(struct.iter_unpack("<HH", value))
    return VersionInfo(fixed, tables, translations)


def png(width, height):
    """A PNG image of one colour, made here."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data)))
    rows = b"".join(b"\0" + b"\x20\x80\xc0\xff" * width for _ in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
