# Libraries that open only their own headers to what links them. Each one's
# source folder is linked into a folder of the build tree of its own and
# reached as "FOLDER/NAME.h", while the source tree as a whole stays off the
# include path: a file that includes a header of a library that it does not
# link, directly or through the libraries it links, fails to build. The
# launcher's core is one such library per layer, and the collector one per
# concern.
#
#   add_layer(TARGET [FOLDER folder] [SOURCES ...] [LINKS ...])
#
# FOLDER is the source folder below the project's when it is not named as
# the target. LINKS are the layers that TARGET is built on, and any further
# libraries (the interpreter, LZO), linked publicly: a layer's headers may
# include theirs. A layer without sources is a header-only INTERFACE
# library.
function(add_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 layer "" "FOLDER" "SOURCES;LINKS")
  if(NOT layer_FOLDER)
    set(layer_FOLDER ${name})
  endif()
  if(layer_SOURCES)
    add_library(${name} STATIC ${layer_SOURCES})
    set(visibility PUBLIC)
  else()
    add_library(${name} INTERFACE)
    set(visibility INTERFACE)
  endif()
  string(MAKE_C_IDENTIFIER "${layer_FOLDER}" key)
  set(root "${CMAKE_BINARY_DIR}/header_roots/${key}")
  get_filename_component(parent "${root}/${layer_FOLDER}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  file(CREATE_LINK "${CMAKE_SOURCE_DIR}/${layer_FOLDER}" "${root}/${layer_FOLDER}" SYMBOLIC)
  target_include_directories(${name} ${visibility} "${root}")
  target_link_libraries(${name} ${visibility} ${layer_LINKS})
endfunction()
