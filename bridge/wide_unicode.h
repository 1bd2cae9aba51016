// Wide (UTF-16) text to and from the interpreter's strings.
#pragma once
#include <Python.h>

#include <string>

// A new str from NUL-terminated UTF-16 (native order; lone surrogates kept,
// so a path reaches Python as the same str that os.fsdecode gives), or null
// with the interpreter's exception set.
PyObject* unicode_from_wide(const char16_t* text);

// The same text as the interpreter's wchar_t string, for its configuration.
std::wstring wide_to_wchar(const char16_t* text);
