# Locates the CPython 3.6 interpreter and headers the module is built for.
# PYTHON36_ROOT (cache) overrides the search; by default the newest
# versions/3.6.* under pyenv's root is used.
set(PYTHON36_ROOT "" CACHE PATH "Prefix of the CPython 3.6 installation to build against")

if(NOT PYTHON36_ROOT)
    set(_pyenv_roots "$ENV{PYENV_ROOT}")
    execute_process(COMMAND pyenv root OUTPUT_VARIABLE _pyenv_cmd_root
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _pyenv_rc)
    if(_pyenv_rc EQUAL 0)
        list(APPEND _pyenv_roots "${_pyenv_cmd_root}")
    endif()
    list(APPEND _pyenv_roots "$ENV{HOME}/.pyenv" "/root/.pyenv")
    foreach(_root IN LISTS _pyenv_roots)
        if(_root)
            file(GLOB _candidates LIST_DIRECTORIES true "${_root}/versions/3.6.*")
            if(_candidates)
                list(SORT _candidates COMPARE NATURAL ORDER DESCENDING)
                list(GET _candidates 0 _found)
                set(PYTHON36_ROOT "${_found}" CACHE PATH "" FORCE)
                break()
            endif()
        endif()
    endforeach()
endif()

set(PYTHON36_EXECUTABLE "${PYTHON36_ROOT}/bin/python3.6")
set(PYTHON36_INCLUDE_DIR "${PYTHON36_ROOT}/include/python3.6m")
if(NOT PYTHON36_ROOT OR NOT EXISTS "${PYTHON36_EXECUTABLE}" OR NOT EXISTS "${PYTHON36_INCLUDE_DIR}/Python.h")
    message(FATAL_ERROR "CPython 3.6 with headers not found (looked under pyenv's versions/3.6.*); set -DPYTHON36_ROOT=<prefix>")
endif()

execute_process(COMMAND "${PYTHON36_EXECUTABLE}" -c "import sysconfig; print(sysconfig.get_config_var('EXT_SUFFIX'))"
                OUTPUT_VARIABLE PYTHON36_EXT_SUFFIX OUTPUT_STRIP_TRAILING_WHITESPACE)
message(STATUS "CPython 3.6: ${PYTHON36_EXECUTABLE} (extension suffix ${PYTHON36_EXT_SUFFIX})")
