"""What the application's --app folders give: every module and package in
them, with their package data and extension modules."""

import collections
import os

from launcher_pack.pack_error import PackError
from launcher_pack.product_layout import is_extension_module

# What the application's folders give: its modules, as {archive name without
# suffix: source path}; its package data and its extension modules, as {path
# inside the product: file}.
AppFiles = collections.namedtuple("AppFiles", "modules data extensions")


def app_folder_files(app_dir):
    """The AppFiles of one folder: its top-level .py files and extension
    modules and, recursively, the packages (folders with an __init__.py)
    under it, every other file in a package being package data. Stale
    bytecode (__pycache__, .pyc) is never shipped."""
    files = AppFiles({}, {}, {})

    def data_folder(folder, prefix):
        for entry in sorted(os.scandir(folder), key=lambda e: e.name):
            if entry.is_dir() and entry.name != "__pycache__":
                data_folder(entry.path, prefix + entry.name + "/")
            elif entry.is_file() and not entry.name.endswith((".pyc", ".pyo")):
                files.data[prefix + entry.name] = entry.path

    def walk(folder, prefix):
        for entry in sorted(os.scandir(folder), key=lambda e: e.name):
            stem, ext = os.path.splitext(entry.name)
            if entry.is_dir():
                if (entry.name.isidentifier()
                        and os.path.isfile(os.path.join(entry.path, "__init__.py"))):
                    walk(entry.path, prefix + entry.name + "/")
                elif prefix and entry.name != "__pycache__":
                    data_folder(entry.path, prefix + entry.name + "/")
            elif not entry.is_file():
                continue
            elif ext == ".py" and stem.isidentifier():
                files.modules[prefix + stem] = entry.path
            elif is_extension_module(entry.name):
                files.extensions[prefix + entry.name] = entry.path
            elif prefix and ext not in (".pyc", ".pyo"):
                files.data[prefix + entry.name] = entry.path

    walk(app_dir, "")
    return files


def app_files(app_dirs):
    """The AppFiles of every --app folder; a module found in two is an error."""
    files, origin = AppFiles({}, {}, {}), {}
    for app_dir in app_dirs:
        found = app_folder_files(app_dir)
        # A source beside an extension module of the same name in one folder
        # is the extension's twin, which the import system never loads.
        for name in found.extensions:
            found.modules.pop(name.partition(".")[0], None)
        names = list(found.modules.items())
        names += [(name.partition(".")[0], path) for name, path in found.extensions.items()]
        for name, path in names:
            if name in origin:
                raise PackError(f"module {dotted(name)} is in both {origin[name]} and {path}")
            origin[name] = path
        for table, more in zip(files, found):
            table.update(more)
    return files


def dotted(archive_name):
    return archive_name.removesuffix("/__init__").replace("/", ".")
