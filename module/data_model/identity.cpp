/*
 * Defines the small value records as Python classes whose properties map straight to native
 * members; the strings become the properties' help text and state the units.
 */
#include "data_model/identity.hpp"

#include "exposure.hpp"
#include "tolv_interface/identity.hpp"

namespace tolv_binding {

using namespace tolv_interface;

// The stamp is in nanoseconds, so 1.5 seconds is 1500000000.
void register_header(py::module_& m) {
    record_class<Header>(m, "Header")
        .def_readwrite("id", &Header::id, "唯一标识符")
        .def_readwrite("name", &Header::name, "设备名称")
        .def_readwrite("stamp", &Header::stamp, "纳秒时间戳")
        .def_readwrite("map_id", &Header::map_id, "当前地图ID")
        .def_readwrite("error_code", &Header::error_code, "错误码");
}

// The yaw is in radians: a quarter turn is about 1.5708, not 90.
void register_pose2d(py::module_& m) {
    record_class<Pose2d>(m, "Pose2d")
        .def_readwrite("x", &Pose2d::x, "x坐标 (m)")
        .def_readwrite("y", &Pose2d::y, "y坐标 (m)")
        .def_readwrite("yaw", &Pose2d::yaw, "角度 (rad)");
}

// Single precision: a value assigned from Python is rounded to float.
void register_point2d(py::module_& m) {
    // Assigning 0.1 reads back as about 0.1000000015, so compare with a tolerance.
    record_class<Point2d>(m, "Point2d")
        .def_readwrite("x", &Point2d::x, "x坐标 (m)")
        .def_readwrite("y", &Point2d::y, "y坐标 (m)");
}

void register_speed(py::module_& m) {
    record_class<Speed>(m, "Speed")
        .def_readwrite("v", &Speed::v, "线速度 (m/s)")
        .def_readwrite("w", &Speed::w, "角速度 (rad/s)");
}

}  // namespace tolv_binding
