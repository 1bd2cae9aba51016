// Where the process is in its exit, and what the exit does with the logs:
// read by the stub module, whose crt_exit must not start a second exit while
// one is under way and whose flags the hosted application sets, and by the
// exit handler.
#pragma once

// What the exit does with the logs of the log folder: uploads them (and
// deletes each once a collector took it), or not; and keeps them, or not.
struct log_retention {
  bool upload = true;
  bool keep = false;
};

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

// The signal that ends the run once the exit has done its work (a SIGTERM
// from outside, say), as the default action of that signal would have: 0
// for none.
void set_exit_signal(int number);
int exit_signal();

// The retention that the exit applies; the hosted application may change it
// until then.
log_retention exit_log_retention();
void set_upload_logs(bool upload);
void set_keep_logs(bool keep);
