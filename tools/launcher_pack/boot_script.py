"""The boot script: the product's first code, compiled, given its header and
enciphered, and the standard boot script that --main packs."""

import importlib.util
import marshal
import os

from launcher_pack.bytecode import compile_source
from launcher_pack.pack_error import PackError, require_file

BOOT_HEADER = importlib.util.MAGIC_NUMBER + b"\0\0\0\0"
# Shipped beside this package; launcher-pack sets its MAIN_FUNCTION line.
STANDARD_BOOT_SCRIPT = os.path.join(os.path.dirname(os.path.dirname(os.path.realpath(__file__))),
                                    "standard_boot.py")
MAIN_FUNCTION_LINE = 'MAIN_FUNCTION = "main"\n'


def read_key(path):
    require_file(path, "key file")
    with open(path, encoding="ascii", errors="replace") as f:
        text = f.read().strip()
    if len(text) != 32 or any(c not in "0123456789abcdefABCDEF" for c in text):
        raise PackError(f"key file {path}: expected 32 hex digits")
    return bytes.fromhex(text)


def xor_crypt(data, key):
    return bytes(b ^ key[i % len(key)] for i, b in enumerate(data))


def boot_script_payload(path, key, source=None):
    _, code = compile_source(path, os.path.basename(path), source)
    return xor_crypt(BOOT_HEADER + marshal.dumps(code), key)


def parse_main(value):
    """(MODULE, FUNCTION) of --main MODULE[:FUNCTION]."""
    module, _, function = value.partition(":")
    function = function or "main"
    if not (all(part.isidentifier() for part in module.split(".")) and function.isidentifier()):
        raise PackError(f"--main {value}: expected MODULE[:FUNCTION], a dotted module name "
                        "and a function name")
    return module, function


def standard_boot_source(function):
    """The standard boot script's text, calling `function`."""
    require_file(STANDARD_BOOT_SCRIPT, "standard boot script")
    with open(STANDARD_BOOT_SCRIPT, encoding="utf-8") as f:
        text = f.read()
    if text.count(MAIN_FUNCTION_LINE) != 1:
        raise PackError(f"{STANDARD_BOOT_SCRIPT}: no line {MAIN_FUNCTION_LINE.strip()}")
    return text.replace(MAIN_FUNCTION_LINE, f"MAIN_FUNCTION = {function!r}\n").encode("utf-8")
