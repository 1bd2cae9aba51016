# The boot-script cipher key is a build setting: 16 bytes as 32 hex digits.
# A build tree given none makes one once and keeps it, so every product
# stamped from this tree shares the launcher's key.
set(CIPHER_KEY "" CACHE STRING "Boot-script cipher key, 32 hex digits")
set(CIPHER_KEY_FILE "${CMAKE_BINARY_DIR}/cipher_key")
if(CIPHER_KEY STREQUAL "")
  if(EXISTS "${CIPHER_KEY_FILE}")
    file(READ "${CIPHER_KEY_FILE}" CIPHER_KEY)
    string(STRIP "${CIPHER_KEY}" CIPHER_KEY)
  else()
    string(RANDOM LENGTH 32 ALPHABET 0123456789abcdef CIPHER_KEY)
  endif()
endif()
string(TOLOWER "${CIPHER_KEY}" CIPHER_KEY)
if(NOT CIPHER_KEY MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "CIPHER_KEY must be 32 hex digits")
endif()
string(LENGTH "${CIPHER_KEY}" _key_length)
if(NOT _key_length EQUAL 32)
  message(FATAL_ERROR "CIPHER_KEY must be 32 hex digits")
endif()
# Written only when it changes, so that products depending on it are not
# repacked at every configure.
file(CONFIGURE OUTPUT "${CIPHER_KEY_FILE}" CONTENT "${CIPHER_KEY}\n" @ONLY)
file(CHMOD "${CIPHER_KEY_FILE}" PERMISSIONS OWNER_READ OWNER_WRITE)

# Key byte k is byte (k mod 4), least significant first, of word (k div 4).
set(CIPHER_KEY_WORDS "")
foreach(word RANGE 0 3)
  set(_word "")
  foreach(byte RANGE 3 0 -1)
    math(EXPR _at "${word} * 8 + ${byte} * 2")
    string(SUBSTRING "${CIPHER_KEY}" ${_at} 2 _hex)
    string(APPEND _word "${_hex}")
  endforeach()
  list(APPEND CIPHER_KEY_WORDS "0x${_word}u")
endforeach()
list(JOIN CIPHER_KEY_WORDS ", " CIPHER_KEY_WORDS)
configure_file("${CMAKE_SOURCE_DIR}/bootscript/cipher_key.cpp.in"
               "${CMAKE_BINARY_DIR}/generated/cipher_key.cpp" @ONLY)
