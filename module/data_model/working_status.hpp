#pragma once
// The progress records of the controller's asynchronous commands and the
// record that gathers them. The twelve working-status records share one
// layout (header, status), so one template registers each of them.
#include <pybind11/pybind11.h>

#include "exposure.hpp"

namespace tolv_binding {

template <typename WorkingStatus>
void def_working_status_fields(py::class_<WorkingStatus>& cls) {
    cls.def_readwrite("header", &WorkingStatus::header).def_readwrite("status", &WorkingStatus::status);
}

template <typename WorkingStatus>
void register_working_status(py::module_& m, const char* name) {
    auto cls = record_class<WorkingStatus>(m, name);
    def_working_status_fields(cls);
}

// Records that reach Python only as fields of AsyncInterfaceResultStatus;
// calling the class raises "No constructor defined!".
template <typename WorkingStatus>
void register_working_status_without_constructor(py::module_& m, const char* name) {
    py::class_<WorkingStatus> cls(m, name);
    def_working_status_fields(cls);
}

void register_async_interface_result_status(py::module_& m);

}  // namespace tolv_binding
