#pragma once
// The simulated controller: the state a real controller keeps (maps,
// stations, paths, virtual areas, parameters, software, ...) and a vehicle
// that moves in simulated time. It answers the controller operations with
// exactly the client's signatures (checked in the server's build); status
// codes are those of tolv_interface/codes.hpp. Control priority is per
// client and lives in the server, not here.
//
// Not thread-safe: the server serialises every call (operations and step())
// under one lock.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controller/controller_clock.hpp"
#include "services/network.hpp"
#include "tolv_interface/tolv_interface.hpp"

namespace tolv_sim {

struct ControllerOptions {
    std::string data_dir;  // where maps, stations, paths, areas and parameters persist; empty: memory only
    // The controller's clock at simulated time 0, ns since the Unix epoch
    // (the server may pass the wall clock; tests keep the default).
    int64_t clock_start_ns = kDefaultClockStartNs;
    // The Wi-Fi networks around the vehicle, with the passwords they accept.
    // Empty: the simulator's default networks (docs/simulator.md).
    std::vector<WifiNetwork> wifi_networks;
    // Where the vehicle stands at start; default: the first station of type
    // "charging" of the current map, else the map's origin.
    std::optional<tolv_interface::Pose2d> start_pose;
};

// Where the controller reports what happens: event codes of codes.hpp and log
// lines (level, source file, source line, text).
struct ControllerSinks {
    std::function<void(int event)> event;
    std::function<void(int level, const std::string& file, int line, const std::string& text)> log;
};

class Controller {
public:
    Controller(ControllerOptions options, ControllerSinks sinks);
    ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // Advances simulated time by dt seconds (any dt >= 0: it is cut into
    // steps of at most kMaxStepSeconds).
    void step(double dt);
    static constexpr double kMaxStepSeconds = 0.02;

    // Identity and state
    tolv_interface::AgvDetails getAgvDetails();
    tolv_interface::RunningInfo getRunningInfo();
    tolv_interface::Pose2d getAgvCurrentPose();
    std::vector<tolv_interface::Point2d> getLaserPointCloud();
    tolv_interface::AsyncInterfaceResultStatus getAsyncInterfaceResultStatus();
    std::string getAgvLogMessage();

    // System control
    int setSystemClock(const std::string& stamp);
    int restartAgv();
    int setAgvName(const std::string& agv_name);

    // Script control
    int scriptPaused();
    int scriptResume();
    int scriptStop();
    tolv_interface::ScriptRuntimeState getScriptStatus();
    int setScriptStatus(tolv_interface::ScriptRuntimeState status);

    // Errors and prompt
    std::string errorCodeDecoder(const int& error_code);
    std::vector<tolv_interface::Header> getCurrentErrorCodes();
    int soundLightPrompt();

    // Controller parameters file
    std::string getAgvControllerParametersFile();
    int setAgvControllerParametersFile(const std::string& agv_parameters);
    int refreshAgvControllerParametersFile();
    int resetAgvControllerParametersFile();

    // Stations
    std::vector<tolv_interface::StationMark> getAllStations();
    int addStation(const tolv_interface::StationMark& station);
    int addStations(const std::vector<tolv_interface::StationMark>& stations);
    int addCPStationUseChargingBoard(const tolv_interface::Header& station_header, const double& dis_station_board);
    int deleteStation(const tolv_interface::Header& station_header);
    int deleteStations(const std::vector<tolv_interface::Header>& station_headers);

    // Paths
    std::vector<tolv_interface::PathStation> getAllPaths();
    tolv_interface::PathStation getCurrentPath();
    int generatePath(const tolv_interface::PathStation& path_station);
    int generatePaths(const std::vector<tolv_interface::PathStation>& paths_station);
    int deletePath(const tolv_interface::Header& path_header);
    int deletePaths(const std::vector<tolv_interface::Header>& paths_header);

    // Maps
    std::vector<tolv_interface::Header> getMapList();
    tolv_interface::Header getCurrentMapHeader();
    tolv_interface::MapInfo getGridMapFromAgv(const tolv_interface::Header& map_header);
    tolv_interface::MapInfo getBase64PngMapFromAgv(const tolv_interface::Header& map_header);
    int sendGridMapToAgv(const tolv_interface::MapInfo& map);
    int sendBase64PngMapToAgv(const tolv_interface::MapInfo& map);
    int saveMap(const tolv_interface::Header& map_header);
    int switchMap(const tolv_interface::Header& map_header);
    int deleteMap(const tolv_interface::Header& map_header);

    // Virtual areas
    std::vector<tolv_interface::MapVirtualArea> getAllMapVirtualArea();
    int addMapVirtualArea(const tolv_interface::MapVirtualArea& map_virtual_area);
    int addMapVirtualAreas(const std::vector<tolv_interface::MapVirtualArea>& map_virtual_areas);
    int deleteMapVirtualArea(const tolv_interface::Header& virtual_area_header);
    int deleteMapVirtualAreas(const std::vector<tolv_interface::Header>& virtual_areas_header);

    // A map with all of its stations, paths and areas
    tolv_interface::MapAllInfo getGridMapAllInfo(const tolv_interface::Header& map_header);
    tolv_interface::MapAllInfo getPngMapAllInfo(const tolv_interface::Header& map_header);
    int setGridMapAllInfo(const tolv_interface::MapAllInfo& map_all_info, const tolv_interface::Header& command_header);
    int setPngMapAllInfo(const tolv_interface::MapAllInfo& map_all_info, const tolv_interface::Header& command_header);
    int deleteMapAllInfo(const tolv_interface::Header& map_header);

    // Running mode, speed and navigation
    int changeRunningMode(const tolv_interface::RunningMode& running_mode, const tolv_interface::Header& command_header);
    int setControlSpeed(const tolv_interface::Speed& speed);
    int setNavGoal(const tolv_interface::NavGoalType& target);
    tolv_interface::NavInfo getNavInfo();
    int pauseAgvSpeed();
    int resumeAgvSpeed();
    int cancelNavigation();
    int relocation(const tolv_interface::Pose2d& init_pose, const tolv_interface::Header& command_header);

    // Charging
    int checkPowerAndAutoCharge(const tolv_interface::Header& cheader_power_header,
                                        const std::string& nav_board_charge_station_id);
    int setLeaveBoardTargetStation(const tolv_interface::Header& leave_board_target_station_header);
    tolv_interface::Header getLeaveBoardTargetStation();
    int forcedAgvToChargingBoard(const tolv_interface::Header& forced_charge_header,
                                         const std::string& nav_board_charge_station_id);
    int forcedAgvLeaveChargingBoard(const tolv_interface::Header& forced_leave_charge_header,
                                            const std::string& leave_board_target_station_id);
    int sendAutoChargingCommand(const tolv_interface::AutoChargingCommand& auto_charging_command);

    // Network
    std::vector<std::string> getWifiList();
    int connectWifi(const std::string& ssid, const std::string& password);
    int enableHotspot(const std::string& password);
    std::vector<tolv_interface::IpAddressInfo> getIpAddressList();

    // Software and firmware
    int updateSoftware(const std::string& upgrade_pack_path);
    std::vector<std::string> getSoftwareVersionList();
    int switchSoftwareVersion(const std::string& software_version);
    int uninstallSoftware(const std::string& software_version);
    int updateFirmware(const tolv_interface::FirmwareUpdateParam& update_firmware);
    tolv_interface::FirmwareUpdateProcessInfo getUpdateFirmwareProcess();

    // Calibration
    int startCollectCalibrationData(const tolv_interface::CalibrationType& type, const tolv_interface::Header& command_header);
    int cancelCollectCalibrationData(const tolv_interface::CalibrationType& type, const tolv_interface::Header& command_header);
    int startCalibration(const tolv_interface::CalibrationType& type, const tolv_interface::Header& command_header);
    tolv_interface::CalibrationProcessInfo getCalibrationProcessInfo(const tolv_interface::CalibrationType& type);

    // Everything the controller holds; defined in controller_state.hpp for
    // the files that implement the operations.
    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace tolv_sim
