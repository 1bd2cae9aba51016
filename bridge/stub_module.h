// The stub module: the hosted application's window onto the launcher.
#pragma once
#include <Python.h>

#include <cstdint>

// What the log sweep at exit does with the logs; any non-zero value is on.
extern uint8_t upload_logs;  // initially on
extern uint8_t keep_logs;    // initially off

// The methods, in table order, closed by an empty entry.
extern PyMethodDef stub_methods[];

// Creates the module and puts it into sys.modules as "stub".
void create_stub_module();
