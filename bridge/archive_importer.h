// The importer of the product's archive: a path-entry hook at the head of
// sys.path_hooks that answers for the archive's own path entries (the
// archive, and its folders as packages name them) with finders over the
// archive's index, read once here; every other entry goes on to the hooks
// after it, zipimport's among them. sys.path keeps the order of the search.
#pragma once

enum class archive_importer { installed, no_archive, not_installed };

// Maps `archive` (its absolute path), reads its index and installs the
// hook, forgetting the finders that the interpreter's start made for the
// archive before. Nothing changes when there is no archive, when it cannot
// be mapped or is no zip that the index reader takes; the interpreter's
// exception is then clear.
archive_importer install_archive_importer(const char16_t* archive);
