"""Kestrune's main module: the boot script calls main().

The demo shows what a hosted application can do through the launcher: it
reads its command line, writes its own lines into the run log, reads its
assets from its own image, and on request sets the log-retention flags,
writes to standard error, raises, or ends the process through crt_exit.
Everything it does goes to standard output and, prefixed "kestrune: ", into
the run log.
"""

import hashlib
import struct
import sys
import zlib

import stub

from kestrune.image_resources import ImageResources, ResourceError

USAGE = """\
usage: kestrune [--asset ID]... [--keep-logs] [--no-upload] [--stderr TEXT]
                [--exit CODE | --raise] [--help]

  --asset ID     describe asset ID too (assets 1, 101 and 125 always are)
  --keep-logs    keep the run logs after the upload at exit (set_keep_logs 1)
  --no-upload    do not upload the run logs at exit (set_upload_logs 0)
  --stderr TEXT  write TEXT to standard error; the run log shows it when the
                 run ends with an error
  --exit CODE    end the process at once with CODE, through crt_exit
  --raise        end by raising an exception, whose report the run log shows
  --help         show this text"""

# Described in every run: the first image, document and style sheet.
STANDARD_ASSETS = (1, 101, 125)
INT_RANGE = range(-2**31, 2**31)


class UsageError(Exception):
    pass


class Options:
    def __init__(self):
        self.assets = list(STANDARD_ASSETS)
        self.keep_logs = self.no_upload = self.raise_error = self.help = False
        self.stderr = None
        self.exit_code = None


def parse_arguments(args):
    options = Options()
    flags = {"--keep-logs": "keep_logs", "--no-upload": "no_upload", "--raise": "raise_error",
             "--help": "help"}
    values = iter(args)
    for arg in values:
        if arg in flags:
            setattr(options, flags[arg], True)
            continue
        if arg not in ("--asset", "--stderr", "--exit"):
            raise UsageError(f"unknown argument {arg!r}")
        value = next(values, None)
        if value is None:
            raise UsageError(f"{arg} needs a value")
        if arg == "--stderr":
            options.stderr = value
            continue
        try:
            number = int(value)
        except ValueError:
            raise UsageError(f"{arg} needs a whole number, not {value!r}") from None
        if arg == "--asset":
            options.assets.append(number)
        elif number not in INT_RANGE:
            raise UsageError(f"--exit {number} is outside the range of an exit code")
        else:
            options.exit_code = number
    if options.exit_code is not None and options.raise_error:
        raise UsageError("--exit and --raise cannot both end the run")
    return options


def say(text):
    """One line on standard output and the same line in the run log."""
    print(text, flush=True)
    stub.log(f"kestrune: {text}")


def png_summary(data):
    """'PNG image W x H, ...' for a valid PNG file; raises ValueError if not."""
    if not data.startswith(b"\x89PNG\r\n\x1a\n"):
        raise ValueError("no PNG signature")
    at, chunks, idat = 8, [], b""
    while at < len(data):
        if at + 12 > len(data):
            raise ValueError("a chunk runs past the end")
        length, = struct.unpack_from(">I", data, at)
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        if at + 12 + length > len(data):
            raise ValueError(f"chunk {kind!r} runs past the end")
        crc, = struct.unpack_from(">I", data, at + 8 + length)
        if zlib.crc32(kind + body) != crc:
            raise ValueError(f"chunk {kind!r} fails its CRC")
        chunks.append(kind)
        if kind == b"IDAT":
            idat += body
        at += 12 + length
    if chunks[:1] != [b"IHDR"] or chunks[-1:] != [b"IEND"] or b"IDAT" not in chunks:
        raise ValueError("chunks out of order")
    width, height, depth, colour = struct.unpack_from(">IIBB", data, 16)
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}.get(colour)
    if channels is None or depth != 8:
        raise ValueError(f"colour type {colour} at depth {depth} is not one of Kestrune's")
    if len(zlib.decompress(idat)) != height * (1 + width * channels):
        raise ValueError("the image data has the wrong size")
    kinds = {0: "grey", 2: "RGB", 3: "palette", 4: "grey and alpha", 6: "RGBA"}
    return f"PNG image {width} x {height}, {kinds[colour]}"


def html_summary(text):
    doctype = next((name for name in ("XHTML 1.0 Transitional", "HTML 4.0 Transitional")
                    if f"DTD {name}" in text), "HTML")
    start, end = text.find("<title>"), text.find("</title>")
    title = text[start + len("<title>"):end] if 0 <= start < end else ""
    return f"{doctype} document {title!r}"


def describe(resources, ident):
    data = resources.find("DATA", ident)
    if data is None:
        return f"asset {ident}: not in the image"
    if data.startswith(b"\x89PNG"):
        try:
            kind = png_summary(data)
        except (ValueError, zlib.error) as e:
            kind = f"damaged PNG image ({e})"
    else:
        text = data.decode("ascii", "replace")
        if text.lstrip().upper().startswith("<!DOCTYPE HTML"):
            kind = html_summary(text)
        else:
            kind = f"style sheet of {text.count('{')} rules"
        if data.count(b"\n") == data.count(b"\r\n") > 0:
            kind += ", CR LF line ends"
    return f"asset {ident}: {kind}, {len(data)} bytes, sha256 {hashlib.sha256(data).hexdigest()}"


def inventory(resources):
    ids = resources.names("DATA")
    sizes = [len(resources.find("DATA", i)) for i in ids]
    return f"the image holds {len(ids)} assets of {sum(sizes)} bytes in all"


def main():
    argv = stub.get_argv()
    try:
        options = parse_arguments(argv[1:])
    except UsageError as e:
        say(f"bad arguments: {e}")
        print(USAGE, flush=True)
        stub.crt_exit(2)
    if options.help:
        print(USAGE)
        return

    say(f"started as {argv[0]} with arguments {argv[1:]}")
    say(f"main module {stub.get_main_module()} from {stub.get_archive_name()}; "
        f"sys.path {sys.path}")
    # Not in the log: the log's own name differs from run to run.
    print(f"this run's log: {stub.get_log_path()}", flush=True)

    try:
        resources = ImageResources(sys.executable)
    except (OSError, ResourceError) as e:
        say(f"cannot read the assets of {sys.executable}: {e}")
    else:
        say(inventory(resources))
        for ident in options.assets:
            say(describe(resources, ident))

    if options.keep_logs:
        say("keeping the logs at exit (set_keep_logs 1)")
        stub.set_keep_logs(1)
    if options.no_upload:
        say("not uploading the logs (set_upload_logs 0)")
        stub.set_upload_logs(0)
    if options.stderr is not None:
        say(f"writing {options.stderr!r} to standard error")
        print(options.stderr, file=sys.stderr, flush=True)
    if options.exit_code is not None:
        say(f"ending the process with exit code {options.exit_code} (crt_exit)")
        stub.crt_exit(options.exit_code)
    if options.raise_error:
        say("raising RuntimeError")
        raise RuntimeError("Kestrune raised this error on request (--raise)")
    say("done")
