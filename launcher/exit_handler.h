// The exit handler: registered first thing at start-up and run once by
// exit(), whether the run got to its end or stopped early.
#pragma once

void exit_handler();

// Whether the exit handler has begun: from then on the process is ending,
// and a further exit() would cut the handler short.
bool exit_under_way();

// Asks the exit under way to end the process with `code` once the handler
// has done all its work.
void defer_exit_code(int code);
