# add_python36_suites(PREFIX <name> SUITES <file>... [PYTHONPATH <dir>...]
#                     [ENVIRONMENT <VAR=value>...] [LABELS <label>...]
#                     [WORKING_DIRECTORY <dir>] [TIMEOUT <seconds>])
#
# Registers each <file>.py of the calling folder as one CTest test named
# <prefix>.<file>, run by the CPython 3.6 the module is built for, with the
# built module first on PYTHONPATH, then the companion package tolvkit
# (python/) and the suites' shared support (tests/support), then <dir>...
#
# LABELS: `quick` for suites that start no simulator and finish in seconds,
# and the suite's area (module, e2e, operations, scenario, tolvkit);
# docs/testing.md describes the tiers.
function(add_python36_suites)
    cmake_parse_arguments(ARG "" "PREFIX;WORKING_DIRECTORY;TIMEOUT" "SUITES;PYTHONPATH;ENVIRONMENT;LABELS" ${ARGN})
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
    foreach(suite IN LISTS ARG_SUITES)
        set(test_name "${ARG_PREFIX}.${suite}")
        add_test(NAME ${test_name}
                 COMMAND ${PYTHON36_EXECUTABLE} -B "${CMAKE_CURRENT_SOURCE_DIR}/${suite}.py"
                 WORKING_DIRECTORY "${ARG_WORKING_DIRECTORY}")
        set_tests_properties(${test_name} PROPERTIES
            ENVIRONMENT "${environment}"
            TIMEOUT ${ARG_TIMEOUT})
        if(ARG_LABELS)
            set_tests_properties(${test_name} PROPERTIES LABELS "${ARG_LABELS}")
        endif()
    endforeach()
endfunction()
