/*
 * Lists that take a macro as their argument and apply it to one row per operation, so a caller
 * defines a five-parameter macro and passes its name. Parentheses around the parameters and
 * argument names keep their commas together: both parameters of relocation arrive as one macro
 * argument. A result type with a bare comma, such as a std::map, would be split and needs an
 * alias. Nothing is included here, so the types in the rows must be declared before a list is
 * expanded. Inside the lists use block comments and keep the trailing backslashes; a line comment
 * would swallow the rows after it.
 */
#pragma once
// The controller operations, once: each is one request named after the
// TolvInterface member, with the member's arguments in order. The client
// library's forwarding definitions, the simulator Controller's declarations,
// its dispatch map and its control-priority check are all generated from
// these tables, so the two sides cannot drift apart. Types are spelt in full
// (tolv_interface::) because the rows expand in both namespaces.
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
//   3. define it on tolv_sim::Controller (in the controller_*.cpp of its
//      area), which declares it from the row.
// The library stops compiling if the row disagrees with the declaration, and
// the simulator if a definition disagrees with the row.

namespace tolv_wire {

// Rows give the bare enumerator, so an expanding macro has to add the scope, as in
// tolv_wire::OperationAccess::access. For example, writing result name params; turns the saveMap
// row into int saveMap(const tolv_interface::Header& map_header); because the row's own
// parentheses become those of the function. The last column is kNeedsPriority for that row and
// kOpen for getMapList. setPriority and releasePriority are kOpen although they are commands:
// gating setPriority on the priority would refuse it whenever another client holds it, before the
// server could decide.
enum class OperationAccess { kOpen, kNeedsPriority };

}  // namespace tolv_wire

// Answered by the simulator's engine (tolv_sim::Controller).
#define TOLV_ENGINE_OPERATIONS(X)                                                                                                                 \
    /* Identity and state */                                                                                                                      \
    X(getAgvDetails, tolv_interface::AgvDetails, (), (), kOpen)                                                                                   \
    X(getRunningInfo, tolv_interface::RunningInfo, (), (), kOpen)                                                                                 \
    X(getAgvCurrentPose, tolv_interface::Pose2d, (), (), kOpen)                                                                                   \
    X(getLaserPointCloud, std::vector<tolv_interface::Point2d>, (), (), kOpen)                                                                    \
    X(getAsyncInterfaceResultStatus, tolv_interface::AsyncInterfaceResultStatus, (), (), kOpen)                                                   \
    X(getAgvLogMessage, std::string, (), (), kOpen)                                                                                               \
    /* System control */                                                                                                                          \
    X(setSystemClock, int, (const std::string& stamp), (stamp), kNeedsPriority)                                                                   \
    X(restartAgv, int, (), (), kNeedsPriority)                                                                                                    \
    X(setAgvName, int, (const std::string& agv_name), (agv_name), kNeedsPriority)                                                                 \
    /* Script control */                                                                                                                          \
    X(scriptPaused, int, (), (), kNeedsPriority)                                                                                                  \
    X(scriptResume, int, (), (), kNeedsPriority)                                                                                                  \
    X(scriptStop, int, (), (), kNeedsPriority)                                                                                                    \
    X(getScriptStatus, tolv_interface::ScriptRuntimeState, (), (), kOpen)                                                                         \
    X(setScriptStatus, int, (tolv_interface::ScriptRuntimeState status), (status), kNeedsPriority)                                                \
    /* Errors and prompt */                                                                                                                       \
    X(errorCodeDecoder, std::string, (const int& error_code), (error_code), kOpen)                                                                \
    X(getCurrentErrorCodes, std::vector<tolv_interface::Header>, (), (), kOpen)                                                                   \
    X(soundLightPrompt, int, (), (), kOpen)                                                                                                       \
    /* Controller parameters file */                                                                                                              \
    X(getAgvControllerParametersFile, std::string, (), (), kOpen)                                                                                 \
    X(setAgvControllerParametersFile, int, (const std::string& agv_parameters), (agv_parameters), kNeedsPriority)                                 \
    X(refreshAgvControllerParametersFile, int, (), (), kNeedsPriority)                                                                            \
    X(resetAgvControllerParametersFile, int, (), (), kNeedsPriority)                                                                              \
    /* Stations */                                                                                                                                \
    X(getAllStations, std::vector<tolv_interface::StationMark>, (), (), kOpen)                                                                    \
    X(addStation, int, (const tolv_interface::StationMark& station), (station), kNeedsPriority)                                                   \
    X(addStations, int, (const std::vector<tolv_interface::StationMark>& stations), (stations), kNeedsPriority)                                   \
    X(addCPStationUseChargingBoard, int, (const tolv_interface::Header& station_header, const double& dis_station_board),                         \
      (station_header, dis_station_board), kNeedsPriority)                                                                                        \
    X(deleteStation, int, (const tolv_interface::Header& station_header), (station_header), kNeedsPriority)                                       \
    X(deleteStations, int, (const std::vector<tolv_interface::Header>& station_headers), (station_headers), kNeedsPriority)                       \
    /* Paths */                                                                                                                                   \
    X(getAllPaths, std::vector<tolv_interface::PathStation>, (), (), kOpen)                                                                       \
    X(getCurrentPath, tolv_interface::PathStation, (), (), kOpen)                                                                                 \
    X(generatePath, int, (const tolv_interface::PathStation& path_station), (path_station), kNeedsPriority)                                       \
    X(generatePaths, int, (const std::vector<tolv_interface::PathStation>& paths_station), (paths_station), kNeedsPriority)                       \
    X(deletePath, int, (const tolv_interface::Header& path_header), (path_header), kNeedsPriority)                                                \
    X(deletePaths, int, (const std::vector<tolv_interface::Header>& paths_header), (paths_header), kNeedsPriority)                                \
    /* Maps */                                                                                                                                    \
    X(getMapList, std::vector<tolv_interface::Header>, (), (), kOpen)                                                                             \
    X(getCurrentMapHeader, tolv_interface::Header, (), (), kOpen)                                                                                 \
    X(getGridMapFromAgv, tolv_interface::MapInfo, (const tolv_interface::Header& map_header), (map_header), kOpen)                                \
    X(getBase64PngMapFromAgv, tolv_interface::MapInfo, (const tolv_interface::Header& map_header), (map_header), kOpen)                           \
    X(sendGridMapToAgv, int, (const tolv_interface::MapInfo& map), (map), kNeedsPriority)                                                         \
    X(sendBase64PngMapToAgv, int, (const tolv_interface::MapInfo& map), (map), kNeedsPriority)                                                    \
    X(saveMap, int, (const tolv_interface::Header& map_header), (map_header), kNeedsPriority)                                                     \
    X(switchMap, int, (const tolv_interface::Header& map_header), (map_header), kNeedsPriority)                                                   \
    X(deleteMap, int, (const tolv_interface::Header& map_header), (map_header), kNeedsPriority)                                                   \
    /* Virtual areas */                                                                                                                           \
    X(getAllMapVirtualArea, std::vector<tolv_interface::MapVirtualArea>, (), (), kOpen)                                                           \
    X(addMapVirtualArea, int, (const tolv_interface::MapVirtualArea& map_virtual_area), (map_virtual_area), kNeedsPriority)                       \
    X(addMapVirtualAreas, int, (const std::vector<tolv_interface::MapVirtualArea>& map_virtual_areas), (map_virtual_areas),                       \
      kNeedsPriority)                                                                                                                             \
    X(deleteMapVirtualArea, int, (const tolv_interface::Header& virtual_area_header), (virtual_area_header), kNeedsPriority)                      \
    X(deleteMapVirtualAreas, int, (const std::vector<tolv_interface::Header>& virtual_areas_header), (virtual_areas_header),                      \
      kNeedsPriority)                                                                                                                             \
    /* A map with all of its stations, paths and virtual areas */                                                                                 \
    X(getGridMapAllInfo, tolv_interface::MapAllInfo, (const tolv_interface::Header& map_header), (map_header), kOpen)                             \
    X(getPngMapAllInfo, tolv_interface::MapAllInfo, (const tolv_interface::Header& map_header), (map_header), kOpen)                              \
    X(setGridMapAllInfo, int, (const tolv_interface::MapAllInfo& map_all_info, const tolv_interface::Header& command_header),                     \
      (map_all_info, command_header), kNeedsPriority)                                                                                             \
    X(setPngMapAllInfo, int, (const tolv_interface::MapAllInfo& map_all_info, const tolv_interface::Header& command_header),                      \
      (map_all_info, command_header), kNeedsPriority)                                                                                             \
    X(deleteMapAllInfo, int, (const tolv_interface::Header& map_header), (map_header), kNeedsPriority)                                            \
    /* Running mode, speed and navigation */                                                                                                      \
    X(changeRunningMode, int, (const tolv_interface::RunningMode& running_mode, const tolv_interface::Header& command_header),                    \
      (running_mode, command_header), kNeedsPriority)                                                                                             \
    X(setControlSpeed, int, (const tolv_interface::Speed& speed), (speed), kNeedsPriority)                                                        \
    X(setNavGoal, int, (const tolv_interface::NavGoalType& target), (target), kNeedsPriority)                                                     \
    X(getNavInfo, tolv_interface::NavInfo, (), (), kOpen)                                                                                         \
    X(pauseAgvSpeed, int, (), (), kNeedsPriority)                                                                                                 \
    X(resumeAgvSpeed, int, (), (), kNeedsPriority)                                                                                                \
    X(cancelNavigation, int, (), (), kNeedsPriority)                                                                                              \
    X(relocation, int, (const tolv_interface::Pose2d& init_pose, const tolv_interface::Header& command_header), (init_pose, command_header),      \
      kNeedsPriority)                                                                                                                             \
    /* Charging */                                                                                                                                \
    X(checkPowerAndAutoCharge, int, (const tolv_interface::Header& cheader_power_header, const std::string& nav_board_charge_station_id),         \
      (cheader_power_header, nav_board_charge_station_id), kNeedsPriority)                                                                        \
    X(setLeaveBoardTargetStation, int, (const tolv_interface::Header& leave_board_target_station_header),                                         \
      (leave_board_target_station_header), kNeedsPriority)                                                                                        \
    X(getLeaveBoardTargetStation, tolv_interface::Header, (), (), kOpen)                                                                          \
    X(forcedAgvToChargingBoard, int, (const tolv_interface::Header& forced_charge_header, const std::string& nav_board_charge_station_id),        \
      (forced_charge_header, nav_board_charge_station_id), kNeedsPriority)                                                                        \
    X(forcedAgvLeaveChargingBoard, int,                                                                                                           \
      (const tolv_interface::Header& forced_leave_charge_header, const std::string& leave_board_target_station_id),                               \
      (forced_leave_charge_header, leave_board_target_station_id), kNeedsPriority)                                                                \
    X(sendAutoChargingCommand, int, (const tolv_interface::AutoChargingCommand& auto_charging_command), (auto_charging_command),                  \
      kNeedsPriority)                                                                                                                             \
    /* Network */                                                                                                                                 \
    X(getWifiList, std::vector<std::string>, (), (), kOpen)                                                                                       \
    X(connectWifi, int, (const std::string& ssid, const std::string& password), (ssid, password), kNeedsPriority)                                 \
    X(enableHotspot, int, (const std::string& password), (password), kNeedsPriority)                                                              \
    X(getIpAddressList, std::vector<tolv_interface::IpAddressInfo>, (), (), kOpen)                                                                \
    /* Software and firmware */                                                                                                                   \
    X(updateSoftware, int, (const std::string& upgrade_pack_path), (upgrade_pack_path), kNeedsPriority)                                           \
    X(getSoftwareVersionList, std::vector<std::string>, (), (), kOpen)                                                                            \
    X(switchSoftwareVersion, int, (const std::string& software_version), (software_version), kNeedsPriority)                                      \
    X(uninstallSoftware, int, (const std::string& software_version), (software_version), kNeedsPriority)                                          \
    X(updateFirmware, int, (const tolv_interface::FirmwareUpdateParam& update_firmware), (update_firmware), kNeedsPriority)                       \
    X(getUpdateFirmwareProcess, tolv_interface::FirmwareUpdateProcessInfo, (), (), kOpen)                                                         \
    /* Calibration */                                                                                                                             \
    X(startCollectCalibrationData, int, (const tolv_interface::CalibrationType& type, const tolv_interface::Header& command_header),              \
      (type, command_header), kNeedsPriority)                                                                                                     \
    X(cancelCollectCalibrationData, int, (const tolv_interface::CalibrationType& type, const tolv_interface::Header& command_header),             \
      (type, command_header), kNeedsPriority)                                                                                                     \
    X(startCalibration, int, (const tolv_interface::CalibrationType& type, const tolv_interface::Header& command_header), (type, command_header), \
      kNeedsPriority)                                                                                                                             \
    X(getCalibrationProcessInfo, tolv_interface::CalibrationProcessInfo, (const tolv_interface::CalibrationType& type), (type), kOpen)

// Answered by the simulator's server, which keeps the control priority per
// client.
#define TOLV_SERVER_OPERATIONS(X)                                                                                                                 \
    X(setPriority, int, (const std::string& name, const std::string& ip), (name, ip), kOpen)                                                      \
    X(releasePriority, int, (), (), kOpen)

// Every operation of TolvInterface.
#define TOLV_OPERATIONS(X) TOLV_ENGINE_OPERATIONS(X) TOLV_SERVER_OPERATIONS(X)
