// The calls of the executable that the link sends here (--wrap): every
// thread that the launcher and the interpreter linked into it start gets an
// alternate signal stack, and every module that they load or unload
// renews the table by which a fatal signal's report names native frames.
// Linked into each executable that hosts the interpreter (link_as_launcher).
#include <dlfcn.h>
#include <pthread.h>

#include <cstdlib>

#include "platform/native_stack.h"
#include "platform/signal_stack.h"

extern "C" {

int __real_pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                          void* (*start)(void*), void* argument);
void* __real_dlopen(const char* file, int mode);
int __real_dlclose(void* handle);

int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                          void* (*start)(void*), void* argument) {
  void* packed = platform::pack_thread_start(start, argument);
  if (packed == nullptr) return __real_pthread_create(thread, attributes, start, argument);
  int result =
      __real_pthread_create(thread, attributes, platform::thread_with_signal_stack, packed);
  if (result != 0) std::free(packed);
  return result;
}

void* __wrap_dlopen(const char* file, int mode) {
  void* handle = __real_dlopen(file, mode);
  if (handle != nullptr) platform::refresh_native_modules();
  return handle;
}

int __wrap_dlclose(void* handle) {
  int result = __real_dlclose(handle);
  platform::refresh_native_modules();
  return result;
}

}  // extern "C"
