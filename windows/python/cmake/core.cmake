# The interpreter: python311.dll (with its import library libpython311.dll.a)
# from the files that PCbuild/pythoncore.vcxproj lists, with that project's
# defines and libraries, and python.exe on top of it.
set(PY_DLL_NAME python311)
# The include folders of PCbuild/pyproject.props, which every module shares.
set(PY_INCLUDES ${CMAKE_CURRENT_SOURCE_DIR} ${PY_SRC}/Include ${PY_SRC}/Include/internal
                ${PY_SRC}/PC)
# Every C file of the project but the deep-frozen modules, which are made here,
# and zlib's own sources, which Debian's mingw-w64 zlib replaces.
file(STRINGS ${PY_SRC}/PCbuild/pythoncore.vcxproj project_lines
     REGEX "<ClCompile Include=\"\\.\\.\\\\[^\"]+\\.c\"")
set(core_sources ${CMAKE_CURRENT_SOURCE_DIR}/invalid_parameter.c ${DEEPFREEZE_C})
foreach(line IN LISTS project_lines)
  string(REGEX MATCH "Include=\"\\.\\.\\\\([^\"]+)\"" _ "${line}")
  string(REPLACE "\\" "/" file ${CMAKE_MATCH_1})
  if(NOT file STREQUAL "Python/deepfreeze/deepfreeze.c")
    list(APPEND core_sources ${PY_SRC}/${file})
  endif()
endforeach()
list(LENGTH core_sources core_count)
message(STATUS "The interpreter's core: ${core_count} C files")

add_library(pythoncore SHARED ${core_sources} ${PY_SRC}/PC/python_nt.rc)
set_target_properties(pythoncore PROPERTIES OUTPUT_NAME ${PY_DLL_NAME} PREFIX ""
                      IMPORT_PREFIX lib RUNTIME_OUTPUT_DIRECTORY ${DIST}
                      ARCHIVE_OUTPUT_DIRECTORY ${DIST}/libs)
target_include_directories(pythoncore PUBLIC ${PY_INCLUDES} PRIVATE ${PY_SRC}/Python)
target_compile_definitions(pythoncore PRIVATE _USRDLL Py_BUILD_CORE Py_BUILD_CORE_BUILTIN
                           Py_ENABLE_SHARED MS_DLL_ID="3.11" _Py_HAVE_ZLIB NDEBUG
                           PY3_DLLNAME=L"python3")
# CPython's flags (-fwrapv: its integer code relies on wrapping); its
# warnings under gcc are upstream's, not this project's.
target_compile_options(pythoncore PRIVATE -O2 -fwrapv -w)
# The per-file defines of pythoncore.vcxproj: where getpath looks, and zlib's CRC.
set_source_files_properties(${PY_SRC}/Modules/getpath.c PROPERTIES COMPILE_DEFINITIONS
  "PREFIX=NULL;EXEC_PREFIX=NULL;VERSION=NULL;VPATH=\"..\\\\..\";PYDEBUGEXT=\"\";\
PLATLIBDIR=\"DLLs\"")
set_source_files_properties(${PY_SRC}/Python/sysmodule.c PROPERTIES COMPILE_DEFINITIONS
  "VPATH=\"..\\\\..\"")
set_source_files_properties(${PY_SRC}/Modules/binascii.c PROPERTIES COMPILE_DEFINITIONS
  USE_ZLIB_CRC32)
set_source_files_properties(${PY_SRC}/Python/frozen.c ${PY_SRC}/Modules/getpath.c
                            PROPERTIES OBJECT_DEPENDS "${FROZEN_HEADERS}")
# The version resource: the file's fields and its manifest (supported Windows versions).
set_source_files_properties(${PY_SRC}/PC/python_nt.rc PROPERTIES COMPILE_DEFINITIONS
  "FIELD3=2150;ORIGINAL_FILENAME=\\\"${PY_DLL_NAME}.dll\\\"")
target_link_libraries(pythoncore PRIVATE ${ZLIB_STATIC} version ws2_32 pathcch bcrypt shlwapi
                      advapi32 ole32 -static-libgcc)

add_executable(python ${PY_SRC}/Programs/python.c)
set_target_properties(python PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${DIST})
target_compile_options(python PRIVATE -municode -O2)
target_link_options(python PRIVATE -municode)
target_link_libraries(python PRIVATE pythoncore)
