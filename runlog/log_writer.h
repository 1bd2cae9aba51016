// The log writer: the one road by which text reaches the run log. Nothing
// is buffered: what a call is given goes to the system before it returns.
#pragma once
#include <cstddef>

#include "platform/file.h"

// Makes `file` the run log that everything below writes to; INVALID_FILE
// while none is open (the run log's owner, run_log.h, sets it).
void write_log_to(platform::file_handle file);

// The run log that the writer writes to, or INVALID_FILE.
platform::file_handle log_target();

// What begins each of the launcher's lines in this process: empty in the
// process that opened the log, "[pid N] " in a child that a fork without an
// exec made, which writes into the same log. Safe in a signal handler.
const char* log_line_tag();

// The tag of this process's lines in the log of the process `owner`: empty
// in that process, "[pid N] " in any other.
const char* line_tag_in_log_of(uint32_t owner);

// Writes the bytes before the NUL. The first failed write of the run shows a
// message box; later failed writes are dropped silently.
void log_raw(const char* text);

// Writes `size` bytes as they are, NUL bytes included, as log_raw does.
void log_bytes(const void* data, uint32_t size);

// Writes prefix (when with_prefix is set), message, then CR LF, as one
// write. In a process forked from the one that opened the log, every line
// begins with the tag "[pid N] " (protocol/log_protocol.h), N its own id.
void log_line(bool with_prefix, const char* message, const char* prefix);

// Writes the `size` bytes of `data`, then CR LF, as log_line does.
void log_text_line(const void* data, size_t size);

// log_line of both strings converted to UTF-8.
void log_wide_line(bool with_prefix, const char16_t* message, const char16_t* prefix);

// A new NUL-terminated UTF-8 copy of `text` that the caller releases with
// std::free, or null.
char* to_utf8(const char16_t* text);

// One of the launcher's own lines: log_line behind the prefix "STUB:stub:".
void log_message(const char* message);
