"""Writes the seed inputs of the fuzz targets into fuzz/corpus/TARGET/seed-*:
a few small, well-formed inputs of each kind (the fuzzer finds the damaged
ones itself), each made the way the real thing is made. Inputs named
regress-* are kept by hand: each is one that once made a target fail.

Run with the embedded interpreter's Python, from anywhere:
    /usr/bin/python3.11 fuzz/make_seeds.py [--llvm-rc PATH]
It needs llvm-rc (the resource compiler of the build) and liblzo2."""

import argparse
import ctypes
import hashlib
import io
import os
import shutil
import struct
import subprocess
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")

# A product's version block with the six strings the launcher reads, its
# boot script, and an asset of each kind of name, as a product's resource
# script declares them.
PRODUCT_RC = """\
LANGUAGE 0, 0
1 VERSIONINFO
FILEVERSION 1,2,0,5
PRODUCTVERSION 1,2,0,5
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904B0"
    BEGIN
      VALUE "FileVersion", "1.2.0.5"
      VALUE "__product", "Kestrune"
      VALUE "__company", "Morvell"
      VALUE "__logging_host", "127.0.0.1"
      VALUE "__logging_url", "/log/v5/"
      VALUE "__main_script", "kestrune.outer_application"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200
  END
END
1 SCRIPT { "enciphered boot script" }
ASSET DATA { 1, 2, 3, 4 }
"""

# The same keys in another string table, and a language other than neutral.
OTHER_RC = """\
LANGUAGE 9, 1
1 VERSIONINFO
FILEVERSION 1,0,0,0
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040704B0"
    BEGIN
      VALUE "FileVersion", "1.0"
      VALUE "__product", ""
    END
  END
END
14 SCRIPT { "x" }
"""

LOG = (b"META:stub:version = 1.2.0.5\r\nMETA:stub:product = Kestrune\r\n"
       b"META:stub:major_version = 6\r\nMETA:stub:minor_version = 1\r\n"
       b"META:stub:product_type = 1\r\nMETA:stub:suite_mask = 0\r\nMETA:stub:bitness = 64\r\n"
       b"STUB:stub:Calling EvalCode\r\nTraceback (most recent call last):\r\n"
       b'  File "boot.py", line 11, in <module>\r\nRuntimeError: raised on request\r\n'
       b"STUB:stub:EvalCode exited abnormally\r\nSTUB:stub:Closing log\r\n")


def compile_rc(llvm_rc, text):
    with tempfile.TemporaryDirectory() as work:
        rc, res = os.path.join(work, "seed.rc"), os.path.join(work, "seed.res")
        with open(rc, "w", encoding="utf-8") as f:
            f.write(text)
        subprocess.run([llvm_rc, "-c", "65001", "/fo", res, "--", rc], check=True)
        with open(res, "rb") as f:
            return f.read()


def version_block(res):
    """The data of the first RT_VERSION entry of a .res stream."""
    at = 0
    while at + 8 <= len(res):
        data_size, header_size = struct.unpack_from("<II", res, at)
        type_ = struct.unpack_from("<HH", res, at + 8)
        if type_ == (0xFFFF, 16):
            return res[at + header_size:at + header_size + data_size]
        at = (at + header_size + data_size + 3) & ~3
    raise ValueError("no version block")


def elf(sections, bits=64):
    """A little-endian ELF file of no program but the given sections
    ({name: bytes}) and its section-name table, the section table last."""
    all_names = [*sections, ".shstrtab"]
    names, name_at = b"\0", []
    for name in all_names:
        name_at.append(len(names))
        names += name.encode() + b"\0"
    ehsize, shentsize = (64, 64) if bits == 64 else (52, 40)
    body, placed = b"", []
    for data in [*sections.values(), names]:
        placed.append((ehsize + len(body), len(data)))
        body += data + b"\0" * (-len(data) % 8)
    shoff = ehsize + len(body)
    section = "<IIQQQQIIQQ" if bits == 64 else "<IIIIIIIIII"
    headers = [b"\0" * shentsize]
    for i, (offset, size) in enumerate(placed):
        sh_type = 3 if i == len(placed) - 1 else 1  # SHT_STRTAB, SHT_PROGBITS
        headers.append(struct.pack(section, name_at[i], sh_type, 0, 0, offset, size, 0, 0, 1, 0))
    count = len(headers)
    ident = b"\x7fELF" + bytes([2 if bits == 64 else 1, 1, 1]) + b"\0" * 9
    header = "<HHIQQQIHHHHHH" if bits == 64 else "<HHIIIIIHHHHHH"
    machine = 62 if bits == 64 else 3  # x86-64, i386
    ehdr = ident + struct.pack(header, 2, machine, 1, 0, 0, shoff, 0, ehsize, 0, 0, shentsize,
                               count, count - 1)
    return ehdr + body + b"".join(headers)


def lzo1x_1(data):
    """data compressed as one LZO1X-1 stream, as the launcher compresses."""
    lzo = ctypes.CDLL("liblzo2.so.2")
    out = ctypes.create_string_buffer(len(data) + len(data) // 16 + 64 + 3)
    out_length = ctypes.c_size_t(0)
    work = ctypes.create_string_buffer(16384 * ctypes.sizeof(ctypes.c_void_p))
    if lzo.lzo1x_1_compress(data, ctypes.c_size_t(len(data)), out, ctypes.byref(out_length),
                            work) != 0:
        raise RuntimeError("lzo1x_1_compress failed")
    return out.raw[:out_length.value]


def frame(log):
    return b"\xf0" + struct.pack(">I", len(log)) + lzo1x_1(log)


def post(body, extra=b"", length=None):
    """The upload request as the launcher sends it, with `extra` header
    lines, and a Content-Length that may lie."""
    return (b"POST /log/v5/ HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: agent\r\n"
            b"Content-Type: application/octet-stream\r\n" + extra +
            b"Content-Length: %d\r\n\r\n" % (len(body) if length is None else length) + body)


def collector_answer(status, mark, body):
    """An answer as the collector gives it to an upload: its status, its
    mark, the headers of every answer, and a body of plain text."""
    return (b"HTTP/1.1 " + status + b"\r\nDate: Tue, 22 Dec 2026 07:00:47 GMT\r\n" + mark +
            b"\r\nContent-Security-Policy: default-src 'none'\r\nX-Content-Type-Options: nosniff"
            b"\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
            b"Content-Length: %d\r\n\r\n" % len(body) + body)


def get(target):
    return b"GET " + target.encode() + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"


def channel(data, record=64):
    """The script of the channel_answer target that brings `data` in records
    of at most `record` bytes."""
    out = b""
    for at in range(0, len(data), record):
        piece = data[at:at + record]
        out += bytes([(len(piece) - 1) << 2]) + piece
    return out
def zip_archive(entries, compression=zipfile.ZIP_STORED, comment=b"", before=b""):
    """A zip of {name: bytes} as zipfile writes lib.dll, after `before`."""
    out = io.BytesIO()
    out.write(before)
    with zipfile.ZipFile(out, "w", compression) as archive:
        for name, data in entries.items():
            archive.writestr(zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0)), data)
        archive.comment = comment
    return out.getvalue()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--llvm-rc", default=shutil.which("llvm-rc") or "llvm-rc")
    args = parser.parse_args()

    product_res = compile_rc(args.llvm_rc, PRODUCT_RC)
    other_res = compile_rc(args.llvm_rc, OTHER_RC)
    product_frame = frame(LOG)
    digest = hashlib.sha256(product_frame).hexdigest().encode()
    seeds = {
        "elf_image": {
            "product64": elf({".text": b"\xc3" * 8, ".rsrc": product_res}),
            "product32": elf({".rsrc": other_res}, bits=32),
            "no-rsrc": elf({".text": b"\xc3" * 8}),
        },
        "res_stream": {"product": product_res, "other-language": other_res},
        "version_block": {
            "product": version_block(product_res),
            "other-table": version_block(other_res),
        },
        "upload_frame": {
            "log": product_frame,
            "empty-log": frame(b""),
            "repeats": frame(b"STUB:stub:line\r\n" * 200),
        },
        "collector_request": {
            "upload": post(product_frame),
            "upload-empty-log": post(frame(b"")),
            "upload-chunked": b"POST /log/v5/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                              b"5\r\n\xf0\0\0\0\0\r\n0\r\n\r\n",
            "upload-expect-continue": post(product_frame, b"Expect: 100-continue\r\n"),
            "upload-named": post(product_frame, b"X-Log-Name: 2026-12-22_07.00.46.000443.log\r\n"),
            "upload-cut-short": post(product_frame[:20], length=len(product_frame)),
            "page-with-body": b"POST /api/summary HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                              b"Content-Length: 5\r\n\r\nhello",
            "pipelined": get("/api/summary") + get("/crashes"),
            "dashboard": get("/"),
            "logs-filtered": get("/logs?product=Kestrune&version=1.2.0.5&crashed=yes&limit=5"),
            "logs-search": get("/api/logs?q=Kestrune+%22trace&product=KESTRUNE"),
            "log-page": get("/logs/1"),
            "log-raw": get("/logs/1/raw"),
            "api-logs": get("/api/logs?offset=0&limit=10"),
            "api-log": get("/api/logs/1"),
            "api-summary": get("/api/summary"),
            "crashes": get("/crashes"),
            # Heads that are refused before they are parsed.
            "lengths-differ": post(product_frame, b"Content-Length: 7\r\n"),
            "nul-in-request-line": b"POST /log/v5/\0 HTTP/1.1\r\nHost: h\r\nContent-Length: %d"
                                   b"\r\n\r\n" % len(product_frame) + product_frame,
            "escaped-nul-in-path": get("/logs/1/raw%00"),
            "nul-in-search": b"GET /api/logs?q=a\0b HTTP/1.1\r\nHost: h\r\n\r\n",
            "escaped-nul-in-search": get("/logs?q=%00"),
            "nul-in-header": post(product_frame,
                                  b"X-Log-Name: 2026-12-22_07.00.46.000443.log\0x\r\n"),
            "control-in-header": post(product_frame, b"X-Note: a\x01\x7f\tb\r\n"),
            "folded-header": post(product_frame, b"X-Note: a\r\n b\r\n"),
            "bare-cr": b"GET /api/summary HTTP/1.1\rHost: h\r\n\r\n",
        },
        "zip_index": {
            "stored": zip_archive({"json/__init__.pyc": b"\xa7\x0d\x0d\x0a" + b"\0" * 20,
                                   "json/decoder.pyc": b"x" * 40, "pkg/data/a.txt": b"a"}),
            "deflated": zip_archive({"mod.py": b"VALUE = 1\n" * 20, "ns/portion.py": b""},
                                    zipfile.ZIP_DEFLATED),
            "comment-and-stub": zip_archive({"a.pyc": b"a", "b/c.pyc": b"c"}, comment=b"note",
                                            before=b"#!stub\n" * 4),
            "folder-entries": zip_archive({"pkg/": b"", "pkg/sub/": b"", "pkg/sub/m.pyc": b"m"}),
        },
        "http_answer": {
            "stored": b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
            "refused": b"HTTP/1.0 503 Service Unavailable\r\n\r\nthe store cannot write\n",
            "interim": b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\nX: 1\r\n\r\n"
                       b"HTTP/1.1 404\n\n",
            "marked-stored": collector_answer(b"200 OK", b"X-Log-Stored: sha256=%s" % digest,
                                              b"stored as log 17\n"),
            "marked-refused": collector_answer(
                b"413 Request Entity Too Large", b"X-Log-Refused: too-large",
                b"body of 300000000 bytes is over the limit of 285212672\n"),
            "portal-redirect": b"HTTP/1.1 302 Found\r\nLocation: http://portal.example/login\r\n"
                               b"Content-Type: text/html\r\nContent-Length: 0\r\n\r\n",
            # Line ends of both kinds, a header line without a colon and one
            # of blanks, so that the pieces of a head fall anywhere.
            "head-in-pieces": b"HTTP/1.1 100 Continue\n\nHTTP/1.1 200 OK\nX-A:  1 \r\nno colon\r\n"
                              b"X-B:\t2\n \t\r\nContent-Length: 5\r\n\r\nstored",
            # A body longer than the part that is read, of no stated length.
            "body-prefix": b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
                           b"<html><head><title>Sign in to the network</title></head><body>" * 4,
        },
        "channel_answer": {
            # The answer in one record, then the server's end of the channel.
            "stored": channel(b"HTTP/1.1 200 OK\r\nX-Log-Stored: sha256=%s\r\n"
                              b"Content-Length: 16\r\n\r\nstored as log 17" % digest) + b"\x02",
            # Tickets before the answer, while the request is being sent,
            # and the answer in small records.
            "tickets-first": b"\x01" * 6 + channel(b"HTTP/1.1 503 Service Unavailable\r\n"
                                                    b"Retry-After: 60\r\n\r\n", 5),
            # A refusal before the body is sent, then a broken channel.
            "early-refusal": channel(b"HTTP/1.1 401 Unauthorized\r\nX-Log-Refused: upload-key"
                                     b"\r\nContent-Length: 0\r\n\r\n") + b"\x03",
            # The status line alone, cut short.
            "cut": channel(b"HTTP/1.1 200 OK\r\nContent-Le", 3),
        },
    }
    for target, inputs in seeds.items():
        folder = os.path.join(CORPUS, target)
        os.makedirs(folder, exist_ok=True)
        for name in os.listdir(folder):
            if name.startswith("seed-"):
                os.remove(os.path.join(folder, name))
        for name, data in inputs.items():
            with open(os.path.join(folder, "seed-" + name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
