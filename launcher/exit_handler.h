// The exit handler: registered first thing at start-up and run once by
// exit(), whether the run got to its end or stopped early.
#pragma once
#include "launcher/run_state.h"

// Registers the handler for `run`, which must outlive it: false when the
// runtime refuses. The runtime runs the handler before it destroys objects
// made before the registration.
bool register_exit_handler(run_state& run);
