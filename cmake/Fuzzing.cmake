# libFuzzer targets (fuzz/): built with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in a tree of their own (scripts/build-fuzz.sh,
# -DTOLV_FUZZ=ON), run from this tree for a bounded time each, starting from
# the seed corpus kept in fuzz/corpus/<target>/.
set(TOLV_FUZZ_TARGETS
    frame_reader_fuzz       # the wire: framing, envelopes and every result type
    request_params_fuzz     # the simulator's dispatch: every method's parameters
    data_dir_fuzz           # the controller's data folder, loaded at start
    test_control_json_fuzz  # the test-control port's JSON values and scripts
    order_message_fuzz      # tolv-vda5050's orders and instant actions
)

option(TOLV_FUZZ "Build the libFuzzer targets of fuzz/ (needs clang)" OFF)
if(TOLV_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "TOLV_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
    endif()
    if(TOLV_SANITIZE_THREAD OR TOLV_SANITIZE_ADDRESS)
        message(FATAL_ERROR "TOLV_FUZZ brings its own sanitizers: build it in a tree of its own")
    endif()
    # Everything is instrumented for coverage; only the targets link the
    # fuzzer's main() (fuzz/CMakeLists.txt).
    add_compile_options(-fsanitize=fuzzer-no-link ${TOLV_ADDRESS_SANITIZER_FLAGS})
    add_link_options(-fsanitize=address,undefined)
endif()

set(TOLV_FUZZ_BUILD_DIR "" CACHE PATH "Build tree of the fuzz targets; empty: not run")
set(TOLV_FUZZ_SECONDS 20 CACHE STRING "How long each fuzz target runs in the test command")
# Largest memory a target may use, and the longest one input may take, before
# libFuzzer reports it as a finding.
set(TOLV_FUZZ_RSS_LIMIT_MB 2048)
set(TOLV_FUZZ_INPUT_TIMEOUT_SECONDS 10)

# Registers fuzz.<target> for each target: libFuzzer reads the seeds and the
# inputs earlier runs found, and puts new ones into the build tree only
# (build/fuzz/<target>/corpus) and a crashing input into
# build/fuzz/<target>/crash-*. Any finding fails the test.
function(tolv_add_fuzz_runs)
    if(NOT TOLV_FUZZ_BUILD_DIR OR TOLV_FUZZ)
        return()
    endif()
    foreach(target IN LISTS TOLV_FUZZ_TARGETS)
        set(work_dir "${CMAKE_BINARY_DIR}/fuzz/${target}")
        file(MAKE_DIRECTORY "${work_dir}/corpus")
        add_test(NAME fuzz.${target}
                 COMMAND "${TOLV_FUZZ_BUILD_DIR}/fuzz/${target}"
                         -max_total_time=${TOLV_FUZZ_SECONDS}
                         -rss_limit_mb=${TOLV_FUZZ_RSS_LIMIT_MB}
                         -timeout=${TOLV_FUZZ_INPUT_TIMEOUT_SECONDS}
                         -print_final_stats=1
                         "-artifact_prefix=${work_dir}/"
                         "${work_dir}/corpus" "${PROJECT_SOURCE_DIR}/fuzz/corpus/${target}")
        math(EXPR timeout "${TOLV_FUZZ_SECONDS} + 120")
        set_tests_properties(fuzz.${target} PROPERTIES
            ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1"
            LABELS fuzz
            TIMEOUT ${timeout})
    endforeach()
endfunction()
