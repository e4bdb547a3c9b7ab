#pragma once
// Identity and kinematics records shared by every other record.
#include <cstdint>
#include <string>

namespace tolv_interface {

struct Header {
    std::string id;          // unique identifier of the object or command
    std::string name;        // device name
    int64_t stamp;           // time stamp, nanoseconds
    std::string map_id;      // identifier of the current map
    int32_t error_code = -1; // -1: no error reported
};

struct Pose2d {
    double x;    // m
    double y;    // m
    double yaw;  // rad
};

struct Point2d {
    float x;  // m
    float y;  // m
};

struct Speed {
    double v;  // m/s
    double w;  // rad/s
};

}  // namespace tolv_interface
