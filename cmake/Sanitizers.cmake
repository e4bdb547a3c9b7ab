# The sanitized trees: ThreadSanitizer (scripts/build-tsan.sh), and
# AddressSanitizer with UndefinedBehaviorSanitizer (scripts/build-asan.sh and
# the fuzz targets of cmake/Fuzzing.cmake). Undefined behaviour is not
# recoverable: the first finding ends the process, like a memory error does,
# so that no finding passes as a warning.
#
# They compile at -O1 with line tables only (-g1), coming after the build
# type's flags: a report still names each frame's function, file and line,
# and a tree builds in about half the time that -O2 with full debug
# information takes.
set(TOLV_SANITIZED_BUILD_FLAGS -O1 -g1 -fno-omit-frame-pointer)
set(TOLV_ADDRESS_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
                                 ${TOLV_SANITIZED_BUILD_FLAGS})

option(TOLV_SANITIZE_THREAD "Build everything with ThreadSanitizer" OFF)
option(TOLV_SANITIZE_ADDRESS "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(TOLV_SANITIZE_THREAD)
    add_compile_options(-fsanitize=thread ${TOLV_SANITIZED_BUILD_FLAGS})
    add_link_options(-fsanitize=thread)
endif()
if(TOLV_SANITIZE_ADDRESS)
    if(TOLV_SANITIZE_THREAD)
        message(FATAL_ERROR "TOLV_SANITIZE_ADDRESS and TOLV_SANITIZE_THREAD exclude each other: one tree each")
    endif()
    add_compile_options(${TOLV_ADDRESS_SANITIZER_FLAGS})
    add_link_options(-fsanitize=address,undefined)
endif()
