# A copy of Debian's python3.11 source in the build tree with the project's
# patches applied (patches/, each with its reason at its top). A patch whose
# lines (each edit and its three lines of context) are not found as they are
# stops the configuration: a Debian update changed what it edits.
# The copy is made again only when the source's version or a patch changes.
set(PY_SRC ${CMAKE_BINARY_DIR}/python-source)
file(GLOB PY_PATCHES ${CMAKE_CURRENT_SOURCE_DIR}/patches/*.patch)
list(SORT PY_PATCHES)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PY_PATCHES}
             ${WINDOWS_SOURCES}/python3.11/.debian-version)
file(READ ${WINDOWS_SOURCES}/python3.11/.debian-version PY_DEBIAN_VERSION)
string(STRIP "${PY_DEBIAN_VERSION}" PY_DEBIAN_VERSION)
set(patch_key "${PY_DEBIAN_VERSION}")
foreach(patch IN LISTS PY_PATCHES)
  file(SHA256 ${patch} digest)
  string(APPEND patch_key " ${digest}")
endforeach()

if(NOT EXISTS ${PY_SRC}/.patched OR NOT patch_key STREQUAL "$CACHE{PY_PATCH_KEY}")
  file(REMOVE_RECURSE ${PY_SRC})
  execute_process(COMMAND cp -a ${WINDOWS_SOURCES}/python3.11 ${PY_SRC} COMMAND_ERROR_IS_FATAL ANY)
  foreach(patch IN LISTS PY_PATCHES)
    get_filename_component(name ${patch} NAME)
    execute_process(COMMAND patch -p0 --dry-run --fuzz=0 --forward --silent -i ${patch}
                    WORKING_DIRECTORY ${PY_SRC} RESULT_VARIABLE failed OUTPUT_VARIABLE why
                    ERROR_VARIABLE why)
    if(failed)
      message(FATAL_ERROR "The patch ${name} does not apply exactly to python3.11 "
                          "${PY_DEBIAN_VERSION}; check each of its edits against this "
                          "source:\n${why}")
    endif()
    execute_process(COMMAND patch -p0 --fuzz=0 --forward --silent -i ${patch}
                    WORKING_DIRECTORY ${PY_SRC} COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  file(WRITE ${PY_SRC}/.patched "${patch_key}\n")
  set(PY_PATCH_KEY "${patch_key}" CACHE INTERNAL "The source version and patches of python-source/")
endif()
message(STATUS "python3.11 ${PY_DEBIAN_VERSION}, ${WINDOWS_WIDTH}-bit, "
               "with the patches of patches/")
