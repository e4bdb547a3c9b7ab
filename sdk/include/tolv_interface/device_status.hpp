/*
 * Plain records in which the controller describes itself: fixed details, live running state,
 * network addresses, and the progress of firmware updates and calibration. They hold data and no
 * behaviour: most are filled by reads of TolvInterface, while FirmwareUpdateParam travels the
 * other way as the argument of updateFirmware. Strings start empty and Header sets its own
 * error_code, but the other numbers, flags and enumerations have no initialisers. Write
 * RunningInfo info{}; to get zeros, because a plain local declaration leaves those fields
 * indeterminate.
 */
#pragma once
// Records that describe the controller itself.
#include <cstdint>
#include <string>

#include "tolv_interface/enums.hpp"
#include "tolv_interface/identity.hpp"

namespace tolv_interface {

// The texts and the numeric versions are independent fields: version is a string, while each
// *_version below it is a 32-bit integer, so the two kinds need different comparisons. Text
// comparison would put "10" before "9"; the integers order as expected.
struct AgvDetails {
    std::string name;
    std::string version;
    std::string MFD;
    std::string SN;
    int32_t communication_version;
    int32_t battery_version;
    int32_t loop_times;
    float surplus_capacity;
    int32_t left_motor_firmware_version;
    int32_t right_motor_firmware_version;
    int32_t master_board_firmware_version;
    int32_t hardware_abstraction_version;
    int32_t error_code_version;
    float max_speed;
    float max_angular;
};

// A snapshot returned by value from getRunningInfo, so it does not change after the call and has
// to be read again for fresh values. header.error_code keeps its default of -1 when no error is
// reported, which is unrelated to the status code kNotConnected that has the same number.
struct RunningInfo {
    Header header;
    RunningMode running_mode;
    Speed current_speed;
    // int8_t is a character type to C++ streams: a score of 65 sent to std::cout prints the letter
    // A. Cast it to int before printing; the same holds for the three int8_t fields further down.
    int8_t location_score;
    double total_dist;
    double current_dist;
    double total_running_time;
    double current_running_time;
    double battery_voltage;
    double battery_current;
    int8_t remaining_voltage;
    int8_t battery_status;
    int8_t safety_edge_status;
    // In a value-initialised record this flag and the five after it are false, which reads exactly
    // like a vehicle with nothing to report. Check that the request succeeded before drawing that
    // conclusion from them.
    bool low_battery;
    bool pause;
    bool emergency_stop;
    bool blocked;
    bool localization_loss;
    bool fault_alarm;
};

// Every field is text, so this record neither parses nor checks an address. The IPv6 part has only
// an address and a gateway, with no counterpart to ipv4_method and ipv4_dns.
struct IpAddressInfo {
    std::string name;
    std::string type;
    std::string device;
    std::string ipv4_ip;
    std::string ipv4_gateway;
    std::string ipv4_method;
    std::string ipv4_dns;
    std::string ipv6_ip;
    std::string ipv6_gateway;
};

// One request carries a separate mode for each of the three boards but a single file path. A
// value-initialised record holds NONE (0) for each board, which is a different value from
// NOT_UPDATE (3), so set all three modes explicitly.
struct FirmwareUpdateParam {
    FirmwareUpdateMode left_motor;
    FirmwareUpdateMode right_motor;
    FirmwareUpdateMode master_board;
    // Only the path is part of the record, not the contents of the file.
    std::string firmware_file_path;
};

// Unlike CalibrationProcessInfo this has no FeedbackStatus and no Header, so the end of an update
// cannot be read from an enumeration here. The event kFirmwareUpdateDone reports it, for success
// and failure alike.
struct FirmwareUpdateProcessInfo {
    std::string update_info;
    double update_progress;
};

// type says which calibration the progress belongs to, and status uses the same FeedbackStatus as
// navigation and the asynchronous commands.
struct CalibrationProcessInfo {
    Header header;
    CalibrationType type;
    FeedbackStatus status;
    // Unsigned, so a difference between two readings wraps when the later one is smaller: 3 - 5
    // gives 4294967294. Compare the readings before subtracting them.
    uint32_t collected_data_count;
};

}  // namespace tolv_interface
