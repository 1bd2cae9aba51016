# split_debug_info(TARGET): once TARGET is linked, its debug information
# goes into TARGET_FILE.debug beside it, and the executable is stripped,
# keeping its build id and a link to that file (.gnu_debuglink, which names
# it and holds its CRC), so that a native frame of a product stamped from
# it can be symbolised later from the build's file. The products then carry
# none of it.
function(split_debug_info target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
    COMMAND ${OBJCOPY} --strip-all --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug
            $<TARGET_FILE:${target}>
    VERBATIM)
  target_link_options(${target} PRIVATE "LINKER:--build-id")
endfunction()
