// The importer of the product's archive: a path-entry hook at the head of
// sys.path_hooks that answers for the archive's own path entries (the
// archive, and its folders as packages name them) with finders over the
// archive's index, read once here; every other entry goes on to the hooks
// after it, zipimport's among them. sys.path keeps the order of the search.
#pragma once
#include <string>

#include "archive/zip_index.h"
#include "platform/mapped_file.h"

// The archive as its finders read it: its mapping, its index and its path
// (absolute, lexically normal, in the file system's encoding). The start-up
// owns it, and it outlives the interpreter, whose end does not release
// every module, and so every finder, that it made.
struct archive_view {
  platform::mapped_file file;
  archive::zip_index index;
  std::string path;
};

enum class archive_importer { installed, no_archive, not_installed };

// Maps `archive` (its absolute path) and reads its index into `view`, and
// installs the hook, forgetting the finders that the interpreter's start made for the
// archive before. Nothing changes when there is no archive, when it cannot
// be mapped or is no zip that the index reader takes; the interpreter's
// exception is then clear.
archive_importer install_archive_importer(const char16_t* archive, archive_view* view);
