# The core's Windows build, i686, with Debian's mingw-w64; its tests run under
# wine. scripts/test-windows.sh configures with this file.
set(MINGW_TARGET i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR X86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw_wine.cmake)
