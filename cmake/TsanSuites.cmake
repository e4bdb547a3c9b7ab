# C++ suites built with ThreadSanitizer in a second tree
# (scripts/build-tsan.sh), run from this tree so that one CTest run reports
# every suite. A race fails the suite at once.
set(TOLV_TSAN_BUILD_DIR "" CACHE PATH "Build tree of the ThreadSanitizer suites; empty: not run")

# Registers tsan.<suite> for each suite target: the same executable in the
# ThreadSanitizer tree, at the same place relative to that tree's root as
# here. Called from the top folder, so that the tests carry the tsan label
# alone and not the labels of the suites' own folders.
function(tolv_add_tsan_suites)
    if(NOT TOLV_TSAN_BUILD_DIR OR TOLV_SANITIZE_THREAD)
        return()
    endif()
    foreach(suite IN LISTS ARGN)
        get_target_property(suite_binary_dir ${suite} BINARY_DIR)
        file(RELATIVE_PATH suite_dir "${CMAKE_BINARY_DIR}" "${suite_binary_dir}")
        add_test(NAME tsan.${suite} COMMAND "${TOLV_TSAN_BUILD_DIR}/${suite_dir}/${suite}")
        set_tests_properties(tsan.${suite} PROPERTIES
            ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1"
            LABELS tsan
            TIMEOUT 600)
    endforeach()
endfunction()
