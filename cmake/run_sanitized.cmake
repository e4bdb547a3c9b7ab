# Runs a command under AddressSanitizer and UndefinedBehaviorSanitizer
# options and fails when it fails or when any process it started reported a
# finding:
#
#   cmake -DLOG_DIR=<dir> -P run_sanitized.cmake <command> [<argument>...]
#
# The reports go to files in LOG_DIR (emptied first) rather than to standard
# error, because the suites start tolv-sim with its standard error captured
# and thrown away, and a leak is only reported when a process ends, after the
# suite has stopped looking. The files are printed before failing.
if(NOT LOG_DIR)
    message(FATAL_ERROR "run_sanitized.cmake needs -DLOG_DIR=<dir>")
endif()

# The command is what follows the script's own name on the command line (its
# arguments may not contain ";", CMake's list separator).
set(command "")
set(after_script FALSE)
math(EXPR last_argument "${CMAKE_ARGC} - 1")
foreach(index RANGE ${last_argument})
    if(after_script)
        list(APPEND command "${CMAKE_ARGV${index}}")
    elseif(CMAKE_ARGV${index} MATCHES "run_sanitized\\.cmake$")
        set(after_script TRUE)
    endif()
endforeach()
if(command STREQUAL "")
    message(FATAL_ERROR "run_sanitized.cmake: no command given")
endif()

file(REMOVE_RECURSE "${LOG_DIR}")
file(MAKE_DIRECTORY "${LOG_DIR}")
set(ENV{ASAN_OPTIONS} "detect_leaks=1:abort_on_error=1:log_path=${LOG_DIR}/asan")
set(ENV{UBSAN_OPTIONS} "halt_on_error=1:print_stacktrace=1:log_path=${LOG_DIR}/ubsan")

execute_process(COMMAND ${command} RESULT_VARIABLE result)

file(GLOB reports "${LOG_DIR}/*")
foreach(report IN LISTS reports)
    file(READ "${report}" text)
    message("---- ${report}\n${text}")
endforeach()
if(reports)
    list(LENGTH reports count)
    message(FATAL_ERROR "${count} sanitizer report(s), printed above")
endif()
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the command failed: ${result}")
endif()
