"""The product's fields without a hand-written resource script: from the
command line (--product, --company, --version, ...) or the application's
pyproject.toml ([project] and [tool.launcher-pack]), checked, and written as
the .rc that the product is stamped from; and the checks that an .rc's
logging host, pin and upload key are ones the launcher can use."""

import collections
import ipaddress
import os
import re
import struct
import tomllib

from launcher_pack.pack_error import PackError

# The fields that make a version block; version is its four numbers and
# version_text the version as given; description and copyright may be empty,
# icon is a PNG file or None.
Fields = collections.namedtuple(
    "Fields", "product company version version_text logging_host logging_url description "
              "copyright icon logging_pin upload_key")
# What a pyproject.toml gives besides the fields: the main entry
# (MODULE:FUNCTION), the command's name, and whether it is a command-line
# program (a [project.scripts] entry) rather than a desktop one.
Project = collections.namedtuple("Project", "fields main name console")

FIELD_OPTIONS = ("product", "company", "version", "logging_host", "logging_url", "description",
                 "copyright", "icon", "logging_pin", "upload_key")
DEFAULT_LOGGING_URL = "/log/v5/"
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
HOST_LABEL = re.compile(r"(?!-)[A-Za-z0-9-]{1,63}(?<!-)")
RELEASE = re.compile(r"[0-9]+(\.[0-9]+)*")


DESTINATION = re.compile(r"(?P<scheme>[A-Za-z][A-Za-z0-9+.-]*)://(?P<rest>.*)", re.S)
AUTHORITY = re.compile(r"(?P<host>\[[^\]]*\]|[^:\[\]]*)(?::(?P<port>[0-9]{1,5}))?")
PIN = re.compile(r"sha256//[A-Za-z0-9+/]{42}[AEIMQUYcgkosw048]=")
UPLOAD_KEY = re.compile(r"[\x21-\x7e]{1,256}")
GRAMMAR = ("the launcher takes http://HOST[:PORT], https://HOST[:PORT] or a bare host (plain "
           "HTTP on port 80), HOST a DNS name, an IPv4 address or a bracketed IPv6 address")


def _dns_name(host):
    name = host[:-1] if host.endswith(".") else host
    return (0 < len(name) <= 253
            and all(HOST_LABEL.fullmatch(label) for label in name.split(".")))


def _bare_host_problem(host):
    """Why a host without a scheme is not one the launcher reaches on port
    80, as it always has; None when it is."""
    if host.startswith("["):
        return "is a bracketed address without a scheme"
    try:
        ipaddress.ip_address(host)
        return None
    except ValueError:
        pass
    if ":" in host:
        return "names a port without a scheme"
    return None if _dns_name(host) else "is not a host name or an address"


def _destination_problem(text):
    match = DESTINATION.fullmatch(text)
    if match is None:
        return _bare_host_problem(text)
    scheme, rest = match["scheme"], match["rest"]
    if scheme.lower() not in ("http", "https"):
        return f"names the scheme {scheme!r}"
    if "@" in rest:
        return "names user information"
    if any(c in rest for c in "/?#"):
        return "names a path, a query or a fragment"
    authority = AUTHORITY.fullmatch(rest)
    if authority is None:
        return "has a port that is not a number"
    host, port = authority["host"], authority["port"]
    if port is not None and not 1 <= int(port) <= 65535:
        return f"names the port {port}, outside 1-65535"
    if host.startswith("["):
        try:
            ipaddress.IPv6Address(host[1:-1])
            return None
        except ValueError:
            return "brackets something that is not an IPv6 address"
    try:
        ipaddress.IPv4Address(host)
        return None
    except ValueError:
        pass
    return None if _dns_name(host) else f"names {host!r}, not a host name or an address"


def check_logging_host(host, where):
    """A destination the launcher can send its logs to: the scheme form, or
    a bare host name or address, which keeps its old meaning (port 80)."""
    problem = _destination_problem(host)
    if problem is not None:
        raise PackError(f"{where} {host!r} {problem}: {GRAMMAR}")


def check_logging_pin(pin, host, where):
    """A pin as curl spells one: sha256// and the Base64 of the SHA-256 of
    the collector's public key; only for an https destination."""
    if not PIN.fullmatch(pin):
        raise PackError(f"{where} {pin!r} is not sha256// and the Base64 of a SHA-256 digest of "
                        "the collector's public key (44 characters, ending in '=')")
    if not host.lower().startswith("https://"):
        raise PackError(f"{where}: a pin needs an https:// logging host, not {host!r}")


def check_upload_key(key, where):
    """An upload key: 1-256 characters of printable ASCII without spaces.
    The key itself is never repeated in the message."""
    if not UPLOAD_KEY.fullmatch(key):
        raise PackError(f"{where} is not 1-256 characters of printable ASCII without spaces")


def check_destination_strings(strings, where):
    """The checks of an .rc's version strings that name where logs go."""
    host = strings.get("__logging_host")
    if host is not None:
        check_logging_host(host, f"{where}: __logging_host")
    if strings.get("__logging_pin"):
        check_logging_pin(strings["__logging_pin"], host or "", f"{where}: __logging_pin")
    if strings.get("__upload_key"):
        check_upload_key(strings["__upload_key"], f"{where}: __upload_key")


def four_numbers(version, where):
    """The four numbers of the version block from a version's release
    segment, padded with zeros; a pre-, post- or dev-release, an epoch or
    more than four numbers has no such numbers of its own."""
    if not RELEASE.fullmatch(version):
        raise PackError(f"{where} {version!r} is not a release of at most four numbers (a pre-, "
                        "post- or dev-release has no version block of its own): give the four "
                        "numbers with --version, such as --version 1.2.0.0")
    numbers = [int(part) for part in version.split(".")]
    if len(numbers) > 4 or any(n > 0xFFFF for n in numbers):
        raise PackError(f"{where} {version!r} has more than four numbers, or one over 65535, "
                        "which a version block cannot hold: give four with --version")
    return tuple(numbers + [0] * (4 - len(numbers)))


def read_pyproject(path, main):
    """The Project of a pyproject.toml; `main` (a script's name, or None)
    picks one of several entry points."""
    try:
        with open(path, "rb") as f:
            data = tomllib.load(f)
    except OSError as e:
        raise PackError(f"{path}: {e.strerror}") from None
    except tomllib.TOMLDecodeError as e:
        raise PackError(f"{path}: {e}") from None
    project, tool = data.get("project", {}), data.get("tool", {}).get("launcher-pack", {})
    unknown = sorted(set(tool) - {option.replace("_", "-") for option in FIELD_OPTIONS})
    if unknown:
        raise PackError(f"{path}: [tool.launcher-pack] has no key {unknown[0]!r}")
    entries = {name: (value, False) for name, value in project.get("gui-scripts", {}).items()}
    entries.update({name: (value, True) for name, value in project.get("scripts", {}).items()})
    if main is not None and main in entries:
        entries = {main: entries[main]}
    elif main is not None:
        entries = {}
    if len(entries) != 1:
        choice = f"no entry point {main!r}" if main else f"{len(entries)} entry points"
        raise PackError(f"{path}: {choice} in [project.scripts] and [project.gui-scripts]; "
                        "name one with --main")
    (name, (entry, console)), = entries.items()
    values = {option: tool.get(option.replace("_", "-")) for option in FIELD_OPTIONS}
    values["product"] = values["product"] or project.get("name")
    values["version"] = values["version"] or project.get("version")
    values["description"] = values["description"] or project.get("description")
    if values["icon"]:
        values["icon"] = os.path.join(os.path.dirname(os.path.abspath(path)), values["icon"])
    return Project(values, entry.replace(" ", ""), name, console)


def fields(values, where):
    """Fields of {option: value or None}, each checked; `where` says where
    the values came from, for the messages."""
    for required in ("product", "company", "version", "logging_host"):
        if not values.get(required):
            raise PackError(f"a product without --rc needs --{required.replace('_', '-')} "
                            f"({where})")
    check_logging_host(values["logging_host"], "--logging-host")
    if values.get("logging_pin"):
        check_logging_pin(values["logging_pin"], values["logging_host"], "--logging-pin")
    if values.get("upload_key"):
        check_upload_key(values["upload_key"], "--upload-key")
    url = values.get("logging_url") or DEFAULT_LOGGING_URL
    if not url.startswith("/") or any(c.isspace() for c in url):
        raise PackError(f"--logging-url {url!r}: a path on the server, such as /log/v5/")
    icon = values.get("icon")
    if icon is not None:
        with open(icon, "rb") as f:
            if f.read(8) != PNG_SIGNATURE:
                raise PackError(f"--icon {icon}: not a PNG image")
    return Fields(values["product"], values["company"], four_numbers(values["version"], "version"),
                  values["version"], values["logging_host"], url, values.get("description") or "",
                  values.get("copyright") or "", icon, values.get("logging_pin") or "",
                  values.get("upload_key") or "")


def rc_string(text):
    if any(ord(c) < 0x20 for c in text):
        raise PackError(f"{text!r}: a control character, which a version block cannot hold")
    return '"' + text.replace('"', '""') + '"'


def rc_text(fields, main_module, name, icon_file):
    """The resource script of the fields: the version block that the
    launcher reads its configuration from, and icon group 0 from
    `icon_file` (an .ico made of the PNG) when there is one."""
    numbers = ",".join(map(str, fields.version))
    dotted = ".".join(map(str, fields.version))
    values = [("FileVersion", dotted), ("ProductVersion", dotted),
              ("__product", fields.product), ("__company", fields.company),
              ("__logging_host", fields.logging_host), ("__logging_url", fields.logging_url),
              ("__main_script", main_module), ("ProductName", fields.product),
              ("CompanyName", fields.company), ("OriginalFilename", name)]
    values += [(key, value) for key, value in (("FileDescription", fields.description),
                                               ("LegalCopyright", fields.copyright),
                                               ("__logging_pin", fields.logging_pin),
                                               ("__upload_key", fields.upload_key)) if value]
    lines = ["LANGUAGE 0, 0", "1 VERSIONINFO", f"FILEVERSION {numbers}",
             f"PRODUCTVERSION {numbers}", "FILEFLAGSMASK 0x3F", "FILEFLAGS 0", "FILEOS 0x40004",
             "FILETYPE 1", "FILESUBTYPE 0", "BEGIN", '  BLOCK "StringFileInfo"', "  BEGIN",
             '    BLOCK "040904B0"', "    BEGIN"]
    lines += [f"      VALUE {rc_string(key)}, {rc_string(value)}" for key, value in values]
    lines += ["    END", "  END", '  BLOCK "VarFileInfo"', "  BEGIN",
              '    VALUE "Translation", 0x409, 1200', "  END", "END"]
    if icon_file is not None:
        lines.append(f"0 ICON {rc_string(icon_file)}")
    return "\n".join(lines) + "\n"


def ico_of_png(png):
    """An icon file holding one PNG image, as resource compilers read it."""
    if png[12:16] != b"IHDR":
        raise PackError("--icon: a PNG image without its header chunk")
    width, height = struct.unpack(">II", png[16:24])
    if width > 256 or height > 256:
        raise PackError(f"--icon: {width} x {height} pixels, over the 256 x 256 of an icon")
    return (struct.pack("<HHH", 0, 1, 1)
            + struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(png), 22)
            + png)
