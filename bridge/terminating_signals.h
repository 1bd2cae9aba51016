// The ends by a signal that are not crashes: SIGTERM and SIGHUP from
// outside, and SIGINT as a KeyboardInterrupt that nothing caught. Each
// writes its line, ends through the usual exit (the log closed, the sender
// started) and then dies by that signal, as python3 would have.
#pragma once

// Once the interpreter runs: SIGTERM and SIGHUP end the run through the
// exit, from the interpreter's main thread at its next check of signals;
// a second one that comes before ends it at once. In a child that forks
// without an exec, or once the application sets its own handler, they do
// what python3's would.
bool install_terminating_handlers();

// The run ends by signal `number` once the exit has done its work: its
// line into the log.
void end_run_by_signal(int number);
