/*
 * Lists the controller's operations as X-macro tables that produce no code until a file expands
 * them with its own X. X sees the five columns of one row at a time and emits whatever that file
 * needs, such as a definition or a map entry. Nothing separates the rows, so X has to supply its
 * own semicolon or comma. The result types are written unqualified and this header includes
 * nothing, so they must be resolvable where the table is expanded. TOLV_OPERATIONS runs the same X
 * over the engine rows first and the server rows after them.
 */
#pragma once
// The controller operations, once: each is one request named after the
// TolvInterface member, with the member's arguments in order. The client
// library's forwarding definitions, the simulator's dispatch map and its
// control-priority check are all generated from these tables, so the two
// sides cannot drift apart.
//
// A row is X(name, result, (parameters), (argument names), access):
//   access kNeedsPriority: a command that changes the controller's state,
//          refused with status::kPriorityHeld while another client holds
//          the priority;
//   access kOpen: any client may call it: the reads, and the sound-and-light
//          prompt, which changes nothing that lasts.
//
// Adding an operation:
//   1. declare it in tolv_interface/tolv_interface.hpp (the public API);
//   2. add its row here, in TOLV_ENGINE_OPERATIONS when the simulator's
//      Controller answers it, in TOLV_SERVER_OPERATIONS when the server
//      itself does;
//   3. implement it on tolv_sim::Controller with the same signature.
// The library stops compiling if the row disagrees with the declaration, and
// the simulator's server if the Controller member does.

namespace tolv_wire {

// The rows name the enumerators bare, so an X that uses the column has to qualify it, as in
// OperationAccess::access. The result type does not tell the access: each kNeedsPriority row
// returns int, but soundLightPrompt, setPriority and releasePriority return int and are kOpen.
// With kOpen on setPriority, a client can call it while another one holds the priority. kOpen is
// also the zero value, so a value-initialised OperationAccess means no restriction. The
// parentheses around parameters and argument names keep their commas inside one macro argument;
// the result column has none, so a type with a comma, such as a two-parameter template, would
// split the row.
enum class OperationAccess { kOpen, kNeedsPriority };

}  // namespace tolv_wire

// Answered by the simulator's engine (tolv_sim::Controller).
#define TOLV_ENGINE_OPERATIONS(X)                                                                                   \
    /* Identity and state */                                                                                         \
    X(getAgvDetails, AgvDetails, (), (), kOpen)                                                                     \
    X(getRunningInfo, RunningInfo, (), (), kOpen)                                                                   \
    X(getAgvCurrentPose, Pose2d, (), (), kOpen)                                                                     \
    X(getLaserPointCloud, std::vector<Point2d>, (), (), kOpen)                                                      \
    X(getAsyncInterfaceResultStatus, AsyncInterfaceResultStatus, (), (), kOpen)                                     \
    X(getAgvLogMessage, std::string, (), (), kOpen)                                                                 \
    /* System control */                                                                                             \
    X(setSystemClock, int, (const std::string& stamp), (stamp), kNeedsPriority)                                     \
    X(restartAgv, int, (), (), kNeedsPriority)                                                                      \
    X(setAgvName, int, (const std::string& agv_name), (agv_name), kNeedsPriority)                                   \
    /* Script control */                                                                                             \
    X(scriptPaused, int, (), (), kNeedsPriority)                                                                    \
    X(scriptResume, int, (), (), kNeedsPriority)                                                                    \
    X(scriptStop, int, (), (), kNeedsPriority)                                                                      \
    X(getScriptStatus, ScriptRuntimeState, (), (), kOpen)                                                           \
    X(setScriptStatus, int, (ScriptRuntimeState status), (status), kNeedsPriority)                                  \
    /* Errors and prompt */                                                                                          \
    X(errorCodeDecoder, std::string, (const int& error_code), (error_code), kOpen)                                  \
    X(getCurrentErrorCodes, std::vector<Header>, (), (), kOpen)                                                     \
    X(soundLightPrompt, int, (), (), kOpen)                                                                         \
    /* Controller parameters file */                                                                                 \
    X(getAgvControllerParametersFile, std::string, (), (), kOpen)                                                   \
    X(setAgvControllerParametersFile, int, (const std::string& agv_parameters), (agv_parameters), kNeedsPriority)   \
    X(refreshAgvControllerParametersFile, int, (), (), kNeedsPriority)                                              \
    X(resetAgvControllerParametersFile, int, (), (), kNeedsPriority)                                                \
    /* Stations */                                                                                                   \
    X(getAllStations, std::vector<StationMark>, (), (), kOpen)                                                      \
    X(addStation, int, (const StationMark& station), (station), kNeedsPriority)                                     \
    X(addStations, int, (const std::vector<StationMark>& stations), (stations), kNeedsPriority)                     \
    X(addCPStationUseChargingBoard, int, (const Header& station_header, const double& dis_station_board),           \
      (station_header, dis_station_board), kNeedsPriority)                                                          \
    X(deleteStation, int, (const Header& station_header), (station_header), kNeedsPriority)                         \
    X(deleteStations, int, (const std::vector<Header>& station_headers), (station_headers), kNeedsPriority)         \
    /* Paths */                                                                                                      \
    X(getAllPaths, std::vector<PathStation>, (), (), kOpen)                                                         \
    X(getCurrentPath, PathStation, (), (), kOpen)                                                                   \
    X(generatePath, int, (const PathStation& path_station), (path_station), kNeedsPriority)                         \
    X(generatePaths, int, (const std::vector<PathStation>& paths_station), (paths_station), kNeedsPriority)         \
    X(deletePath, int, (const Header& path_header), (path_header), kNeedsPriority)                                  \
    X(deletePaths, int, (const std::vector<Header>& paths_header), (paths_header), kNeedsPriority)                  \
    /* Maps */                                                                                                       \
    X(getMapList, std::vector<Header>, (), (), kOpen)                                                               \
    X(getCurrentMapHeader, Header, (), (), kOpen)                                                                   \
    X(getGridMapFromAgv, MapInfo, (const Header& map_header), (map_header), kOpen)                                  \
    X(getBase64PngMapFromAgv, MapInfo, (const Header& map_header), (map_header), kOpen)                             \
    X(sendGridMapToAgv, int, (const MapInfo& map), (map), kNeedsPriority)                                           \
    X(sendBase64PngMapToAgv, int, (const MapInfo& map), (map), kNeedsPriority)                                      \
    X(saveMap, int, (const Header& map_header), (map_header), kNeedsPriority)                                       \
    X(switchMap, int, (const Header& map_header), (map_header), kNeedsPriority)                                     \
    X(deleteMap, int, (const Header& map_header), (map_header), kNeedsPriority)                                     \
    /* Virtual areas */                                                                                              \
    X(getAllMapVirtualArea, std::vector<MapVirtualArea>, (), (), kOpen)                                             \
    X(addMapVirtualArea, int, (const MapVirtualArea& map_virtual_area), (map_virtual_area), kNeedsPriority)         \
    X(addMapVirtualAreas, int, (const std::vector<MapVirtualArea>& map_virtual_areas), (map_virtual_areas),         \
      kNeedsPriority)                                                                                               \
    X(deleteMapVirtualArea, int, (const Header& virtual_area_header), (virtual_area_header), kNeedsPriority)        \
    X(deleteMapVirtualAreas, int, (const std::vector<Header>& virtual_areas_header), (virtual_areas_header),        \
      kNeedsPriority)                                                                                               \
    /* A map with all of its stations, paths and virtual areas */                                                    \
    X(getGridMapAllInfo, MapAllInfo, (const Header& map_header), (map_header), kOpen)                               \
    X(getPngMapAllInfo, MapAllInfo, (const Header& map_header), (map_header), kOpen)                                \
    X(setGridMapAllInfo, int, (const MapAllInfo& map_all_info, const Header& command_header),                       \
      (map_all_info, command_header), kNeedsPriority)                                                               \
    X(setPngMapAllInfo, int, (const MapAllInfo& map_all_info, const Header& command_header),                        \
      (map_all_info, command_header), kNeedsPriority)                                                               \
    X(deleteMapAllInfo, int, (const Header& map_header), (map_header), kNeedsPriority)                              \
    /* Running mode, speed and navigation */                                                                         \
    X(changeRunningMode, int, (const RunningMode& running_mode, const Header& command_header),                      \
      (running_mode, command_header), kNeedsPriority)                                                               \
    X(setControlSpeed, int, (const Speed& speed), (speed), kNeedsPriority)                                          \
    X(setNavGoal, int, (const NavGoalType& target), (target), kNeedsPriority)                                       \
    X(getNavInfo, NavInfo, (), (), kOpen)                                                                           \
    X(pauseAgvSpeed, int, (), (), kNeedsPriority)                                                                   \
    X(resumeAgvSpeed, int, (), (), kNeedsPriority)                                                                  \
    X(cancelNavigation, int, (), (), kNeedsPriority)                                                                \
    X(relocation, int, (const Pose2d& init_pose, const Header& command_header), (init_pose, command_header),        \
      kNeedsPriority)                                                                                               \
    /* Charging */                                                                                                   \
    X(checkPowerAndAutoCharge, int, (const Header& cheader_power_header, const std::string& nav_board_charge_station_id), \
      (cheader_power_header, nav_board_charge_station_id), kNeedsPriority)                                          \
    X(setLeaveBoardTargetStation, int, (const Header& leave_board_target_station_header),                           \
      (leave_board_target_station_header), kNeedsPriority)                                                          \
    X(getLeaveBoardTargetStation, Header, (), (), kOpen)                                                            \
    X(forcedAgvToChargingBoard, int, (const Header& forced_charge_header, const std::string& nav_board_charge_station_id), \
      (forced_charge_header, nav_board_charge_station_id), kNeedsPriority)                                          \
    X(forcedAgvLeaveChargingBoard, int,                                                                             \
      (const Header& forced_leave_charge_header, const std::string& leave_board_target_station_id),                 \
      (forced_leave_charge_header, leave_board_target_station_id), kNeedsPriority)                                  \
    X(sendAutoChargingCommand, int, (const AutoChargingCommand& auto_charging_command), (auto_charging_command),    \
      kNeedsPriority)                                                                                               \
    /* Network */                                                                                                    \
    X(getWifiList, std::vector<std::string>, (), (), kOpen)                                                         \
    X(connectWifi, int, (const std::string& ssid, const std::string& password), (ssid, password), kNeedsPriority)   \
    X(enableHotspot, int, (const std::string& password), (password), kNeedsPriority)                                \
    X(getIpAddressList, std::vector<IpAddressInfo>, (), (), kOpen)                                                  \
    /* Software and firmware */                                                                                      \
    X(updateSoftware, int, (const std::string& upgrade_pack_path), (upgrade_pack_path), kNeedsPriority)             \
    X(getSoftwareVersionList, std::vector<std::string>, (), (), kOpen)                                              \
    X(switchSoftwareVersion, int, (const std::string& software_version), (software_version), kNeedsPriority)        \
    X(uninstallSoftware, int, (const std::string& software_version), (software_version), kNeedsPriority)            \
    X(updateFirmware, int, (const FirmwareUpdateParam& update_firmware), (update_firmware), kNeedsPriority)         \
    X(getUpdateFirmwareProcess, FirmwareUpdateProcessInfo, (), (), kOpen)                                           \
    /* Calibration */                                                                                                \
    X(startCollectCalibrationData, int, (const CalibrationType& type, const Header& command_header),                \
      (type, command_header), kNeedsPriority)                                                                       \
    X(cancelCollectCalibrationData, int, (const CalibrationType& type, const Header& command_header),               \
      (type, command_header), kNeedsPriority)                                                                       \
    X(startCalibration, int, (const CalibrationType& type, const Header& command_header), (type, command_header),   \
      kNeedsPriority)                                                                                               \
    X(getCalibrationProcessInfo, CalibrationProcessInfo, (const CalibrationType& type), (type), kOpen)

// Answered by the simulator's server, which keeps the control priority per
// client.
#define TOLV_SERVER_OPERATIONS(X)                                                                                   \
    X(setPriority, int, (const std::string& name, const std::string& ip), (name, ip), kOpen)                        \
    X(releasePriority, int, (), (), kOpen)

// Every operation of TolvInterface.
#define TOLV_OPERATIONS(X) TOLV_ENGINE_OPERATIONS(X) TOLV_SERVER_OPERATIONS(X)
