// An alternate signal stack for each thread, so that a handler of a fatal
// signal still runs when the thread's own stack is exhausted. The stacks
// are per thread: the calling thread gets one, and so does every thread
// that the process starts through thread_with_signal_stack.
#pragma once

namespace platform {

// Gives the calling thread its alternate stack, released when the thread
// ends; false when none could be made.
bool give_thread_signal_stack();

// The start of a thread: gives it its stack, then runs `start(argument)`.
// `start` is the routine that the thread's creator passed, packed with its
// argument by pack_thread_start.
void* thread_with_signal_stack(void* packed);

// Packs a thread's routine and argument for thread_with_signal_stack: null
// when there is no memory (the thread is then started as it was asked).
void* pack_thread_start(void* (*start)(void*), void* argument);

}  // namespace platform
