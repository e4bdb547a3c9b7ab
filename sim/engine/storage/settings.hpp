#pragma once
// The tunable values of the simulated vehicle. Their defaults are the factory
// parameters file (parameters.cpp), which can change them at run time.
namespace tolv_sim {

struct VehicleSettings {
    double max_speed = 1.2;          // m/s, also AgvDetails.max_speed
    double max_angular = 1.5;        // rad/s, also AgvDetails.max_angular
    double linear_acceleration = 0.8;   // m/s^2
    double angular_acceleration = 2.0;  // rad/s^2
    double radius = 0.3;             // m: the footprint is a disc
    double planning_margin = 0.1;    // m: free-space routes keep radius + margin from walls
    double watchdog_timeout = 0.5;   // s without setControlSpeed before the vehicle stops
    double blocked_timeout = 5.0;    // s blocked before a navigation fails
};

struct BatterySettings {
    double idle_drain = 0.01;      // % per second, always
    double motion_drain = 0.05;    // % per metre driven
    double charge_rate = 0.5;      // % per second on the charging board
    double low_threshold = 20.0;   // % at or below which low_battery is set
    double high_threshold = 90.0;  // % at or above which HIGH_POWER_LEAVE_BOARD leaves
};

struct Settings {
    VehicleSettings vehicle;
    BatterySettings battery;
};

}  // namespace tolv_sim
