# add_python36_suites(PREFIX <name> SUITES <file>... [PYTHONPATH <dir>...]
#                     [ENVIRONMENT <VAR=value>...] [LABELS <label>...]
#                     [WORKING_DIRECTORY <dir>] [TIMEOUT <seconds>]
#                     [SIMULATOR <tolv-sim>] [SANITIZED])
#
# Registers each <file>.py of the calling folder as one CTest test named
# <prefix>.<file>, run by the CPython 3.6 the module is built for, with the
# built module first on PYTHONPATH, then the companion package tolvkit
# (python/) and the suites' shared support (tests/support), then <dir>...
#
# SIMULATOR: the tolv-sim the suites start (TOLV_SIM). SANITIZED: run under
# the sanitizer options, failing on any report (cmake/AsanSuites.cmake);
# tolv_add_asan_python_suites registers suites a second time that way.
#
# LABELS: `quick` for suites that start no simulator and finish in seconds,
# and the suite's area (module, e2e, operations, scenario, tolvkit);
# docs/testing.md describes the tiers.
function(add_python36_suites)
    cmake_parse_arguments(ARG "SANITIZED" "PREFIX;WORKING_DIRECTORY;TIMEOUT;SIMULATOR"
                          "SUITES;PYTHONPATH;ENVIRONMENT;LABELS" ${ARGN})
    if(NOT ARG_WORKING_DIRECTORY)
        set(ARG_WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    list(PREPEND ARG_PYTHONPATH "${TOLV_PYTHON_DIR}" "${PROJECT_SOURCE_DIR}/python"
                                "${PROJECT_SOURCE_DIR}/tests/support")
    list(JOIN ARG_PYTHONPATH ":" python_path)
    set(environment "PYTHONPATH=${python_path}" ${ARG_ENVIRONMENT})
    if(ARG_SIMULATOR)
        list(APPEND environment "TOLV_SIM=${ARG_SIMULATOR}")
    endif()
    foreach(suite IN LISTS ARG_SUITES)
        set(test_name "${ARG_PREFIX}.${suite}")
        set(command ${PYTHON36_EXECUTABLE} -B "${CMAKE_CURRENT_SOURCE_DIR}/${suite}.py")
        if(ARG_SANITIZED)
            tolv_sanitized_command(command ${test_name} ${command})
        endif()
        add_test(NAME ${test_name} COMMAND ${command} WORKING_DIRECTORY "${ARG_WORKING_DIRECTORY}")
        set_tests_properties(${test_name} PROPERTIES
            ENVIRONMENT "${environment}"
            TIMEOUT ${ARG_TIMEOUT})
        if(ARG_LABELS)
            set_tests_properties(${test_name} PROPERTIES LABELS "${ARG_LABELS}")
        endif()
    endforeach()
endfunction()
