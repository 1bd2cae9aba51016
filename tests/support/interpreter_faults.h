// Faults of the interpreter's own API for the fault launcher, which nothing
// outside the interpreter can make: the fault launcher alone is linked with
// --wrap for the symbols that interpreter_faults.cpp defines, so that every
// call of them, the launcher's and libpython's own, passes through there.
#pragma once
#include <string>

// Arms the interpreter fault of this name, which then fails the one call of
// the start-up that it stands for. False when no such fault exists.
bool arm_interpreter_fault(const std::string& name);
