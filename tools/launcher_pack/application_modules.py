"""Everything that an application needs, found: its own modules (the --app
folders), what they, the boot script and the named extras (--hidden-import,
--collect) import, every codec, and the distributions that the modules
found belong to."""

import collections
import os
import pkgutil
import sysconfig

from launcher_pack import distributions
from launcher_pack.module_finder import HIDDEN_IMPORTS, TEST_SUITES, Edge, ModuleFinder
from launcher_pack.pack_error import PackError

# Frozen into the launcher: the codecs that its interpreter imports while it
# starts, before any archive is read. Every other codec of the package goes
# into lib.dll, since a codec named only in a string ("cp" + "1252") is
# invisible to a scan of imports; but the two that only Windows has.
FROZEN_CODECS = ("encodings", "encodings.aliases", "encodings.utf_8")
WINDOWS_CODECS = ("encodings.mbcs", "encodings.oem")

# finder: the ModuleFinder run; shipped: {name: Module} of the modules to
# ship from outside the application's folders; owners: {top-level name:
# Distribution} of those that come from a distribution; optional: {top-level
# name: [importers]} of the site's packages that are imported only
# conditionally.
Found = collections.namedtuple("Found", "finder shipped owners optional")


def package_modules(finder, name):
    """The dotted names of every module of package `name` (found), its
    subpackages' too, but test suites."""
    names = []
    for folder in finder.modules[name].locations:
        for info in pkgutil.iter_modules([folder]):
            if info.name in TEST_SUITES:
                continue
            sub = f"{name}.{info.name}"
            names.append(sub)
            module = finder.find(sub)
            if module is not None and module.locations is not None:
                names += package_modules(finder, sub)
    return names


def find(installation, boot_script, app_names, options):
    """Found, for the boot script, the application's modules (`app_names`)
    and the options' main module, --path folders, --exclude, --hidden-import
    and --collect."""
    hidden = dict(HIDDEN_IMPORTS)
    hidden["sysconfig"] = [sysconfig._get_sysconfigdata_name()]
    finder = ModuleFinder(installation, options.app, options.path, options.exclude, hidden)
    # The boot script usually imports the main module by a name it reads at
    # run time: it is scanned, and every module of the application followed.
    finder.add_script(boot_script)
    roots = {name: "app" for name in app_names}
    codecs = [f"encodings.{info.name}"
              for info in pkgutil.iter_modules([os.path.join(installation.stdlib, "encodings")])]
    roots.update({name: "stdlib" for name in codecs if name not in WINDOWS_CODECS})
    named = [("main", name) for name in [options.main_module] if name]
    named += [("hidden_import", name) for name in options.hidden_import]
    named += [("collect", name) for name in options.collect]
    for option, name in named:
        module = finder.find(name)
        if module is None:
            flag = "--" + option.replace("_", "-")
            raise PackError(f"{flag} {name}: no such module where this Python finds modules")
        if option == "collect":
            if module.locations is None:
                raise PackError(f"--collect {name}: a module, not a package")
            roots.update({sub: "app" for sub in package_modules(finder, name)})
        roots[name] = "app"
    index = distributions.index([*(os.path.realpath(p) for p in options.path),
                                 *installation.search_path])
    app_tops = {name.partition(".")[0] for name in app_names}
    # Until nothing new turns up: the entry points of each distribution
    # shipped (its plugins: markdown's extensions by their short names) are
    # modules that it imports by names it reads from its metadata.
    followed, more = set(), True
    finder.run(roots)
    while more:
        shipped = {name: module for name, module in finder.modules.items()
                   if module.origin != "app" and name.partition(".")[0] not in app_tops
                   and name != "__main__" and name not in FROZEN_CODECS
                   and name not in finder.failures}
        owners = distribution_owners(shipped, index)
        more = False
        for top, owner in sorted(owners.items()):
            for name in distributions.entry_point_modules(owner):
                if (top, name) not in followed:
                    followed.add((top, name))
                    if not finder.left_out(name, "site") and finder.find(name):
                        finder.want(name, Edge(top, True), "site")
                        more = True
        finder.run({})
    return Found(finder, shipped, owners, optional_packages(finder, shipped, roots))


def distribution_owners(shipped, index):
    """{top-level name: Distribution} of the modules shipped from the site."""
    owners = {}
    for name, module in shipped.items():
        top = name.partition(".")[0]
        if module.origin == "site" and top not in owners:
            owner = index.get((module.entry, top))
            if owner is not None:
                owners[top] = owner
    return owners


def optional_packages(finder, shipped, roots):
    """{top-level name: importers} of the site's packages shipped that are
    imported only conditionally from outside them (in a try that handles
    ImportError, under an if, inside a function): --exclude can drop them."""
    edges = collections.defaultdict(list)
    for name, found in finder.imports.items():
        top = name.partition(".")[0]
        if name in shipped and shipped[name].origin == "site":
            edges[top] += [e for e in found
                           if e.importer is None or e.importer.partition(".")[0] != top]
    return {top: sorted({e.importer for e in found})
            for top, found in sorted(edges.items())
            if top not in roots and found and all(e.conditional and e.importer for e in found)}
