// The native stack of a thread that a fatal signal interrupted, unwound by
// the unwind tables (never by frame pointers) and named by the modules'
// dynamic symbols. The modules are read ahead, at start and after each
// module that the process loads or unloads, so that the walk in the
// handler calls nothing that is unsafe there.
#pragma once
#include "platform/signal_safe.h"

namespace platform {

// Reads the loaded modules, naming the executable `exe_name`, and makes
// the unwinder ready (its first use sets things up that a handler must not).
void prepare_native_stack(const char* exe_name);

// Reads the loaded modules again: after a module was loaded or unloaded.
void refresh_native_modules();

// Writes one line per frame of the interrupted thread, innermost first,
// from the frame that `signal_context` (the handler's third argument)
// interrupted: "  #N MODULE+0xOFFSET[ SYMBOL+0xDELTA]". A walk that meets a
// stack it cannot read stops there with "  (stack unreadable past this
// frame)". Call it from the handler alone: a fault while it reads is taken
// back through `escape` (see native_stack_fault).
void write_native_stack(signal_safe_writer& out, const void* signal_context);

// Called first by a handler of SIGSEGV or SIGBUS: when the fault is the
// walk's own, leaves the walk (never returns); otherwise returns.
void native_stack_fault();

}  // namespace platform
