# A library whose headers are the only ones that it opens to what links it:
# its folder is linked into a folder of the build tree of its own, reached
# as "INCLUDE_AS/NAME.h", while the source tree as a whole stays off the
# include path. A file that includes the header of a library it does not
# link then fails to build.
function(add_header_root target visibility folder include_as)
  string(MAKE_C_IDENTIFIER "${include_as}" key)
  set(root "${CMAKE_BINARY_DIR}/header_roots/${key}")
  get_filename_component(parent "${root}/${include_as}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  file(CREATE_LINK "${folder}" "${root}/${include_as}" SYMBOLIC)
  target_include_directories(${target} ${visibility} "${root}")
endfunction()
