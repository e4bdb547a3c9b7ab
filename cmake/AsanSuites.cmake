# Suites run once more against a second build tree made with AddressSanitizer
# and UndefinedBehaviorSanitizer (scripts/build-asan.sh): the C++ suites
# themselves, and the Python end-to-end suites with the ordinary module but
# the sanitized tolv-sim. Run from this tree so that one CTest run reports
# every suite; any sanitizer report fails the suite (run_sanitized.cmake).
set(TOLV_ASAN_BUILD_DIR "" CACHE PATH "Build tree of the AddressSanitizer suites; empty: not run")

function(_tolv_asan_enabled out)
    if(TOLV_ASAN_BUILD_DIR AND NOT TOLV_SANITIZE_ADDRESS AND NOT TOLV_SANITIZE_THREAD AND NOT TOLV_FUZZ)
        set(${out} TRUE PARENT_SCOPE)
    else()
        set(${out} FALSE PARENT_SCOPE)
    endif()
endfunction()

# <out>: the test command that runs <command>... under the sanitizer options,
# with the reports of test <test_name> in a folder of their own.
function(tolv_sanitized_command out test_name)
    set(${out} "${CMAKE_COMMAND}" "-DLOG_DIR=${CMAKE_BINARY_DIR}/sanitizer-logs/${test_name}"
               -P "${PROJECT_SOURCE_DIR}/cmake/run_sanitized.cmake" ${ARGN} PARENT_SCOPE)
endfunction()

# Registers asan.<suite> for each C++ suite target: the same executable in the
# sanitized tree, at the same place relative to that tree's root as here.
# Called from the top folder, so that the tests carry the asan label alone.
function(tolv_add_asan_suites)
    _tolv_asan_enabled(enabled)
    if(NOT enabled)
        return()
    endif()
    foreach(suite IN LISTS ARGN)
        get_target_property(suite_binary_dir ${suite} BINARY_DIR)
        file(RELATIVE_PATH suite_dir "${CMAKE_BINARY_DIR}" "${suite_binary_dir}")
        tolv_sanitized_command(command asan.${suite} "${TOLV_ASAN_BUILD_DIR}/${suite_dir}/${suite}")
        add_test(NAME asan.${suite} COMMAND ${command})
        set_tests_properties(asan.${suite} PROPERTIES LABELS asan TIMEOUT 600)
    endforeach()
endfunction()

# tolv_add_asan_python_suites(PREFIX <name> SUITES <file>... [<argument>...])
# Registers asan.<prefix>.<file> for Python suites that find tolv-sim in
# TOLV_SIM: the same files, run by add_python36_suites with the sanitized
# tolv-sim; further arguments (ENVIRONMENT, TIMEOUT...) are passed on.
function(tolv_add_asan_python_suites)
    _tolv_asan_enabled(enabled)
    if(NOT enabled)
        return()
    endif()
    cmake_parse_arguments(ARG "" "PREFIX" "" ${ARGN})
    add_python36_suites(PREFIX asan.${ARG_PREFIX} LABELS asan SANITIZED
                        SIMULATOR "${TOLV_ASAN_BUILD_DIR}/sim/server/tolv-sim" ${ARG_UNPARSED_ARGUMENTS})
endfunction()
