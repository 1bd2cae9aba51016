# add_product(TARGET NAME name RC file.rc (MAIN module[:function] | BOOT_SCRIPT boot.py)
#             APP_DIRS dir... OUTPUT_DIR dir [RESOURCE_DIRS dir...] [DEPENDS file...])
#
# MAIN packs the standard boot script, which calls the function (default
# main) of the module, the .rc's __main_script; BOOT_SCRIPT a boot script of
# the product's own.
# Stamps the generic launcher into OUTPUT_DIR/NAME and archives the modules of
# APP_DIRS, with the standard-library modules they import, into
# OUTPUT_DIR/lib.dll with launcher-pack, as part of the default build; the
# tool also writes the extension modules they need, install-desktop-entry and NAME.png
# there. Relative paths are taken from the calling CMakeLists' folder.
# The .rc's file names are looked for in its own folder, then in
# RESOURCE_DIRS (by default GENERATED_RESOURCES_DIR); the files that it names
# by a quoted relative name are found by reading the .rc, and DEPENDS adds
# any that this cannot see.
set(LAUNCHER_PACK "${CMAKE_BINARY_DIR}/tools/launcher-pack")
# Its package, which a change of repacks every product too.
file(GLOB LAUNCHER_PACK_MODULES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tools/launcher_pack/*.py")
set(STANDARD_BOOT_SCRIPT "${CMAKE_BINARY_DIR}/tools/standard_boot.py")
# Where the build writes the resource files that it generates.
set(GENERATED_RESOURCES_DIR "${CMAKE_BINARY_DIR}/resources")
# Where the build's products go, each in a folder named after it that holds
# the product alone, so that the folder is shipped as it is: no source folder
# has this name, so CMake writes nothing of its own there.
set(PRODUCTS_DIR "${CMAKE_BINARY_DIR}/products")

function(add_product target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "NAME;RC;MAIN;BOOT_SCRIPT;OUTPUT_DIR"
                        "APP_DIRS;RESOURCE_DIRS;DEPENDS")
  foreach(required NAME RC OUTPUT_DIR APP_DIRS)
    if(NOT arg_${required})
      message(FATAL_ERROR "add_product(${target}): ${required} is missing")
    endif()
  endforeach()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "add_product(${target}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()

  if(arg_MAIN AND NOT arg_BOOT_SCRIPT)
    set(boot_args --main "${arg_MAIN}")
    set(boot_input "${STANDARD_BOOT_SCRIPT}")
  elseif(arg_BOOT_SCRIPT AND NOT arg_MAIN)
    cmake_path(ABSOLUTE_PATH arg_BOOT_SCRIPT NORMALIZE)
    set(boot_args --boot-script "${arg_BOOT_SCRIPT}")
    set(boot_input "${arg_BOOT_SCRIPT}")
  else()
    message(FATAL_ERROR "add_product(${target}): give either MAIN or BOOT_SCRIPT")
  endif()

  cmake_path(ABSOLUTE_PATH arg_RC NORMALIZE)
  cmake_path(ABSOLUTE_PATH arg_OUTPUT_DIR NORMALIZE)

  if(NOT arg_RESOURCE_DIRS)
    set(arg_RESOURCE_DIRS "${GENERATED_RESOURCES_DIR}")
  endif()
  set(resource_args "")
  set(resource_dirs "")
  foreach(dir IN LISTS arg_RESOURCE_DIRS)
    cmake_path(ABSOLUTE_PATH dir NORMALIZE)
    list(APPEND resource_args --resource-dir "${dir}")
    list(APPEND resource_dirs "${dir}")
  endforeach()

  # Files the .rc names, relative to its folder or to a resource folder, in
  # the order the resource compiler looks; reread whenever the .rc changes.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${arg_RC}")
  cmake_path(GET arg_RC PARENT_PATH rc_dir)
  file(READ "${arg_RC}" rc_text)
  string(REGEX MATCHALL "\"[^\"\n]+\"" rc_strings "${rc_text}")
  set(rc_files "")
  foreach(quoted IN LISTS rc_strings)
    string(REGEX REPLACE "^\"(.*)\"$" "\\1" name "${quoted}")
    foreach(base IN LISTS rc_dir resource_dirs)
      set(referenced "${name}")
      cmake_path(ABSOLUTE_PATH referenced BASE_DIRECTORY "${base}" NORMALIZE)
      if(EXISTS "${referenced}" AND NOT IS_DIRECTORY "${referenced}")
        list(APPEND rc_files "${referenced}")
        break()
      endif()
    endforeach()
  endforeach()

  # Every source, and every folder so that a removed module repacks too.
  set(app_args "")
  set(app_inputs "")
  foreach(dir IN LISTS arg_APP_DIRS)
    cmake_path(ABSOLUTE_PATH dir NORMALIZE)
    list(APPEND app_args --app "${dir}")
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS LIST_DIRECTORIES true "${dir}/*")
    list(FILTER sources EXCLUDE REGEX "/__pycache__(/|$)")
    list(APPEND app_inputs "${dir}" ${sources})
  endforeach()

  set(outputs "${arg_OUTPUT_DIR}/${arg_NAME}" "${arg_OUTPUT_DIR}/lib.dll"
              "${arg_OUTPUT_DIR}/install-desktop-entry")
  # The key needs no dependency of its own: a new key rebuilds the launcher.
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND "${LAUNCHER_PACK}"
            --rc "${arg_RC}" ${resource_args} ${boot_args} ${app_args}
            --name "${arg_NAME}" --out "${arg_OUTPUT_DIR}"
            --launcher "$<TARGET_FILE:launcher>" --key-file "${CIPHER_KEY_FILE}"
    DEPENDS launcher "${LAUNCHER_PACK}" ${LAUNCHER_PACK_MODULES} "${arg_RC}" ${rc_files} "${boot_input}"
            ${app_inputs} ${arg_DEPENDS}
    COMMENT "Packing product ${arg_NAME}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${outputs})
endfunction()
