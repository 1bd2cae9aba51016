// Where the process is in its exit: read by the stub module, whose
// crt_exit must not start a second exit while one is under way.
#pragma once

// Called by the exit handler first thing.
void begin_exit();

// Whether the exit handler has begun: from then on the process is ending,
// and a further exit() would cut the handler short.
bool exit_under_way();

// Asks the exit under way to end the process with `code` once the handler
// has done all its work.
void defer_exit_code(int code);

// The code asked for by defer_exit_code, if any.
bool deferred_exit_code(int* code);
