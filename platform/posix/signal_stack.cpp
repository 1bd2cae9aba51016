// Each stack is mapped with a guard page below it, and released by a
// thread-specific value's destructor, which runs however the thread ends
// (pthread_exit included) without a frame of cleanups on its way.
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/signal_stack.h"

namespace platform {
namespace {

// The handler unwinds the stack and formats text there: far more than the
// system's minimum.
constexpr size_t stack_size = 128 * 1024;

size_t page_size() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

void release_stack(void* mapping) {
  stack_t off = {};
  off.ss_flags = SS_DISABLE;
  sigaltstack(&off, nullptr);
  munmap(mapping, stack_size + page_size());
}

pthread_key_t stack_key;
pthread_once_t key_made = PTHREAD_ONCE_INIT;
bool key_ready = false;

void make_key() { key_ready = pthread_key_create(&stack_key, release_stack) == 0; }

struct thread_start {
  void* (*start)(void*);
  void* argument;
};

}  // namespace

bool give_thread_signal_stack() {
  pthread_once(&key_made, make_key);
  const size_t guard = page_size();
  void* mapping = mmap(nullptr, stack_size + guard, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return false;
  mprotect(mapping, guard, PROT_NONE);
  stack_t stack = {};
  stack.ss_sp = static_cast<char*>(mapping) + guard;
  stack.ss_size = stack_size;
  if (sigaltstack(&stack, nullptr) != 0) {
    munmap(mapping, stack_size + guard);
    return false;
  }
  if (key_ready) pthread_setspecific(stack_key, mapping);
  return true;
}

void* pack_thread_start(void* (*start)(void*), void* argument) {
  auto* packed = static_cast<thread_start*>(std::malloc(sizeof(thread_start)));
  if (packed != nullptr) *packed = {start, argument};
  return packed;
}

void* thread_with_signal_stack(void* packed) {
  const thread_start start = *static_cast<thread_start*>(packed);
  std::free(packed);
  give_thread_signal_stack();
  return start.start(start.argument);
}

}  // namespace platform
