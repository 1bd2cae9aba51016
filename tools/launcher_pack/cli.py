"""launcher-pack's command line and the pack itself: what is read, found,
compiled and written, in that order, into a work folder inside OUTDIR whose
results move into place only when everything succeeded."""

import argparse
import collections
import os
import shutil
import sys
import sysconfig
import tempfile

from launcher_pack import application_modules, deliverables, interpreter, report
from launcher_pack.app_folders import app_files, dotted
from launcher_pack.boot_script import (STANDARD_BOOT_SCRIPT, boot_script_payload, parse_main,
                                       read_key, standard_boot_source)
from launcher_pack.bytecode import build_archive, compile_modules, pyc_files, read_files
from launcher_pack.desktop import install_script
from launcher_pack.distributions import metadata_files
from launcher_pack.pack_error import PackError, require_file, require_folder
from launcher_pack.product_fields import (DEFAULT_LOGGING_URL, FIELD_OPTIONS,
                                          check_destination_strings, fields, ico_of_png, rc_text,
                                          read_pyproject)
from launcher_pack.product_layout import is_extension_module, layout
from launcher_pack.resources import (RT_VERSION, compile_rc, group_icon_png, pad4, res_entry,
                                     stamp, version_strings)
from launcher_pack.shared_libraries import run_from_product_folder, shared_libraries

ARCHIVE_NAME = "lib.dll"
INSTALL_SCRIPT = "install-desktop-entry"

# What the build configured: the tools and the defaults of this build tree,
# and the packing Python's module search path as it started.
Settings = collections.namedtuple(
    "Settings", "launcher key_file resource_dir llvm_rc objcopy patchelf embedded_version "
                "search_path")


def check_python_version(embedded):
    running = f"{sys.version_info.major}.{sys.version_info.minor}"
    if running != embedded:
        raise PackError(
            f"Python {running} runs this tool but the launcher embeds Python {embedded}; "
            f"run it with the embedded interpreter's Python {embedded}")


def copy_file(source, target, mode=0o644):
    os.makedirs(os.path.dirname(target), exist_ok=True)
    shutil.copyfile(source, target)
    os.chmod(target, mode)


def write_file(target, data, mode=0o644):
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(target, "wb") as f:
        f.write(data)
    os.chmod(target, mode)


def app_folders_beside(app):
    """The application's top-level packages that go beside the executable as
    folders: those that hold anything besides modules (package data, an
    extension module), since a package found in the archive is looked for
    nowhere else, and the import system cannot load an extension module
    from the archive."""
    return {name.partition("/")[0] for name in [*app.extensions, *app.data] if "/" in name}


def product_fields(args):
    """The Fields of a product without --rc, from the options and the
    project's pyproject.toml; with --rc, None. Settles what the project
    gives of --main, --name, --app and --console."""
    given = [option for option in FIELD_OPTIONS if getattr(args, option) is not None]
    if args.rc is not None:
        if given:
            flag = "--" + given[0].replace("_", "-")
            raise PackError(f"--rc and {flag}: the resource script holds the product's fields; "
                            "give either")
        return None
    values, where = {option: getattr(args, option) for option in FIELD_OPTIONS}, "the options"
    if args.project is not None:
        path = os.path.join(args.project, "pyproject.toml")
        require_file(path, "project file")
        project = read_pyproject(path, args.main)
        values = {option: values[option] or project.fields[option] for option in FIELD_OPTIONS}
        args.main, where = project.main, path
        args.name = args.name or project.name
        args.console = args.console or project.console
        if not args.app:
            src = os.path.join(args.project, "src")
            args.app = [src if os.path.isdir(src) else args.project]
    if args.main is None:
        raise PackError("a product without --rc needs --main MODULE[:FUNCTION], its main module")
    return fields(values, where)


def pack(args, settings):
    check_python_version(args.embedded_version)
    product = product_fields(args)
    if args.main is None and args.boot_script is None:
        raise PackError("give --main MODULE[:FUNCTION], --boot-script BOOT.py or --project DIR")
    if args.name is None:
        raise PackError("give the product's executable a name with --name")
    if (args.name in ("", ".", "..", ARCHIVE_NAME, INSTALL_SCRIPT) or "/" in args.name
            or not args.name.isprintable()):
        raise PackError(f"--name {args.name!r} is not a usable file name")
    if args.rc is not None:
        require_file(args.rc, "resource script")
    args.main_module = None
    if args.main is not None:
        args.main_module, main_function = parse_main(args.main)
        args.boot_script, boot_source = STANDARD_BOOT_SCRIPT, standard_boot_source(main_function)
    else:
        boot_source = None
    require_file(args.boot_script, "boot script")
    require_file(args.launcher, "launcher")
    for folder in args.app:
        require_folder(folder, "application folder")
    for folder in args.path:
        require_folder(folder, "--path folder")
    if args.resource_dir is None:
        resource_dirs = [settings.resource_dir]
    else:
        resource_dirs = args.resource_dir
        for folder in resource_dirs:
            require_folder(folder, "resource folder")
    key = read_key(args.key_file)
    if args.python is None:
        installation = interpreter.running(settings.search_path)
    else:
        installation = interpreter.named(args.python)
        interpreter.check_version(installation, args.embedded_version, f"--python {args.python}")
    script = boot_script_payload(args.boot_script, key, boot_source)
    app = app_files(args.app)
    # Compiled first, so that a syntax error is reported against its file.
    compiled = pyc_files(compile_modules(app.modules))
    found = application_modules.find(installation, args.boot_script,
                                     sorted(map(dotted, app.modules)) +
                                     sorted(n.partition(".")[0].replace("/", ".")
                                            for n in app.extensions), args)
    app_beside = app_folders_beside(app)
    app_tops = {name.partition("/")[0] for name in [*app.modules, *app.extensions]}
    placed = layout(found.shipped, app_tops)
    folders = app_beside | placed.folders

    if args.name in folders:
        raise PackError(f"--name {args.name}: the package {args.name} goes beside the executable "
                        "as a folder of that name; give the product another name")

    def in_archive(name):
        return name.partition("/")[0] not in folders

    archive_sources = sorted((p, m) for p, m in placed.modules.items() if in_archive(p))
    site = pyc_files(compile_modules(placed.sources))
    site.update(read_files(placed.bytecode))
    archive = {name: data for name, data in compiled.items() if in_archive(name)}
    archive.update({name: data for name, data in site.items() if in_archive(name)})
    archive.update(read_files({n: p for n, p in app.data.items() if in_archive(n)}))
    # Beside the executable: the packages as folders, every extension
    # module, the data of the packages there, the distributions' metadata,
    # the libraries that the extension modules need.
    beside = {name: data for name, data in [*compiled.items(), *site.items()]
              if not in_archive(name)}
    copies = {name: path for name, path in [*app.data.items(), *placed.files.items()]
              if not in_archive(name) and not is_extension_module(os.path.basename(name))}
    for dist in found.owners.values():
        copies.update(metadata_files(dist))
    extensions = {name: path for name, path in placed.files.items()
                  if is_extension_module(os.path.basename(name))}
    extensions.update(app.extensions)
    libraries, missing_libraries = shared_libraries(extensions.values())
    packed = report.Packed(app, found, archive_sources, extensions, libraries, folders,
                           missing_libraries, False, False)
    if args.strict and report.missing_lines(packed):
        raise StrictFailure(report.missing_lines(packed))

    try:
        os.makedirs(args.out, exist_ok=True)
    except OSError as e:
        raise PackError(f"cannot create {args.out}: {e.strerror}") from None
    out = os.path.abspath(args.out)
    # Build in a folder inside OUTDIR so the results move into place by
    # rename, and a failure leaves OUTDIR as it was.
    work = os.path.abspath(tempfile.mkdtemp(prefix=".launcher-pack-", dir=args.out))
    moved = []
    try:
        rc, names = args.rc, {ARCHIVE_NAME, args.name, INSTALL_SCRIPT}
        if product is not None:
            # The .rc is written from the fields, and kept for the record.
            icon_file = None
            if product.icon is not None:
                icon_file = args.name + ".ico"
                with open(product.icon, "rb") as f:
                    write_file(os.path.join(work, icon_file), ico_of_png(f.read()))
            rc = os.path.join(work, args.name + ".rc")
            write_file(rc, rc_text(product, args.main_module, args.name, icon_file).encode())
            names.add(args.name + ".rc")
        res_path = os.path.join(work, "product.res")
        res, entries = compile_rc(settings.llvm_rc, rc, res_path, resource_dirs)
        strings = next((version_strings(data) for type_, name, data in entries
                        if (type_, name) == (RT_VERSION, 1)), {})
        # What the launcher would fail on at every start, it is told now.
        check_destination_strings(strings, args.rc)
        # One main module: the one that the launcher reports at run time.
        if args.main is not None and strings.get("__main_script") != args.main_module:
            raise PackError(f"--main {args.main_module} is not the main module that {args.rc} "
                            f"names ({strings.get('__main_script')!r} in __main_script)")
        with open(res_path, "wb") as f:
            f.write(pad4(res) + res_entry("SCRIPT", 1, 0, script))
        build_archive(archive, os.path.join(work, ARCHIVE_NAME))
        stamp(settings.objcopy, args.launcher, res_path, os.path.join(work, args.name))
        for name, contents in beside.items():
            write_file(os.path.join(work, name), contents)
        for name, path in copies.items():
            copy_file(path, os.path.join(work, name))
        for name, path in [*extensions.items(), *libraries.items()]:
            copy_file(path, os.path.join(work, name))
            run_from_product_folder(settings.patchelf, os.path.join(work, name), name.count("/"))
        names.update([*libraries, *folders, *(name.partition("/")[0] for name in copies),
                      *(name for name in extensions if "/" not in name)])
        icon = group_icon_png(entries)
        if icon is not None:
            write_file(os.path.join(work, args.name + ".png"), icon)
            names.add(args.name + ".png")
        write_file(os.path.join(work, INSTALL_SCRIPT),
                   install_script(args.name, strings, icon is not None and args.name + ".png",
                                  args.console), 0o755)
        for name in sorted(names):
            target = os.path.join(out, name)
            if os.path.isdir(target) and not os.path.islink(target):
                shutil.rmtree(target)
            os.replace(os.path.join(work, name), target)
            moved.append(target)
    except BaseException:
        for target in moved:
            if os.path.isdir(target):
                shutil.rmtree(target)
            else:
                os.unlink(target)
        raise
    finally:
        shutil.rmtree(work, ignore_errors=True)
    packed = packed._replace(icon=icon is not None, rc=product is not None)
    for line in report.report(args.out, args.name, packed, args.verbose):
        print(line)
    if args.archive is not None or args.deb is not None:
        version = (product.version_text if product is not None
                   else strings.get("ProductVersion") or strings.get("FileVersion") or "0")
        hand_over(args, out, names, version, strings, packed, icon)


def hand_over(args, out, names, version, strings, packed, icon):
    """--archive and --deb of the product just placed in `out`."""
    files = deliverables.product_files(out, names)
    # Where what the product carries came from: each Debian package's
    # licence goes with it; the interpreter's, linked into the launcher.
    sources = [m.file for m in packed.found.shipped.values() if m.file]
    sources += [*packed.libraries.values(), *(d.folder for d in packed.found.owners.values())]
    sources.append(os.path.join(sysconfig.get_config_var("LIBPL"),
                                sysconfig.get_config_var("LIBRARY")))
    licences = deliverables.licence_files(sources)
    if args.archive is not None:
        root = f"{args.name}-{version}-linux-x86_64"
        require_folder(args.archive, "--archive folder")
        deliverables.write_archive(os.path.join(args.archive, root + ".tar.gz"), root,
                                   {**files, **licences})
        print(f"launcher-pack: {os.path.join(args.archive, root + '.tar.gz')}")
    if args.deb is not None:
        require_folder(args.deb, "--deb folder")
        dpkg_deb = shutil.which("dpkg-deb")
        if dpkg_deb is None:
            raise PackError("--deb: no dpkg-deb on this machine (Debian's dpkg)")
        elf = [path for name, path in files.items()
               if name == args.name or is_extension_module(os.path.basename(name))
               or os.path.basename(name) in packed.libraries]
        depends = deliverables.system_dependencies(
            elf, packed.libraries, any(m.name == "_ssl" for m in packed.found.shipped.values()))
        target = os.path.join(args.deb, f"{args.name.lower()}_{version}_amd64.deb")
        deliverables.build_deb(dpkg_deb, target, args.name, version, strings, files, licences,
                               depends, icon, args.console)
        print(f"launcher-pack: {target}")


class StrictFailure(PackError):
    """--strict and imports found nowhere: one line each."""

    def __init__(self, lines):
        super().__init__("\n".join(lines))
        self.lines = lines


def parser(settings):
    parser = argparse.ArgumentParser(
        prog="launcher-pack",
        description="Stamp the generic launcher into one product: OUTDIR/NAME, OUTDIR/lib.dll "
                    "and what they need beside them.")
    parser.add_argument("--rc", metavar="PRODUCT.rc",
                        help="the product's resource script (UTF-8, LANGUAGE 0, 0), instead of "
                             "the fields below")
    fields = parser.add_argument_group("the product's fields, when there is no --rc")
    for option, meta, text in [
            ("product", "NAME", "the product's name (its log folder's, with the company's)"),
            ("company", "NAME", "the company's name"),
            ("version", "VERSION", "the version: a release of at most four numbers"),
            ("logging-host", "HOST", "where logs go: http://HOST[:PORT], https://HOST[:PORT], or "
                                     "a bare host name or address (plain HTTP, port 80)"),
            ("logging-url", "PATH", f"the upload path (default {DEFAULT_LOGGING_URL})"),
            ("description", "TEXT", "the file description, the desktop entry's comment"),
            ("copyright", "TEXT", "the copyright notice"),
            ("icon", "PNG", "the product's icon, an image of at most 256 x 256 pixels"),
            ("logging-pin", "sha256//BASE64", "the collector's public key, pinned: its "
                                              "digest then stands in for the trust store"),
            ("upload-key", "KEY", "the key sent with every upload, for a collector that checks "
                                  "keys")]:
        fields.add_argument("--" + option, metavar=meta, help=text)
    parser.add_argument("--project", metavar="DIR",
                        help="read the fields, the entry point and the name from "
                             "DIR/pyproject.toml ([project] and [tool.launcher-pack]); the "
                             "application is DIR/src or DIR")
    parser.add_argument("--console", action="store_true",
                        help="a command-line program: its desktop entry opens a terminal")
    boot = parser.add_mutually_exclusive_group()
    boot.add_argument("--main", metavar="MODULE[:FUNCTION]",
                      help="run the standard boot script, which calls FUNCTION (default main) "
                           "of MODULE, the .rc's __main_script, as python3 would run a program")
    boot.add_argument("--boot-script", metavar="BOOT.py",
                      help="the product's own first code, which the launcher runs as __main__")
    for option, meta, text in [
            ("app", "DIR", "a folder whose modules and packages the product carries whole"),
            ("path", "DIR", "a folder searched for modules before the Python's own path; only "
                            "what is imported ships"),
            ("exclude", "MODULE", "neither follow nor ship MODULE, nor anything under it"),
            ("hidden-import", "MODULE", "ship MODULE and what it imports, which no import "
                                        "statement names"),
            ("collect", "PACKAGE", "ship every module of PACKAGE, for code that imports by "
                                   "computed names")]:
        parser.add_argument("--" + option, action="append", default=[], metavar=meta,
                            help=text + " (repeatable)")
    parser.add_argument("--python", metavar="PATH",
                        help="find modules where this interpreter (a virtual environment's, of "
                             "the embedded version) finds them, instead of where this tool's does")
    parser.add_argument("--strict", action="store_true",
                        help="fail when an unconditional import is found nowhere")
    parser.add_argument("--name", help="the product executable's file name")
    parser.add_argument("--out", required=True, metavar="OUTDIR", help="the folder to write to")
    parser.add_argument("--resource-dir", action="append", metavar="DIR",
                        help="a folder where the .rc's file names are looked for after its own "
                             f"folder (repeatable; default {settings.resource_dir})")
    parser.add_argument("--launcher", default=settings.launcher, metavar="ELF",
                        help=f"the generic launcher (default {settings.launcher})")
    parser.add_argument("--key-file", default=settings.key_file, metavar="FILE",
                        help="the boot-script cipher key, 32 hex digits "
                             f"(default {settings.key_file})")
    parser.add_argument("--embedded-version", default=settings.embedded_version, metavar="X.Y",
                        help="the launcher's embedded Python version "
                             f"(default {settings.embedded_version})")
    parser.add_argument("--archive", metavar="DIR",
                        help="also write NAME-VERSION-linux-x86_64.tar.gz of the product into DIR")
    parser.add_argument("--deb", metavar="DIR",
                        help="also write a Debian package of the product into DIR (dpkg-deb)")
    parser.add_argument("--verbose", action="store_true",
                        help="also list each module, extension module, package and shared "
                             "library added")
    return parser


def main(settings):
    args = parser(settings).parse_args()
    # A path that is not valid UTF-8 is printed with its odd bytes escaped.
    sys.stdout.reconfigure(errors="backslashreplace")
    try:
        pack(args, settings)
    except StrictFailure as e:
        for line in e.lines:
            print(f"launcher-pack: --strict: {line}", file=sys.stderr)
        return 1
    except PackError as e:
        print(f"launcher-pack: {e}", file=sys.stderr)
        return 1
    except OSError as e:
        where = f"{e.filename}: " if e.filename else ""
        print(f"launcher-pack: {where}{e.strerror or e}", file=sys.stderr)
        return 1
    return 0
