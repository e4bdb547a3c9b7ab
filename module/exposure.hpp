#pragma once
// How every record of the controller interface appears in Python: a class
// with pybind11's default holder, a no-argument constructor where Python may
// build the record, and one read-write property per field.
//
// Scalar, string, record and enumeration fields use def_readwrite directly
// (record and enumeration reads are views that keep their owner alive);
// fields that hold a vector of records use def_record_list.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <vector>

namespace tolv_binding {

namespace py = pybind11;

// A record class that Python can build: `Record()` value-initialises it,
// which also applies the defaults written in the record's declaration.
template <typename Record>
py::class_<Record> record_class(py::module_& scope, const char* name) {
    py::class_<Record> cls(scope, name);
    cls.def(py::init<>());
    return cls;
}

// A field holding a vector of records. The getter returns the vector by value,
// so every element read is an independent object: a getter by reference would
// hand out objects that point into the vector's storage, which the next
// assignment to the field frees or reuses. The setter replaces the vector.
template <typename Record, typename Element>
void def_record_list(py::class_<Record>& cls, const char* name, std::vector<Element> Record::*field) {
    py::cpp_function getter([field](const Record& record) { return record.*field; }, py::is_method(cls));
    py::cpp_function setter(
        [field](Record& record, const std::vector<Element>& elements) { record.*field = elements; },
        py::is_method(cls));
    cls.def_property(name, getter, setter);
}

}  // namespace tolv_binding
