# The libraries the extension modules link, each from its Debian source
# package as a static library: OpenSSL and libffi by their own configure
# scripts, liblzma by its CMake project, SQLite's amalgamation (made by a
# native configure, as its cross configure would build its generators as
# Windows programs) and bzip2 compiled here. zlib is Debian's mingw-w64 build.
include(ExternalProject)
include(ProcessorCount)
set(LIBS_PREFIX ${CMAKE_BINARY_DIR}/libs)
get_filename_component(mingw_bin ${CMAKE_C_COMPILER} NAME)
string(REGEX REPLACE "-gcc.*$" "" mingw_target ${mingw_bin})
set(cross_tools CC=${CMAKE_C_COMPILER} AR=${mingw_target}-ar RANLIB=${mingw_target}-ranlib
                RC=${mingw_target}-windres)
if(WINDOWS_WIDTH EQUAL 64)
  set(openssl_target mingw64)
else()
  # Its 32-bit assembly carries ELF-only relocations (GOTPC) that the COFF
  # assembler refuses: the C implementations instead.
  set(openssl_target mingw no-asm)
endif()

ExternalProject_Add(openssl_build
  SOURCE_DIR ${WINDOWS_SOURCES}/openssl
  CONFIGURE_COMMAND <SOURCE_DIR>/Configure ${openssl_target} no-shared no-tests no-module
                    --prefix=${LIBS_PREFIX} --libdir=lib ${cross_tools}
  BUILD_COMMAND $(MAKE) build_libs
  INSTALL_COMMAND $(MAKE) install_dev
  BUILD_BYPRODUCTS ${LIBS_PREFIX}/lib/libssl.a ${LIBS_PREFIX}/lib/libcrypto.a
  LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON)

ExternalProject_Add(libffi_build
  SOURCE_DIR ${WINDOWS_SOURCES}/libffi
  CONFIGURE_COMMAND <SOURCE_DIR>/configure --host=${mingw_target} --disable-shared --enable-static
                    --disable-docs --disable-multi-os-directory --prefix=${LIBS_PREFIX}
                    ${cross_tools}
  BUILD_COMMAND $(MAKE)
  INSTALL_COMMAND $(MAKE) install
  BUILD_BYPRODUCTS ${LIBS_PREFIX}/lib/libffi.a
  LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON)

ExternalProject_Add(liblzma_build
  SOURCE_DIR ${WINDOWS_SOURCES}/xz-utils
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE} -DCMAKE_BUILD_TYPE=Release
             -DBUILD_SHARED_LIBS=OFF
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target liblzma
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS <BINARY_DIR>/liblzma.a
  LOG_CONFIGURE ON LOG_BUILD ON LOG_OUTPUT_ON_FAILURE ON)
ExternalProject_Get_Property(liblzma_build BINARY_DIR)
set(LIBLZMA_DIR ${BINARY_DIR})

# The amalgamation is a generated source: made on the build machine with its
# own compiler and tclsh, then compiled for Windows below.
ExternalProject_Add(sqlite_amalgamation
  SOURCE_DIR ${WINDOWS_SOURCES}/sqlite3
  CONFIGURE_COMMAND env -u CC -u CFLAGS <SOURCE_DIR>/configure CC=cc
  BUILD_COMMAND $(MAKE) sqlite3.c
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS <BINARY_DIR>/sqlite3.c <BINARY_DIR>/sqlite3.h
  LOG_CONFIGURE ON LOG_BUILD ON LOG_OUTPUT_ON_FAILURE ON)
ExternalProject_Get_Property(sqlite_amalgamation BINARY_DIR)
set(SQLITE_DIR ${BINARY_DIR})

foreach(name ssl crypto ffi)
  add_library(lib${name} STATIC IMPORTED)
  set_target_properties(lib${name} PROPERTIES IMPORTED_LOCATION ${LIBS_PREFIX}/lib/lib${name}.a)
endforeach()
file(MAKE_DIRECTORY ${LIBS_PREFIX}/include)
target_include_directories(libcrypto INTERFACE ${LIBS_PREFIX}/include)
target_link_libraries(libcrypto INTERFACE ws2_32 gdi32 crypt32 user32 advapi32)
target_link_libraries(libssl INTERFACE libcrypto)
add_dependencies(libcrypto openssl_build)
add_dependencies(libssl openssl_build)
target_include_directories(libffi INTERFACE ${LIBS_PREFIX}/include)
target_compile_definitions(libffi INTERFACE FFI_STATIC_BUILD)
add_dependencies(libffi libffi_build)

add_library(liblzma STATIC IMPORTED)
set_target_properties(liblzma PROPERTIES IMPORTED_LOCATION ${LIBLZMA_DIR}/liblzma.a)
target_include_directories(liblzma INTERFACE ${WINDOWS_SOURCES}/xz-utils/src/liblzma/api)
target_compile_definitions(liblzma INTERFACE LZMA_API_STATIC)
add_dependencies(liblzma liblzma_build)

add_library(sqlite3 STATIC ${SQLITE_DIR}/sqlite3.c)
set_source_files_properties(${SQLITE_DIR}/sqlite3.c PROPERTIES GENERATED ON)
add_dependencies(sqlite3 sqlite_amalgamation)
# The feature set of CPython's own Windows build of SQLite.
target_compile_definitions(sqlite3 PRIVATE SQLITE_ENABLE_MATH_FUNCTIONS SQLITE_ENABLE_FTS4
                           SQLITE_ENABLE_FTS5 SQLITE_ENABLE_RTREE SQLITE_OMIT_AUTOINIT)
target_include_directories(sqlite3 INTERFACE ${SQLITE_DIR})

set(bzip2_dir ${WINDOWS_SOURCES}/bzip2)
add_library(bzip2 STATIC ${bzip2_dir}/blocksort.c ${bzip2_dir}/bzlib.c ${bzip2_dir}/compress.c
            ${bzip2_dir}/crctable.c ${bzip2_dir}/decompress.c ${bzip2_dir}/huffman.c
            ${bzip2_dir}/randtable.c)
target_include_directories(bzip2 PUBLIC ${bzip2_dir})

find_library(ZLIB_STATIC NAMES libz.a REQUIRED)
