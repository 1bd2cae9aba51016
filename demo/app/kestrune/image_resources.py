"""Reads the resources of a product's own image: the ELF file's section table
leads to the section .rsrc, which holds one Win32 .res stream.

Every offset and size taken from the file is checked against the file, and
every failure is a ResourceError that says what is wrong: a damaged image
never reads outside what it holds.
"""

import struct

SHT_NOBITS = 8
# A section index this large means the real one is stored elsewhere, which
# an image with so few sections never needs.
SHN_LORESERVE = 0xFF00

# (header format, its size, the format of a section header, its size) by ELF class.
ELF_LAYOUTS = {
    1: ("<16xHHIIIIIHHHHHH", 52, "<IIIIIIIIII", 40),
    2: ("<16xHHIQQQIHHHHHH", 64, "<IIQQQQIIQQ", 64),
}


class ResourceError(Exception):
    """The image, or its resources, cannot be read."""


def _unpack(fmt, data, at, what):
    size = struct.calcsize(fmt)
    if at < 0 or at + size > len(data):
        raise ResourceError(f"{what} runs past its end")
    return struct.unpack_from(fmt, data, at)


def _read(f, file_size, offset, size, what):
    if offset < 0 or size < 0 or offset + size > file_size:
        raise ResourceError(f"{what} lies outside the file")
    f.seek(offset)
    data = f.read(size)
    if len(data) != size:
        raise ResourceError(f"{what} cannot be read in full")
    return data


def rsrc_section(path):
    """The bytes of the section .rsrc of the ELF image at path."""
    with open(path, "rb") as f:
        file_size = f.seek(0, 2)
        ident = _read(f, file_size, 0, 16, "the ELF header")
        if ident[:4] != b"\x7fELF":
            raise ResourceError(f"{path} is not an ELF image")
        if ident[4] not in ELF_LAYOUTS or ident[5] != 1:
            raise ResourceError(f"{path} is not a little-endian ELF image of a known class")
        header_format, header_size, section_format, section_size = ELF_LAYOUTS[ident[4]]
        header = ident + _read(f, file_size, 16, header_size - 16, "the ELF header")
        fields = _unpack(header_format, header, 0, "the ELF header")
        shoff, shentsize, shnum, shstrndx = fields[5], fields[10], fields[11], fields[12]
        if shnum == 0 or shstrndx >= min(shnum, SHN_LORESERVE):
            raise ResourceError(f"{path} has no usable section table")
        if shentsize < section_size:
            raise ResourceError(f"{path}: section headers of {shentsize} bytes are too small")
        table = _read(f, file_size, shoff, shnum * shentsize, "the section table")
        sections = [_unpack(section_format, table, i * shentsize, "the section table")
                    for i in range(shnum)]

        def contents(section, what):
            _, kind, _, _, offset, size = section[:6]
            if kind == SHT_NOBITS:
                raise ResourceError(f"{what} has no contents in the file")
            return _read(f, file_size, offset, size, what)

        names = contents(sections[shstrndx], "the section name table")
        for section in sections:
            start = section[0]
            end = names.find(b"\0", start)
            if start < len(names) and end >= 0 and names[start:end] == b".rsrc":
                return contents(section, "the section .rsrc")
    raise ResourceError(f"{path} has no section .rsrc")


def _res_id(data, at, end, what):
    """A type or name: an ordinal (int) or a string; and the offset after it."""
    first, = _unpack("<H", data, at, what)
    if first == 0xFFFF:
        if at + 4 > end:
            raise ResourceError(f"{what} runs past its header")
        return _unpack("<H", data, at + 2, what)[0], at + 4
    stop = at
    while True:
        if stop + 2 > end:
            raise ResourceError(f"{what} has no end within its header")
        if data[stop:stop + 2] == b"\0\0":
            return data[at:stop].decode("utf-16-le", "replace"), stop + 2
        stop += 2


def read_res(data):
    """[(type, name, language, bytes)] of a .res stream, in stream order.
    The empty entry that opens a compiler's output is left out."""
    entries = []
    at = 0
    while at < len(data):
        what = f"the resource entry at offset {at}"
        data_size, header_size = _unpack("<II", data, at, what)
        header_end = at + header_size
        if header_size < 32 or header_end > len(data):
            raise ResourceError(f"{what} has a header of {header_size} bytes")
        type_, after = _res_id(data, at + 8, header_end, what)
        name, after = _res_id(data, after, header_end, what)
        after += -after % 4
        if after + 16 > header_end:
            raise ResourceError(f"{what} has a header too short for its fields")
        language, = _unpack("<H", data, after + 6, what)
        if data_size > len(data) - header_end:
            raise ResourceError(f"{what} holds {data_size} bytes, more than the stream has left")
        if not (type_ == 0 and name == 0 and data_size == 0):
            entries.append((type_, name, language, data[header_end:header_end + data_size]))
        at = header_end + data_size + (-data_size % 4)
    return entries


class ImageResources:
    """The resources of one image, looked up by type and name (an int id or
    a string); a language-neutral entry is preferred, as the launcher does."""

    def __init__(self, path):
        self.entries = read_res(rsrc_section(path))

    def find(self, type_, name):
        """The bytes of one resource, or None when the image has none."""
        if isinstance(type_, str):
            type_ = type_.upper()
        matches = [e for e in self.entries if e[0] == type_ and e[1] == name]
        matches.sort(key=lambda e: e[2] != 0)
        return matches[0][3] if matches else None

    def names(self, type_):
        """The ids of one type's resources, in order."""
        if isinstance(type_, str):
            type_ = type_.upper()
        return sorted({e[1] for e in self.entries if e[0] == type_ and isinstance(e[1], int)})
