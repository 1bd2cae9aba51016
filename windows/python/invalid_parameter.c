/* The interpreter brackets C runtime calls that may get an invalid argument
   (a closed descriptor, a bad length) with _Py_BEGIN/END_SUPPRESS_IPH, which
   only the UCRT implements. With msvcrt.dll the default handler ends the
   process instead of letting the call fail with EINVAL, so a handler that
   returns is installed as soon as the interpreter's DLL is loaded. */
#include <stdlib.h>
#include <wchar.h>

static void ignore_invalid_parameter(const wchar_t* expression, const wchar_t* function,
                                     const wchar_t* file, unsigned int line, uintptr_t reserved) {
  (void)expression;
  (void)function;
  (void)file;
  (void)line;
  (void)reserved;
}

__attribute__((constructor)) static void install_invalid_parameter_handler(void) {
  _set_invalid_parameter_handler(ignore_invalid_parameter);
}
