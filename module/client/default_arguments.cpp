/*
 * Builds the two shared default headers by setting only the stamp, 1 or 99999, on a fresh Header
 * before converting it to Python.
 */
#include "client/default_arguments.hpp"

#include <cstdint>

#include "tolv_interface/identity.hpp"

namespace tolv_binding {

namespace {

pybind11::object header_with_stamp(int64_t stamp) {
    tolv_interface::Header header{};
    header.stamp = stamp;
    return pybind11::cast(std::move(header));
}

}  // namespace

DefaultArguments make_default_arguments() {
    return DefaultArguments{header_with_stamp(1), header_with_stamp(99999)};
}

}  // namespace tolv_binding
