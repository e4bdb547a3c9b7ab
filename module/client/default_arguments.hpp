#pragma once
// Default argument values of the operations that the controller expects as
// headers. Each is converted into a Python object once, at import, and shared
// by every operation and every call that omits the argument.
#include <pybind11/pybind11.h>

namespace tolv_binding {

struct DefaultArguments {
    pybind11::object command_header;        // empty strings, stamp 1, error_code -1
    pybind11::object forced_charge_header;  // empty strings, stamp 99999, error_code -1
};

// Needs the Header class registered.
DefaultArguments make_default_arguments();

}  // namespace tolv_binding
