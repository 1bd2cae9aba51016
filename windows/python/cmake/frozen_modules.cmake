# The frozen modules and their deep-frozen code objects, made by Debian's
# python3.11 (the same 3.11, so the same bytecode) with CPython's own tools.
# Which modules, from which files, is read from the freeze rules of
# Makefile.pre.in, so the list is always that of the source being built.
file(STRINGS ${PY_SRC}/Makefile.pre.in freeze_rules
     REGEX "^\t\\$\\(FREEZE_MODULE[A-Z_]*\\) [^ ]+ \\$\\(srcdir\\)/[^ ]+ \
Python/frozen_modules/[^ ]+$")
file(READ ${PY_SRC}/Makefile.pre.in makefile)
string(REGEX MATCHALL "\tPython/frozen_modules/[^ \n]+\\.h:[^ \n]+" deepfreeze_rules "${makefile}")
set(FROZEN_HEADERS "")
foreach(rule IN LISTS freeze_rules)
  string(REGEX MATCH "\\) ([^ ]+) \\$\\(srcdir\\)/([^ ]+) ([^ ]+)$" _ "${rule}")
  set(module ${CMAKE_MATCH_1})
  set(input ${PY_SRC}/${CMAKE_MATCH_2})
  set(output ${PY_SRC}/${CMAKE_MATCH_3})
  add_custom_command(OUTPUT ${output}
    COMMAND ${FREEZE_PYTHON} ${PY_SRC}/Programs/_freeze_module.py ${module} ${input} ${output}
    DEPENDS ${input} ${PY_SRC}/Programs/_freeze_module.py
    COMMENT "Freezing ${module}" VERBATIM)
  list(APPEND FROZEN_HEADERS ${output})
endforeach()

set(deepfreeze_args "")
set(deepfreeze_inputs "")
foreach(rule IN LISTS deepfreeze_rules)
  string(REGEX MATCH "^\t([^ ]+)" _ "${rule}")
  list(APPEND deepfreeze_args ${PY_SRC}/${CMAKE_MATCH_1})
  string(REGEX REPLACE ":.*$" "" header ${PY_SRC}/${CMAKE_MATCH_1})
  list(APPEND deepfreeze_inputs ${header})
endforeach()
list(LENGTH FROZEN_HEADERS frozen_count)
list(LENGTH deepfreeze_args deepfreeze_count)
if(frozen_count LESS 20 OR deepfreeze_count LESS 20)
  message(FATAL_ERROR "Makefile.pre.in's freeze rules gave ${frozen_count} frozen and "
                      "${deepfreeze_count} deep-frozen modules: their form has changed.")
endif()
set(DEEPFREEZE_C ${PY_SRC}/Python/deepfreeze/deepfreeze.c)
add_custom_command(OUTPUT ${DEEPFREEZE_C}
  COMMAND ${FREEZE_PYTHON} ${PY_SRC}/Tools/scripts/deepfreeze.py ${deepfreeze_args}
          -o ${DEEPFREEZE_C}
  DEPENDS ${deepfreeze_inputs} ${PY_SRC}/Tools/scripts/deepfreeze.py
  COMMENT "Deep-freezing ${deepfreeze_count} modules" VERBATIM)
