"""The desktop entry that starts a product."""

import os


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


def desktop_entry(exe, strings, icon):
    """The desktop entry that starts the executable at its absolute path
    (an Exec line cannot name a program relative to its own file), or None
    when that path is not text that a desktop entry (UTF-8) can hold."""
    lines = ["[Desktop Entry]", "Type=Application", "Version=1.5",
             f"Name={desktop_value(strings.get('ProductName') or os.path.basename(exe))}"]
    if strings.get("FileDescription"):
        lines.append(f"Comment={desktop_value(strings['FileDescription'])}")
    lines.append(f"Exec={desktop_exec(exe)}")
    if icon:
        lines.append(f"Icon={desktop_value(icon)}")
    lines.append("Terminal=false")
    text = "\n".join(lines) + "\n"
    try:
        return text.encode("utf-8")
    except UnicodeEncodeError:
        return None
