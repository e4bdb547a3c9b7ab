#pragma once
// Header, Pose2d, Point2d and Speed: the small records every other record and
// most operations build on.
#include <pybind11/pybind11.h>

namespace tolv_binding {

void register_header(pybind11::module_& m);
void register_pose2d(pybind11::module_& m);
void register_point2d(pybind11::module_& m);
void register_speed(pybind11::module_& m);

}  // namespace tolv_binding
