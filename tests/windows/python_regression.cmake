# A chosen part of CPython's own tests, run under wine by the Windows
# interpreter's python.exe (WINDOWS_PYTHON_BUILD, the build folder of
# windows/python): one ctest entry per test file, each in its own process
# (regrtest's -j would need the performance counters wine lacks). The cases
# of windows/python/known_differences.txt are left out, each for its reason.
set(PYTHON_REGRESSION_TESTS
  # The deliverable's own.
  test_json test_re test_unicode test_struct test_datetime test_zipimport
  # The extension modules built with it, and the C runtime's number and text functions.
  test_sqlite3 test_decimal test_lzma test_bz2 test_zlib test_hashlib test_ssl test_socket
  test_select test_unicodedata test_xml_etree test_pyexpat test_asyncio.test_events
  test_math test_float test_format test_locale test_time test_strftime test_codecs
  test_pickle test_csv test_zoneinfo test_uuid test_mmap)
# python_test(NAME ARGUMENT...): python.exe run with the arguments, in the
# core's wine prefix.
function(python_test name)
  add_test(NAME python.${name}
           COMMAND ${CMAKE_SOURCE_DIR}/windows/python/run_python.sh ${WINDOWS_PYTHON_BUILD} ${ARGN})
  set_tests_properties(python.${name} PROPERTIES TIMEOUT 300
                       ENVIRONMENT WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix)
endfunction()

set(known ${CMAKE_SOURCE_DIR}/windows/python/known_differences.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${known})
file(STRINGS ${known} known_lines REGEX "^test_")
foreach(test IN LISTS PYTHON_REGRESSION_TESTS)
  set(ignored "")
  foreach(line IN LISTS known_lines)
    if(line MATCHES "^${test} +([^ ]+) +(32-bit )?")
      if(NOT CMAKE_MATCH_2 OR CMAKE_SIZEOF_VOID_P EQUAL 4)
        list(APPEND ignored -i ${CMAKE_MATCH_1})
      endif()
    endif()
  endforeach()
  python_test(${test} -m test ${test} ${ignored})
endforeach()
python_test(ctypes_callback ${CMAKE_CURRENT_SOURCE_DIR}/python_ctypes_callback.py)
