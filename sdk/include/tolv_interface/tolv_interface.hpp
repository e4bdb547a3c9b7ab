/*
 * Declares the request interface to the controller as one non-copyable class whose members share a
 * single private connection. A call passes its arguments by const reference or by value and hands
 * back an independent copy of the answer, so no result refers to storage inside the client.
 * RpcClient derives from the class and adds connecting, login and errorCode(); connect and log in
 * before using the operations here. Commands with an int result report acceptance, and for
 * long-running ones the outcome is read later through a status operation or an event. Each
 * signature is matched by a row in the operations tables and has to change together with it.
 */
#pragma once
// The controller operations. Every member sends one request to the
// controller and returns its answer: an int is a status code from
// tolv_interface/codes.hpp, anything else is the value the controller sent
// (default-constructed when the request failed; errorCode() tells why).
#include <memory>
#include <string>
#include <vector>

#include "tolv_interface/device_status.hpp"
#include "tolv_interface/enums.hpp"
#include "tolv_interface/export.hpp"
#include "tolv_interface/identity.hpp"
#include "tolv_interface/maps.hpp"
#include "tolv_interface/navigation.hpp"
#include "tolv_interface/working_status.hpp"

namespace tolv_interface {

class Connection;  // the controller link; defined inside the library

// The members are virtual, so a derived class can replace single operations, for example in a test
// double. With common C++ ABIs, adding, removing or reordering virtual members moves the entries
// of the virtual table, so programs built against this header must be rebuilt together with the
// library after such a change.
class TOLV_SDK_API TolvInterface {
public:
    // Only declared here because destroying connection_ needs the complete Connection type, which
    // callers do not have. Defaulting it in this header would make std::unique_ptr fail to compile
    // in their code. Being virtual, it also lets a client be deleted through a TolvInterface
    // pointer.
    virtual ~TolvInterface();
    // The connection has one owner, so a copy is ruled out. Declaring the copy operations also
    // suppresses the implicit moves, which makes derived clients immovable unless they are held
    // through a pointer.
    TolvInterface(const TolvInterface&) = delete;
    TolvInterface& operator=(const TolvInterface&) = delete;

    // Identity and state
    virtual AgvDetails getAgvDetails();
    // After a failed request the result is only a default record, whose warning flags give no
    // information about the vehicle. Consult errorCode() before acting on them.
    virtual RunningInfo getRunningInfo();
    // A pose of (0, 0, 0) is a valid position as well as the value-initialised one, so the result
    // alone cannot show whether the request succeeded.
    virtual Pose2d getAgvCurrentPose();
    // An empty vector may mean no points or a failed request; errorCode() separates the two. That
    // goes for the other operations returning a vector as well.
    virtual std::vector<Point2d> getLaserPointCloud();
    // One call fetches the state of all twelve kinds of asynchronous command, so a program waiting
    // for several needs a single polling loop.
    virtual AsyncInterfaceResultStatus getAsyncInterfaceResultStatus();
    virtual std::string getAgvLogMessage();

    // System control
    virtual int setSystemClock(const std::string& stamp);
    virtual int restartAgv();
    virtual int setAgvName(const std::string& agv_name);
    // Open to any client in the operations table, as is releasePriority, because a client without
    // the priority has to be able to ask for it. Both arguments are strings, so swapping name and
    // ip compiles.
    virtual int setPriority(const std::string& name, const std::string& ip);
    virtual int releasePriority();

    // Script control
    virtual int scriptPaused();
    virtual int scriptResume();
    virtual int scriptStop();
    // RUNNING is 0 in ScriptRuntimeState, so a failed request can look like a running script.
    // Check errorCode() before trusting that answer.
    virtual ScriptRuntimeState getScriptStatus();
    virtual int setScriptStatus(ScriptRuntimeState status);

    // Errors and prompt
    virtual std::string errorCodeDecoder(const int& error_code);
    // An empty list is not proof that the controller is free of errors, because a failed request
    // gives an empty list too.
    virtual std::vector<Header> getCurrentErrorCodes();
    virtual int soundLightPrompt();

    // Controller parameters file
    virtual std::string getAgvControllerParametersFile();
    // Takes the parameters as text, not the name of a file, and pairs with
    // getAgvControllerParametersFile, which returns text.
    virtual int setAgvControllerParametersFile(const std::string& agv_parameters);
    virtual int refreshAgvControllerParametersFile();
    virtual int resetAgvControllerParametersFile();

    // Stations
    virtual std::vector<StationMark> getAllStations();
    virtual int addStation(const StationMark& station);
    virtual int addStations(const std::vector<StationMark>& stations);
    // Takes a Header and a distance instead of a StationMark, so the caller supplies no pose. The
    // code kNoChargingBoard covers the case where no board is in front of the vehicle.
    virtual int addCPStationUseChargingBoard(const Header& station_header, const double& dis_station_board);
    // Stations, paths, maps and virtual areas are all deleted by Header, so passing the header of
    // the wrong kind of object compiles without a warning.
    virtual int deleteStation(const Header& station_header);
    virtual int deleteStations(const std::vector<Header>& station_headers);

    // Paths
    virtual std::vector<PathStation> getAllPaths();
    // With no answer from the controller this is a default PathStation: shape NONE when
    // value-initialised, and empty station identifiers.
    virtual PathStation getCurrentPath();
    virtual int generatePath(const PathStation& path_station);
    virtual int generatePaths(const std::vector<PathStation>& paths_station);
    virtual int deletePath(const Header& path_header);
    virtual int deletePaths(const std::vector<Header>& paths_header);

    // Maps
    virtual std::vector<Header> getMapList();
    virtual Header getCurrentMapHeader();
    virtual MapInfo getGridMapFromAgv(const Header& map_header);
    // Returns the same MapInfo type as getGridMapFromAgv, so code handling both should look at the
    // format field before interpreting data.
    virtual MapInfo getBase64PngMapFromAgv(const Header& map_header);
    virtual int sendGridMapToAgv(const MapInfo& map);
    virtual int sendBase64PngMapToAgv(const MapInfo& map);
    // The result says whether the request was accepted. Progress is a separate matter, found in
    // save_map_status of getAsyncInterfaceResultStatus; switchMap has switch_map_status in the
    // same way.
    virtual int saveMap(const Header& map_header);
    virtual int switchMap(const Header& map_header);
    virtual int deleteMap(const Header& map_header);

    // Virtual areas
    virtual std::vector<MapVirtualArea> getAllMapVirtualArea();
    virtual int addMapVirtualArea(const MapVirtualArea& map_virtual_area);
    virtual int addMapVirtualAreas(const std::vector<MapVirtualArea>& map_virtual_areas);
    virtual int deleteMapVirtualArea(const Header& virtual_area_header);
    virtual int deleteMapVirtualAreas(const std::vector<Header>& virtual_areas_header);

    // A map with all of its stations, paths and virtual areas
    virtual MapAllInfo getGridMapAllInfo(const Header& map_header);
    virtual MapAllInfo getPngMapAllInfo(const Header& map_header);
    // Two headers are in play: the one inside map_all_info.map belongs to the map, and
    // command_header is passed separately for the command. Progress appears in
    // set_grid_all_status, and for the PNG counterpart in set_png_all_status.
    virtual int setGridMapAllInfo(const MapAllInfo& map_all_info, const Header& command_header);
    virtual int setPngMapAllInfo(const MapAllInfo& map_all_info, const Header& command_header);
    virtual int deleteMapAllInfo(const Header& map_header);

    // Running mode, speed and navigation
    virtual int changeRunningMode(const RunningMode& running_mode, const Header& command_header);
    // A speed holds only while commands keep arriving: the event kWatchdogStop reports a vehicle
    // stopped because they ceased. Callers therefore send the speed repeatedly, even when it does
    // not change.
    virtual int setControlSpeed(const Speed& speed);
    // kOk means the goal was accepted, not that the vehicle arrived. Arrival shows as the event
    // kNavigationFinished or as FINISHED in getNavInfo().status; failure and cancellation have
    // events of their own.
    virtual int setNavGoal(const NavGoalType& target);
    virtual NavInfo getNavInfo();
    // Pausing, resuming and cancelling need the control priority just as starting does, so any of
    // them can return kPriorityHeld while another client holds it.
    virtual int pauseAgvSpeed();
    virtual int resumeAgvSpeed();
    virtual int cancelNavigation();
    // init_pose uses metres and radians, so convert an angle in degrees first: 90 degrees is about
    // 1.5708. The progress of the command is reported in relocation_status.
    virtual int relocation(const Pose2d& init_pose, const Header& command_header);

    // Charging
    virtual int checkPowerAndAutoCharge(const Header& cheader_power_header,
                                        const std::string& nav_board_charge_station_id);
    // Takes a Header, whereas forcedAgvLeaveChargingBoard names its target station by a plain
    // identifier string.
    virtual int setLeaveBoardTargetStation(const Header& leave_board_target_station_header);
    virtual Header getLeaveBoardTargetStation();
    // Has the same parameter types as forcedAgvLeaveChargingBoard, so mixing up the two calls
    // compiles although they move the vehicle in opposite directions.
    virtual int forcedAgvToChargingBoard(const Header& forced_charge_header,
                                         const std::string& nav_board_charge_station_id);
    virtual int forcedAgvLeaveChargingBoard(const Header& forced_leave_charge_header,
                                            const std::string& leave_board_target_station_id);
    virtual int sendAutoChargingCommand(const AutoChargingCommand& auto_charging_command);

    // Network
    virtual std::vector<std::string> getWifiList();
    virtual int connectWifi(const std::string& ssid, const std::string& password);
    virtual int enableHotspot(const std::string& password);
    virtual std::vector<IpAddressInfo> getIpAddressList();

    // Software and firmware
    virtual int updateSoftware(const std::string& upgrade_pack_path);
    virtual std::vector<std::string> getSoftwareVersionList();
    virtual int switchSoftwareVersion(const std::string& software_version);
    virtual int uninstallSoftware(const std::string& software_version);
    // The int answers the request itself; poll getUpdateFirmwareProcess for the text and progress
    // of the update, or wait for kFirmwareUpdateDone.
    virtual int updateFirmware(const FirmwareUpdateParam& update_firmware);
    virtual FirmwareUpdateProcessInfo getUpdateFirmwareProcess();

    // Calibration
    virtual int startCollectCalibrationData(const CalibrationType& type, const Header& command_header);
    // Takes the same arguments as startCollectCalibrationData and startCalibration, so the
    // compiler cannot notice a mix-up between the three.
    virtual int cancelCollectCalibrationData(const CalibrationType& type, const Header& command_header);
    virtual int startCalibration(const CalibrationType& type, const Header& command_header);
    // Needs only the calibration type and is an open read, so a client without the control
    // priority can follow a run started by another.
    virtual CalibrationProcessInfo getCalibrationProcessInfo(const CalibrationType& type);

protected:
    // Protected so that only derived classes create the object. It is defined in the library,
    // where Connection is complete and can be built.
    TolvInterface();
    // Returns a non-const reference from a const member, because the constness of a unique_ptr
    // does not extend to its target. Const members of a derived class can therefore still use the
    // link. It dereferences without a test, so connection_ must be set before the first call.
    Connection& connection() const { return *connection_; }

private:
    // Holding the link by pointer keeps its definition and its includes out of the public header,
    // so Connection can change without altering the size of this class.
    std::unique_ptr<Connection> connection_;
};

}  // namespace tolv_interface
