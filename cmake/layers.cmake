# The core's layers. Each is a library whose sources and users see the
# headers of exactly the layers it is built on: its include folder in the
# build tree holds a link to its own source folder and to each of theirs, and
# nothing else, so that an include of a layer above (or beside) it is not
# found and fails the build. Headers are always reached as "LAYER/name.h".
#
#   add_layer(TARGET [FOLDER folder] [SOURCES ...] [LAYERS target ...]
#             [LIBRARIES ...])
#
# FOLDER is the layer's source folder when it is not named as the target.
# LAYERS names the target of every layer whose headers TARGET's own headers
# or sources include, directly or through another's header; LIBRARIES are
# further libraries (the interpreter, LZO). A layer without sources is a
# header-only INTERFACE library.
function(add_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 layer "" "FOLDER" "SOURCES;LAYERS;LIBRARIES")
  if(NOT layer_FOLDER)
    set(layer_FOLDER ${name})
  endif()
  set_property(GLOBAL PROPERTY layer_folder_${name} ${layer_FOLDER})
  set(view "${CMAKE_BINARY_DIR}/layers/${name}")
  file(REMOVE_RECURSE "${view}")
  file(MAKE_DIRECTORY "${view}")
  set(folders ${layer_FOLDER})
  foreach(below ${layer_LAYERS})
    get_property(folder GLOBAL PROPERTY layer_folder_${below})
    if(NOT folder)
      message(FATAL_ERROR "Layer ${name} is built on ${below}, which is not a layer made before it")
    endif()
    list(APPEND folders ${folder})
  endforeach()
  foreach(visible ${folders})
    file(CREATE_LINK "${CMAKE_SOURCE_DIR}/${visible}" "${view}/${visible}" SYMBOLIC)
  endforeach()
  if(layer_SOURCES)
    add_library(${name} STATIC ${layer_SOURCES})
    target_include_directories(${name} PUBLIC "${view}")
    target_link_libraries(${name} PUBLIC ${layer_LAYERS} ${layer_LIBRARIES})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${view}")
    target_link_libraries(${name} INTERFACE ${layer_LAYERS} ${layer_LIBRARIES})
  endif()
endfunction()
