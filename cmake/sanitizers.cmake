# The sanitizer build: -DSANITIZE=ON compiles and links everything with
# AddressSanitizer (LeakSanitizer included) and UndefinedBehaviorSanitizer.
# It belongs in a build folder of its own (scripts/test-sanitizers.sh builds
# build-asan/ with clang). Every report goes to a file in
# SANITIZER_REPORT_DIR, named after the process id, because a product's
# standard error is a capture file while it runs and its tests start it with
# an environment of their own: the run-time options are therefore compiled
# in (sanitizer_defaults.cpp.in) instead of being taken from the
# environment. GCC builds too, but its UndefinedBehaviorSanitizer is a
# run-time of its own, which writes to standard error whatever it is told.
#
# The fuzzing build: -DFUZZ=ON, with clang, in a folder of its own
# (scripts/fuzz.sh uses build-fuzz/), builds the target `fuzzers`: the same
# sanitizers, coverage for libFuzzer everywhere, and reports on standard
# error, where the fuzzer expects them.
option(SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(FUZZ "Build the libFuzzer targets (clang only)" OFF)

if(SANITIZE OR FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(SANITIZE)
  # Writable by everyone: a test runs products as another user as well.
  set(SANITIZER_REPORT_DIR "${CMAKE_BINARY_DIR}/sanitizer-reports")
  file(MAKE_DIRECTORY "${SANITIZER_REPORT_DIR}")
  file(CHMOD "${SANITIZER_REPORT_DIR}" DIRECTORY_PERMISSIONS
       OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_WRITE GROUP_EXECUTE
       WORLD_READ WORLD_WRITE WORLD_EXECUTE)
  configure_file("${CMAKE_CURRENT_LIST_DIR}/sanitizer_defaults.cpp.in"
                 "${CMAKE_BINARY_DIR}/generated/sanitizer_defaults.cpp" @ONLY)
  add_library(sanitizer_defaults OBJECT "${CMAKE_BINARY_DIR}/generated/sanitizer_defaults.cpp")
endif()

# Links the compiled-in defaults into every executable of the tree; called
# once every folder has been added. Nothing without SANITIZE.
function(link_sanitizer_defaults)
  if(NOT SANITIZE)
    return()
  endif()
  set(folders "${CMAKE_SOURCE_DIR}")
  while(folders)
    list(POP_FRONT folders folder)
    get_property(targets DIRECTORY "${folder}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "EXECUTABLE")
        target_link_libraries(${target} PRIVATE sanitizer_defaults)
      endif()
    endforeach()
    get_property(subfolders DIRECTORY "${folder}" PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
  endwhile()
endfunction()
