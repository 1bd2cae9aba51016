"""The Windows interpreter's ctypes calling back into Python through libffi's
closures: the C runtime's qsort sorting with a Python comparison.
(CPython's test_ctypes lives in ctypes.test, which the standard library's
archive leaves out.)"""
import ctypes

values = (ctypes.c_int * 6)(5, 1, 4, 2, 6, 3)
compare = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int))
ctypes.cdll.msvcrt.qsort(values, len(values), ctypes.sizeof(ctypes.c_int),
                         compare(lambda a, b: a[0] - b[0]))
assert list(values) == [1, 2, 3, 4, 5, 6], list(values)
