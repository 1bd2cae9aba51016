# The Windows build: the layers below the interpreter (platform on
# platform/win32/, then process, config, runlog, bootscript and shipping)
# and their unit tests, which ctest runs under wine through the toolchain's
# emulator.
# Resource scripts are UTF-8, as the Linux build's llvm-rc reads them.
enable_language(RC)
set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -c 65001")
include(cmake/cipher_key.cmake)
include(cmake/layers.cmake)
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)

option(BUILD_TESTING "Build the tests" ON)
if(BUILD_TESTING)
  enable_testing()
endif()
foreach(layer protocol platform process config runlog bootscript shipping)
  add_subdirectory(${layer})
endforeach()
if(BUILD_TESTING)
  add_subdirectory(tests/windows)
endif()
