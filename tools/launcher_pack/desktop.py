"""The desktop entry that starts a product."""

import os
import shlex


def desktop_value(text):
    """A string value of a desktop entry, escaped as its format asks."""
    for char, escape in (("\\", "\\\\"), ("\n", "\\n"), ("\t", "\\t"), ("\r", "\\r")):
        text = text.replace(char, escape)
    return text


def desktop_exec(path):
    """An Exec value that runs path: one quoted argument, in which ", `, $
    and \\ take a backslash and % is doubled; then escaped as any string."""
    quoted = "".join("\\" + c if c in '"`$\\' else c for c in path).replace("%", "%%")
    return desktop_value(f'"{quoted}"')


def fixed_keys(name, strings, terminal):
    """The keys of a desktop entry that do not depend on where the product
    is: its name and comment from the version block, and Terminal."""
    lines = ["[Desktop Entry]", "Type=Application", "Version=1.5",
             f"Name={desktop_value(strings.get('ProductName') or name)}"]
    if strings.get("FileDescription"):
        lines.append(f"Comment={desktop_value(strings['FileDescription'])}")
    lines.append(f"Terminal={'true' if terminal else 'false'}")
    return lines


def desktop_entry(exe, strings, icon, terminal):
    """The desktop entry that starts the executable at its absolute path
    (an Exec line cannot name a program relative to its own file), with
    `icon` (a name or a path) or none."""
    lines = fixed_keys(os.path.basename(exe), strings, terminal)
    lines.append(f"Exec={desktop_exec(exe)}")
    if icon:
        lines.append(f"Icon={desktop_value(icon)}")
    return ("\n".join(lines) + "\n").encode("utf-8")


# The Exec and Icon values of the folder the script is in, escaped as
# desktop_exec and desktop_value do, character by character (no pattern, so
# no character of the path is ever taken for one).
ESCAPE_AWK = r"""
function value(text,    out, i, c) {
  out = ""
  for (i = 1; i <= length(text); i++) {
    c = substr(text, i, 1)
    if (c == "\\") c = "\\\\"; else if (c == "\n") c = "\\n"
    else if (c == "\t") c = "\\t"; else if (c == "\r") c = "\\r"
    out = out c
  }
  return out
}
function quoted(text,    out, i, c) {
  out = ""
  for (i = 1; i <= length(text); i++) {
    c = substr(text, i, 1)
    if (c == "\"" || c == "`" || c == "$" || c == "\\") c = "\\" c
    else if (c == "%") c = "%%"
    out = out c
  }
  return "\"" out "\""
}
BEGIN {
  print "Exec=" value(quoted(ENVIRON["HERE"] "/" ENVIRON["NAME"]))
  if (ENVIRON["ICON"] != "") print "Icon=" value(ENVIRON["HERE"] "/" ENVIRON["ICON"])
}
"""


def install_script(name, strings, icon, terminal):
    """install-desktop-entry: a script shipped in the product's folder that
    writes the product's desktop entry for where the folder is when it runs
    (into the user's applications folder, or the folder it is given), so
    that a folder that moves, or is handed to a user, is installed where it
    lands. `icon` is the icon's file name in the folder, or None."""
    fixed = "\n".join(fixed_keys(name, strings, terminal))
    return f"""#!/bin/sh
# Writes the desktop entry that starts the product in this folder, as the
# folder is now, into ${{XDG_DATA_HOME:-$HOME/.local/share}}/applications (or
# the folder given); run it again after moving the folder.
set -eu
name={shlex.quote(name)}
icon={shlex.quote(icon or "")}
here=$(cd "$(dirname "$0")" && pwd -P)
if ! printf '%s' "$here" | iconv -f UTF-8 -t UTF-8 >/dev/null 2>&1; then
  echo "install-desktop-entry: $here is not valid UTF-8, which a desktop entry needs" >&2
  exit 1
fi
target=${{1:-${{XDG_DATA_HOME:-$HOME/.local/share}}/applications}}
mkdir -p "$target"
{{
  cat <<'END_OF_KEYS'
{fixed}
END_OF_KEYS
  HERE=$here NAME=$name ICON=$icon awk '{ESCAPE_AWK}' </dev/null
}} >"$target/$name.desktop.new"
mv "$target/$name.desktop.new" "$target/$name.desktop"
echo "install-desktop-entry: wrote $target/$name.desktop"
""".encode("utf-8")
