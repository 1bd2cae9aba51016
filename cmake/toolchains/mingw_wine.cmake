# What both Windows toolchains share. Linked statically, so that a program
# needs no runtime DLL of the compiler's beside it (wine ends such a program
# with exit code 53 and no message). Every program that ctest or a build
# step runs goes through scripts/wine-run.sh, in a wine prefix of the build
# folder's own, made once and reused.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${CMAKE_CURRENT_LIST_DIR}/../../scripts/wine-run.sh;${CMAKE_BINARY_DIR}/wine-prefix")
