// The report of a fatal signal (a fault, an abort, a trap) into the run
// log, then the detached sender, then the signal's default action: the
// exit status and any core dump are what they would have been.
#pragma once
#include "launcher/run_state.h"

// Installs the handler of every fatal signal for `run`, which must outlive
// it, and gives this thread its alternate stack: before the interpreter
// starts, once the run log and the sender are ready. A handler that the
// hosted application installs later replaces it, as the application chose.
void install_fatal_signal_handler(run_state& run);
