// The run header: which build ran on which system, first in every run log.
#pragma once

// Writes the version and product lines, then the system version and bitness
// lines, then, with `context`, what the system tells of the machine.
void write_run_header(const char16_t* file_version, const char16_t* product, bool context);

// 64 or 32: the width of the system's native processor architecture; the
// launcher's own width when the architecture is unknown.
int native_bitness();
