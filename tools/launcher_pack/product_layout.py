"""Where each module found goes in the product: pure-Python modules into
lib.dll as bytecode; a top-level package that holds anything besides
modules (package data, an extension module, a namespace package) beside the
executable as a folder, where the path entry "." finds it and both
importlib.resources and paths relative to __file__ reach its files; an
extension module at the top level beside the executable. The application's
own folders are shipped whole, the standard library's and the site's
packages as far as they are imported, with their data."""

import collections
import importlib.machinery
import os

from launcher_pack.module_finder import TEST_SUITES

EXTENSION_SUFFIXES = tuple(importlib.machinery.EXTENSION_SUFFIXES)
# Not package data: bytecode, type stubs and their marker, and the
# documentation some packages keep beside their modules.
NOT_DATA_SUFFIXES = (".py", ".pyc", ".pyo", ".pyi", ".rst")
NOT_DATA_NAMES = ("py.typed", "README")
# Package data that no product reads: the style sheet of pydoc's web server
# (python3 -m pydoc -b), which would otherwise make pydoc_data, that help()
# imports, a folder beside every product.
UNUSED_DATA = ("pydoc_data/_pydoc.css",)

# sources: {product path without .pyc: source path}, compiled, and modules:
# {product path without .pyc: Module} of the same; bytecode:
# {product path: .pyc file} copied; files: {product path: file} copied
# (data, extension modules); folders: the top-level names that go beside the
# executable (the rest of sources and bytecode goes into lib.dll).
Layout = collections.namedtuple("Layout", "sources modules bytecode files folders")


def is_extension_module(name):
    stem = name.partition(".")[0]
    return name.endswith(EXTENSION_SUFFIXES) and stem.isidentifier()


def is_data(name):
    return not (name.endswith(NOT_DATA_SUFFIXES) or name in NOT_DATA_NAMES
                or is_extension_module(name))


def package_data(folder, prefix):
    """{product path: file} of the data in a package's own folder and in its
    plain subfolders (not packages, test suites or __pycache__)."""
    data = {}
    try:
        entries = sorted(os.scandir(folder), key=lambda e: e.name)
    except OSError:
        return data
    for entry in entries:
        if entry.is_dir():
            if (entry.name in ("__pycache__", *TEST_SUITES)
                    or os.path.exists(os.path.join(entry.path, "__init__.py"))):
                continue
            data.update(package_data(entry.path, f"{prefix}{entry.name}/"))
        elif entry.is_file() and is_data(entry.name) and prefix + entry.name not in UNUSED_DATA:
            data[prefix + entry.name] = entry.path
    return data


def product_path(module):
    parts = module.name.split(".")
    if module.kind == "extension":
        return "/".join(parts[:-1] + [os.path.basename(module.file)])
    if module.locations is not None:
        parts.append("__init__")
    return "/".join(parts)


def layout(modules, skip):
    """The Layout of the Modules found ({name: Module}) but those whose
    top-level name is in `skip` (the application's, shipped from its
    folders) and those already in the interpreter or the launcher."""
    sources, modules_at, bytecode, files, folders = {}, {}, {}, {}, set()
    for name, module in sorted(modules.items()):
        top = name.partition(".")[0]
        if top in skip or module.kind in ("builtin", "frozen") or name == "__main__":
            continue
        path = product_path(module)
        if module.kind == "source":
            sources[path], modules_at[path] = module.file, module
        elif module.kind == "bytecode":
            bytecode[path + ".pyc"] = module.file
        elif module.kind == "extension":
            files[path] = module.file
            if "." in name:
                folders.add(top)
        else:  # a namespace package, which an archive cannot hold
            folders.add(top)
        for folder in module.locations or ():
            data = package_data(folder, name.replace(".", "/") + "/")
            if data:
                files.update(data)
                folders.add(top)
    return Layout(sources, modules_at, bytecode, files, folders)
