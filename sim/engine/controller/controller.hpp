#pragma once
// The simulated controller: the state a real controller keeps (maps,
// stations, paths, virtual areas, parameters, software, ...) and a vehicle
// that moves in simulated time. It answers the controller operations with the
// same signatures as the client's; status codes are those of
// tolv_interface/codes.hpp. Control priority is per client and lives in the
// server, not here.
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

using namespace tolv_interface;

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
    std::optional<Pose2d> start_pose;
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
    AgvDetails getAgvDetails();
    RunningInfo getRunningInfo();
    Pose2d getAgvCurrentPose();
    std::vector<Point2d> getLaserPointCloud();
    AsyncInterfaceResultStatus getAsyncInterfaceResultStatus();
    std::string getAgvLogMessage();

    // System control
    int setSystemClock(const std::string& stamp);
    int restartAgv();
    int setAgvName(const std::string& agv_name);

    // Script control
    int scriptPaused();
    int scriptResume();
    int scriptStop();
    ScriptRuntimeState getScriptStatus();
    int setScriptStatus(ScriptRuntimeState status);

    // Errors and prompt
    std::string errorCodeDecoder(const int& error_code);
    std::vector<Header> getCurrentErrorCodes();
    int soundLightPrompt();

    // Controller parameters file
    std::string getAgvControllerParametersFile();
    int setAgvControllerParametersFile(const std::string& agv_parameters);
    int refreshAgvControllerParametersFile();
    int resetAgvControllerParametersFile();

    // Stations
    std::vector<StationMark> getAllStations();
    int addStation(const StationMark& station);
    int addStations(const std::vector<StationMark>& stations);
    int addCPStationUseChargingBoard(const Header& station_header, const double& dis_station_board);
    int deleteStation(const Header& station_header);
    int deleteStations(const std::vector<Header>& station_headers);

    // Paths
    std::vector<PathStation> getAllPaths();
    PathStation getCurrentPath();
    int generatePath(const PathStation& path_station);
    int generatePaths(const std::vector<PathStation>& paths_station);
    int deletePath(const Header& path_header);
    int deletePaths(const std::vector<Header>& paths_header);

    // Maps
    std::vector<Header> getMapList();
    Header getCurrentMapHeader();
    MapInfo getGridMapFromAgv(const Header& map_header);
    MapInfo getBase64PngMapFromAgv(const Header& map_header);
    int sendGridMapToAgv(const MapInfo& map);
    int sendBase64PngMapToAgv(const MapInfo& map);
    int saveMap(const Header& map_header);
    int switchMap(const Header& map_header);
    int deleteMap(const Header& map_header);

    // Virtual areas
    std::vector<MapVirtualArea> getAllMapVirtualArea();
    int addMapVirtualArea(const MapVirtualArea& map_virtual_area);
    int addMapVirtualAreas(const std::vector<MapVirtualArea>& map_virtual_areas);
    int deleteMapVirtualArea(const Header& virtual_area_header);
    int deleteMapVirtualAreas(const std::vector<Header>& virtual_areas_header);

    // A map with all of its stations, paths and areas
    MapAllInfo getGridMapAllInfo(const Header& map_header);
    MapAllInfo getPngMapAllInfo(const Header& map_header);
    int setGridMapAllInfo(const MapAllInfo& map_all_info, const Header& command_header);
    int setPngMapAllInfo(const MapAllInfo& map_all_info, const Header& command_header);
    int deleteMapAllInfo(const Header& map_header);

    // Running mode, speed and navigation
    int changeRunningMode(const RunningMode& running_mode, const Header& command_header);
    int setControlSpeed(const Speed& speed);
    int setNavGoal(const NavGoalType& target);
    NavInfo getNavInfo();
    int pauseAgvSpeed();
    int resumeAgvSpeed();
    int cancelNavigation();
    int relocation(const Pose2d& init_pose, const Header& command_header);

    // Charging
    int checkPowerAndAutoCharge(const Header& cheader_power_header,
                                        const std::string& nav_board_charge_station_id);
    int setLeaveBoardTargetStation(const Header& leave_board_target_station_header);
    Header getLeaveBoardTargetStation();
    int forcedAgvToChargingBoard(const Header& forced_charge_header,
                                         const std::string& nav_board_charge_station_id);
    int forcedAgvLeaveChargingBoard(const Header& forced_leave_charge_header,
                                            const std::string& leave_board_target_station_id);
    int sendAutoChargingCommand(const AutoChargingCommand& auto_charging_command);

    // Network
    std::vector<std::string> getWifiList();
    int connectWifi(const std::string& ssid, const std::string& password);
    int enableHotspot(const std::string& password);
    std::vector<IpAddressInfo> getIpAddressList();

    // Software and firmware
    int updateSoftware(const std::string& upgrade_pack_path);
    std::vector<std::string> getSoftwareVersionList();
    int switchSoftwareVersion(const std::string& software_version);
    int uninstallSoftware(const std::string& software_version);
    int updateFirmware(const FirmwareUpdateParam& update_firmware);
    FirmwareUpdateProcessInfo getUpdateFirmwareProcess();

    // Calibration
    int startCollectCalibrationData(const CalibrationType& type, const Header& command_header);
    int cancelCollectCalibrationData(const CalibrationType& type, const Header& command_header);
    int startCalibration(const CalibrationType& type, const Header& command_header);
    CalibrationProcessInfo getCalibrationProcessInfo(const CalibrationType& type);

    // Everything the controller holds; defined in controller_state.hpp for
    // the files that implement the operations.
    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace tolv_sim
