# The standard library as one archive beside the interpreter (dist/python311.zip),
# which the interpreter finds on its own (getpath puts it first on sys.path).
file(GLOB_RECURSE stdlib_sources ${PY_SRC}/Lib/*.py)
set(STDLIB_ZIP ${DIST}/${PY_DLL_NAME}.zip)
add_custom_command(OUTPUT ${STDLIB_ZIP}
  COMMAND ${FREEZE_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/make_stdlib_archive.py ${PY_SRC}/Lib
          ${STDLIB_ZIP}
  DEPENDS ${stdlib_sources} ${CMAKE_CURRENT_SOURCE_DIR}/make_stdlib_archive.py
  COMMENT "The standard library's archive" VERBATIM)
add_custom_target(stdlib_archive ALL DEPENDS ${STDLIB_ZIP})
