"""What launcher-pack says about a product: one line of what it holds, then
the imports found nowhere that make it fail (unconditional module-level
imports of modules outside the standard library, and libraries that this
machine lacks), modules that could not be read, and apart from those the
conditional imports: found and shipped (optional: --exclude drops them), or
found nowhere (the product does without them, as python3 would)."""

import collections
import os

# What a pack put where, for its report.
Packed = collections.namedtuple(
    "Packed", "app found archive_sources extensions libraries folders missing_libraries icon rc")

SHOWN_IMPORTERS = 3


def importers(edges):
    return listed(sorted({e.importer or "the command line" for e in edges}))


def listed(names):
    shown = ", ".join(names[:SHOWN_IMPORTERS])
    if len(names) > SHOWN_IMPORTERS:
        shown += f" and {len(names) - SHOWN_IMPORTERS} more"
    return shown


def missing_lines(packed):
    """The lines of what the product lacks for sure: each unconditional
    import found nowhere, and each library that this machine lacks."""
    missing = packed.found.finder.missing_imports()
    lines = [f"not found: {name} (imported by {importers(edges)})"
             for name, edges in missing.items() if not all(e.conditional for e in edges)]
    lines += [f"not found: {name} (needed by {', '.join(users)})"
              for name, users in sorted(packed.missing_libraries.items())]
    return lines


def summary(out, name, packed):
    origins = collections.Counter(module.origin for module in packed.found.shipped.values()
                                  if module.kind not in ("builtin", "frozen"))
    held = (f"{len(packed.app.modules)} application, {origins['stdlib']} standard-library and "
            f"{origins['site']} other modules, {len(packed.archive_sources)} of them in lib.dll")
    top = [n for n in packed.extensions if "/" not in n]
    beside = f"{len(top)} extension modules"
    if packed.libraries:
        beside += f" and {len(packed.libraries)} shared libraries"
    parts = [held, beside + " beside it"]
    if packed.folders:
        parts.append(f"{len(packed.folders)} packages as folders beside it "
                     f"({', '.join(sorted(packed.folders))})")
    owners = sorted({(d.name, d.version) for d in packed.found.owners.values()},
                    key=lambda d: d[0].lower())
    if owners:
        parts.append("distributions " + ", ".join(f"{n} {v}" for n, v in owners))
    written = (["install-desktop-entry"] + [f"{name}.png"] * bool(packed.icon)
               + [f"{name}.rc, the resource script it was stamped from"] * bool(packed.rc))
    parts.append(", ".join(written))
    missing = len(missing_lines(packed))
    if missing:
        parts.append(f"{missing} imports not found")
    return f"launcher-pack: {os.path.join(out, name)}: " + "; ".join(parts)


def report(out, name, packed, verbose):
    """The lines that launcher-pack prints about a product."""
    finder, found = packed.found.finder, packed.found
    lines = [summary(out, name, packed)]
    lines += ["  " + line for line in missing_lines(packed)]
    lines += [f"  {line}" for _, line in sorted(finder.failures.items())]
    for top, by in found.optional.items():
        owner = found.owners.get(top)
        of = f"{owner.name} {owner.version}; " if owner else ""
        lines.append(f"  optional, shipped: {top} ({of}imported by {listed(by)})")
    for module, edges in finder.missing_imports().items():
        if all(e.conditional for e in edges):
            lines.append(f"  conditional, not found: {module} (imported by {importers(edges)})")
    for module, edges in finder.unfollowed_imports().items():
        lines.append(f"  conditional, not shipped: {module} (imported inside a function by "
                     f"{importers(edges)}; --hidden-import ships it)")
    if verbose:
        for path, module in packed.archive_sources:
            lines.append(f"  lib.dll: {module.name} ({path}.pyc)")
        for module in sorted(found.shipped.values()):
            if module.kind == "extension" and "." not in module.name:
                lines.append(f"  beside: {module.name} ({os.path.basename(module.file)})")
        for folder in sorted(packed.folders):
            lines.append(f"  beside: {folder} (a package as a folder)")
        for library in sorted(packed.libraries):
            lines.append(f"  beside: {library} (shared library)")
    return lines
