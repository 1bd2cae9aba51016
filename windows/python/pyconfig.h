/* The interpreter's configuration for mingw-w64: CPython's own PC/pyconfig.h,
   which is written for MSVC, with what it leaves out for gcc. Found first on
   the include path, so every file of the interpreter and its modules gets it. */
#ifndef WINDOWS_PYTHON_PYCONFIG_H
#define WINDOWS_PYTHON_PYCONFIG_H

/* PC/pyconfig.h sets MS_WIN64 only for MSVC; without it the sizes would be
   the 32-bit ones. */
#if defined(_WIN64) && !defined(MS_WIN64)
#define MS_WIN64
#endif

#include_next <pyconfig.h>

/* mingw-w64's pid_t is 64 bits wide on Win64 (PC/pyconfig.h assumes int). */
#ifdef _WIN64
#undef SIZEOF_PID_T
#define SIZEOF_PID_T 8
#endif

/* sysconfig.get_platform() looks for "AMD64" in the compiler string, and
   extension modules are tagged by the platform. */
#undef COMPILER
#ifdef _WIN64
#define COMPILER "[GCC " __VERSION__ " 64 bit (AMD64) mingw-w64 msvcrt]"
#define PYD_PLATFORM_TAG "win_amd64"
#else
#define COMPILER "[GCC " __VERSION__ " 32 bit (Intel) mingw-w64 msvcrt]"
#define PYD_PLATFORM_TAG "win32"
#endif

/* msvcrt.dll's struct lconv has only the narrow fields; the wide _W_* ones
   are the UCRT's (see the locale patch). */
#ifndef _UCRT
#define PY_LCONV_NARROW 1
#endif

#endif
