# The core's Windows build, x86_64, with Debian's mingw-w64; its tests run under
# wine. scripts/test-windows.sh configures with this file.
set(MINGW_TARGET x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw_wine.cmake)
