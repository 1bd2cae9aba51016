# The extension modules, each a .pyd in dist/DLLs (the interpreter's
# PLATLIBDIR), with the sources, defines and libraries of its
# PCbuild/<name>.vcxproj.
set(PYD_DIR ${DIST}/DLLs)
set(PY_EXTENSIONS "")

function(python_extension name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;DEFINES;LIBRARIES;INCLUDES")
  list(TRANSFORM arg_SOURCES PREPEND ${PY_SRC}/)
  add_library(${name} MODULE ${arg_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX .pyd
                        LIBRARY_OUTPUT_DIRECTORY ${PYD_DIR})
  target_compile_definitions(${name} PRIVATE NDEBUG ${arg_DEFINES})
  target_compile_options(${name} PRIVATE -O2 -fwrapv -w)
  target_include_directories(${name} PRIVATE ${arg_INCLUDES})
  target_link_libraries(${name} PRIVATE pythoncore ${arg_LIBRARIES} -static-libgcc)
  set(PY_EXTENSIONS ${PY_EXTENSIONS} ${name} PARENT_SCOPE)
endfunction()

python_extension(_asyncio SOURCES Modules/_asynciomodule.c)
python_extension(_bz2 SOURCES Modules/_bz2module.c LIBRARIES bzip2)
python_extension(_ctypes
  SOURCES Modules/_ctypes/_ctypes.c Modules/_ctypes/callbacks.c Modules/_ctypes/callproc.c
          Modules/_ctypes/cfield.c Modules/_ctypes/malloc_closure.c Modules/_ctypes/stgdict.c
  DEFINES USING_MALLOC_CLOSURE_DOT_C=1 LIBRARIES libffi uuid oleaut32 ole32)
python_extension(_ctypes_test SOURCES Modules/_ctypes/_ctypes_test.c LIBRARIES oleaut32)
set(mpdec Modules/_decimal/libmpdec)
if(WINDOWS_WIDTH EQUAL 64)
  set(mpdec_config CONFIG_64 ASM)
else()
  set(mpdec_config CONFIG_32 PPRO ASM)
endif()
# libmpdec's io.h would shadow the C runtime's <io.h>: its folder is searched
# after the system's.
python_extension(_decimal
  SOURCES Modules/_decimal/_decimal.c ${mpdec}/basearith.c ${mpdec}/constants.c ${mpdec}/context.c
          ${mpdec}/convolute.c ${mpdec}/crt.c ${mpdec}/difradix2.c ${mpdec}/fnt.c
          ${mpdec}/fourstep.c ${mpdec}/io.c ${mpdec}/mpalloc.c ${mpdec}/mpdecimal.c
          ${mpdec}/numbertheory.c ${mpdec}/sixstep.c ${mpdec}/transpose.c
  DEFINES ${mpdec_config})
target_compile_options(_decimal PRIVATE -idirafter ${PY_SRC}/${mpdec})
set(expat Modules/expat/xmlparse.c Modules/expat/xmlrole.c Modules/expat/xmltok.c)
python_extension(_elementtree SOURCES Modules/_elementtree.c ${expat}
  DEFINES XML_STATIC INCLUDES ${PY_SRC}/Modules/expat)
python_extension(_hashlib SOURCES Modules/_hashopenssl.c LIBRARIES libcrypto ws2_32)
python_extension(_lzma SOURCES Modules/_lzmamodule.c LIBRARIES liblzma)
python_extension(_multiprocessing
  SOURCES Modules/_multiprocessing/multiprocessing.c Modules/_multiprocessing/semaphore.c
  LIBRARIES ws2_32)
python_extension(_overlapped SOURCES Modules/overlapped.c LIBRARIES ws2_32)
python_extension(_queue SOURCES Modules/_queuemodule.c)
python_extension(_socket SOURCES Modules/socketmodule.c LIBRARIES ws2_32 iphlpapi)
python_extension(_sqlite3
  SOURCES Modules/_sqlite/blob.c Modules/_sqlite/connection.c Modules/_sqlite/cursor.c
          Modules/_sqlite/microprotocols.c Modules/_sqlite/module.c
          Modules/_sqlite/prepare_protocol.c Modules/_sqlite/row.c Modules/_sqlite/statement.c
          Modules/_sqlite/util.c
  DEFINES PY_SQLITE_HAVE_SERIALIZE PY_SQLITE_ENABLE_LOAD_EXTENSION LIBRARIES sqlite3)
python_extension(_ssl SOURCES Modules/_ssl.c LIBRARIES libssl ws2_32 crypt32)
python_extension(_testcapi SOURCES Modules/_testcapimodule.c)
python_extension(_testinternalcapi SOURCES Modules/_testinternalcapi.c DEFINES Py_BUILD_CORE_MODULE)
python_extension(_uuid SOURCES Modules/_uuidmodule.c LIBRARIES rpcrt4)
python_extension(_zoneinfo SOURCES Modules/_zoneinfo.c)
# Debian's security fix of pyexpat uses the core's internal calls.
python_extension(pyexpat SOURCES Modules/pyexpat.c ${expat}
  DEFINES PYEXPAT_EXPORTS XML_STATIC Py_BUILD_CORE_MODULE
  INCLUDES ${PY_SRC}/Modules/expat)
python_extension(select SOURCES Modules/selectmodule.c LIBRARIES ws2_32)
python_extension(unicodedata SOURCES Modules/unicodedata.c)
python_extension(winsound SOURCES PC/winsound.c LIBRARIES winmm)
