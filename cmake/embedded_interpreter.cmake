# The embedded interpreter: Debian's static libpython, linked into the
# launcher so that a product carries its interpreter and needs no libpython
# on the machine it runs on.
#
# LAUNCHER_PIE picks the archive: OFF (the default) links libpython3.11.a,
# built without -fPIC as Debian's own /usr/bin/python3.11 is, into a non-PIE
# executable; ON links libpython3.11-pic.a into a PIE, for address-space
# randomisation of the image itself, at the cost that bench/README.md
# gives. The interpreter's own dependencies that Debian builds into
# libpython (expat for pyexpat, zlib for zlib and zipimport) are linked
# statically too.
#
# embedded_interpreter gives the headers and the archive to whatever links
# the core (only what is used is pulled in); an executable that runs the
# interpreter, as a product does, calls link_as_launcher(target) as well,
# which links the whole archive and exports its C API (every Py* and _Py*
# symbol) in the dynamic symbol table, where the standard library's
# extension modules look for it when they are loaded. Its pthread_create,
# dlopen and dlclose, the interpreter's included, go through
# launcher/wrapped_calls.cpp (--wrap): each thread gets an alternate signal
# stack, each loaded module a place in the fatal signal report's table of
# modules. It also links the C++
# run-time statically (but in the sanitizer and fuzzing builds, whose
# run-time replaces parts of it): the launcher then needs no library but the
# C library's, and its start loads and relocates neither libstdc++ nor
# libgcc_s (about 1.6 M instructions of a start of some 21 M).
option(LAUNCHER_PIE "Link the launcher as a PIE, with Debian's -fPIC libpython" OFF)

execute_process(
  COMMAND "${EMBEDDED_PYTHON}" -I -c "import sysconfig; print(sysconfig.get_config_var('LIBPL'))"
  OUTPUT_VARIABLE PYEMBED_LIBPL OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
if(LAUNCHER_PIE)
  set(PYEMBED_ARCHIVE "${PYEMBED_LIBPL}/libpython${PYEMBED_VERSION}-pic.a")
else()
  set(PYEMBED_ARCHIVE "${PYEMBED_LIBPL}/libpython${PYEMBED_VERSION}.a")
endif()
if(NOT EXISTS "${PYEMBED_ARCHIVE}")
  message(FATAL_ERROR "The static interpreter library ${PYEMBED_ARCHIVE} is missing "
                      "(Debian's libpython${PYEMBED_VERSION}-dev)")
endif()
foreach(dependency expat z)
  find_library(PYEMBED_STATIC_${dependency} NAMES lib${dependency}.a REQUIRED)
endforeach()

add_library(embedded_interpreter INTERFACE)
target_include_directories(embedded_interpreter SYSTEM INTERFACE ${PYEMBED_INCLUDE_DIRS})
target_link_libraries(embedded_interpreter INTERFACE
  "${PYEMBED_ARCHIVE}" "${PYEMBED_STATIC_expat}" "${PYEMBED_STATIC_z}" m dl pthread util)
if(LAUNCHER_PIE)
  target_link_options(embedded_interpreter INTERFACE -pie)
else()
  target_link_options(embedded_interpreter INTERFACE -no-pie)
endif()

function(link_as_launcher target)
  target_link_options(${target} PRIVATE
    "LINKER:--whole-archive" "${PYEMBED_ARCHIVE}" "LINKER:--no-whole-archive"
    "LINKER:--export-dynamic-symbol=Py*" "LINKER:--export-dynamic-symbol=_Py*"
    "LINKER:--wrap=pthread_create" "LINKER:--wrap=dlopen" "LINKER:--wrap=dlclose")
  target_sources(${target} PRIVATE "${CMAKE_SOURCE_DIR}/launcher/wrapped_calls.cpp")
  if(NOT SANITIZE AND NOT FUZZ)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
