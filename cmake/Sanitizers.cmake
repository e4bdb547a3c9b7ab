# AddressSanitizer with UndefinedBehaviorSanitizer, for the second build tree
# of scripts/build-asan.sh and for the fuzz targets (cmake/Fuzzing.cmake).
# Undefined behaviour is not recoverable: the first finding ends the process,
# like a memory error does, so that no finding passes as a warning.
set(TOLV_ADDRESS_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
                                 -fno-omit-frame-pointer -g)

option(TOLV_SANITIZE_ADDRESS "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(TOLV_SANITIZE_ADDRESS)
    if(TOLV_SANITIZE_THREAD)
        message(FATAL_ERROR "TOLV_SANITIZE_ADDRESS and TOLV_SANITIZE_THREAD exclude each other: one tree each")
    endif()
    add_compile_options(${TOLV_ADDRESS_SANITIZER_FLAGS})
    add_link_options(-fsanitize=address,undefined)
endif()
