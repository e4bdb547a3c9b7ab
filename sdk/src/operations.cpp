// Each controller operation is one request named after the member, with the
// member's arguments in order; the controller's answer is the result.
#include "tolv_interface/tolv_interface.hpp"

#include "connection.hpp"

namespace tolv_interface {

TolvInterface::TolvInterface() : connection_(std::make_unique<Connection>()) {}
TolvInterface::~TolvInterface() = default;

AgvDetails TolvInterface::getAgvDetails() { return connection().call<AgvDetails>("getAgvDetails"); }
RunningInfo TolvInterface::getRunningInfo() { return connection().call<RunningInfo>("getRunningInfo"); }
Pose2d TolvInterface::getAgvCurrentPose() { return connection().call<Pose2d>("getAgvCurrentPose"); }
std::vector<Point2d> TolvInterface::getLaserPointCloud() { return connection().call<std::vector<Point2d>>("getLaserPointCloud"); }
AsyncInterfaceResultStatus TolvInterface::getAsyncInterfaceResultStatus() { return connection().call<AsyncInterfaceResultStatus>("getAsyncInterfaceResultStatus"); }
std::string TolvInterface::getAgvLogMessage() { return connection().call<std::string>("getAgvLogMessage"); }
int TolvInterface::setSystemClock(const std::string& stamp) { return connection().call<int>("setSystemClock", stamp); }
int TolvInterface::restartAgv() { return connection().call<int>("restartAgv"); }
int TolvInterface::setAgvName(const std::string& agv_name) { return connection().call<int>("setAgvName", agv_name); }
int TolvInterface::setPriority(const std::string& name, const std::string& ip) { return connection().call<int>("setPriority", name, ip); }
int TolvInterface::releasePriority() { return connection().call<int>("releasePriority"); }
int TolvInterface::scriptPaused() { return connection().call<int>("scriptPaused"); }
int TolvInterface::scriptResume() { return connection().call<int>("scriptResume"); }
int TolvInterface::scriptStop() { return connection().call<int>("scriptStop"); }
ScriptRuntimeState TolvInterface::getScriptStatus() { return connection().call<ScriptRuntimeState>("getScriptStatus"); }
int TolvInterface::setScriptStatus(ScriptRuntimeState status) { return connection().call<int>("setScriptStatus", status); }
std::string TolvInterface::errorCodeDecoder(const int& error_code) { return connection().call<std::string>("errorCodeDecoder", error_code); }
std::vector<Header> TolvInterface::getCurrentErrorCodes() { return connection().call<std::vector<Header>>("getCurrentErrorCodes"); }
int TolvInterface::soundLightPrompt() { return connection().call<int>("soundLightPrompt"); }
std::string TolvInterface::getAgvControllerParametersFile() { return connection().call<std::string>("getAgvControllerParametersFile"); }
int TolvInterface::setAgvControllerParametersFile(const std::string& agv_parameters) { return connection().call<int>("setAgvControllerParametersFile", agv_parameters); }
int TolvInterface::refreshAgvControllerParametersFile() { return connection().call<int>("refreshAgvControllerParametersFile"); }
int TolvInterface::resetAgvControllerParametersFile() { return connection().call<int>("resetAgvControllerParametersFile"); }
std::vector<StationMark> TolvInterface::getAllStations() { return connection().call<std::vector<StationMark>>("getAllStations"); }
int TolvInterface::addStation(const StationMark& station) { return connection().call<int>("addStation", station); }
int TolvInterface::addStations(const std::vector<StationMark>& stations) { return connection().call<int>("addStations", stations); }
int TolvInterface::addCPStationUseChargingBoard(const Header& station_header, const double& dis_station_board) { return connection().call<int>("addCPStationUseChargingBoard", station_header, dis_station_board); }
int TolvInterface::deleteStation(const Header& station_header) { return connection().call<int>("deleteStation", station_header); }
int TolvInterface::deleteStations(const std::vector<Header>& station_headers) { return connection().call<int>("deleteStations", station_headers); }
std::vector<PathStation> TolvInterface::getAllPaths() { return connection().call<std::vector<PathStation>>("getAllPaths"); }
PathStation TolvInterface::getCurrentPath() { return connection().call<PathStation>("getCurrentPath"); }
int TolvInterface::generatePath(const PathStation& path_station) { return connection().call<int>("generatePath", path_station); }
int TolvInterface::generatePaths(const std::vector<PathStation>& paths_station) { return connection().call<int>("generatePaths", paths_station); }
int TolvInterface::deletePath(const Header& path_header) { return connection().call<int>("deletePath", path_header); }
int TolvInterface::deletePaths(const std::vector<Header>& paths_header) { return connection().call<int>("deletePaths", paths_header); }
std::vector<Header> TolvInterface::getMapList() { return connection().call<std::vector<Header>>("getMapList"); }
Header TolvInterface::getCurrentMapHeader() { return connection().call<Header>("getCurrentMapHeader"); }
MapInfo TolvInterface::getGridMapFromAgv(const Header& map_header) { return connection().call<MapInfo>("getGridMapFromAgv", map_header); }
MapInfo TolvInterface::getBase64PngMapFromAgv(const Header& map_header) { return connection().call<MapInfo>("getBase64PngMapFromAgv", map_header); }
int TolvInterface::sendGridMapToAgv(const MapInfo& map) { return connection().call<int>("sendGridMapToAgv", map); }
int TolvInterface::sendBase64PngMapToAgv(const MapInfo& map) { return connection().call<int>("sendBase64PngMapToAgv", map); }
int TolvInterface::saveMap(const Header& map_header) { return connection().call<int>("saveMap", map_header); }
int TolvInterface::switchMap(const Header& map_header) { return connection().call<int>("switchMap", map_header); }
int TolvInterface::deleteMap(const Header& map_header) { return connection().call<int>("deleteMap", map_header); }
std::vector<MapVirtualArea> TolvInterface::getAllMapVirtualArea() { return connection().call<std::vector<MapVirtualArea>>("getAllMapVirtualArea"); }
int TolvInterface::addMapVirtualArea(const MapVirtualArea& map_virtual_area) { return connection().call<int>("addMapVirtualArea", map_virtual_area); }
int TolvInterface::addMapVirtualAreas(const std::vector<MapVirtualArea>& map_virtual_areas) { return connection().call<int>("addMapVirtualAreas", map_virtual_areas); }
int TolvInterface::deleteMapVirtualArea(const Header& virtual_area_header) { return connection().call<int>("deleteMapVirtualArea", virtual_area_header); }
int TolvInterface::deleteMapVirtualAreas(const std::vector<Header>& virtual_areas_header) { return connection().call<int>("deleteMapVirtualAreas", virtual_areas_header); }
MapAllInfo TolvInterface::getGridMapAllInfo(const Header& map_header) { return connection().call<MapAllInfo>("getGridMapAllInfo", map_header); }
MapAllInfo TolvInterface::getPngMapAllInfo(const Header& map_header) { return connection().call<MapAllInfo>("getPngMapAllInfo", map_header); }
int TolvInterface::setGridMapAllInfo(const MapAllInfo& map_all_info, const Header& command_header) { return connection().call<int>("setGridMapAllInfo", map_all_info, command_header); }
int TolvInterface::setPngMapAllInfo(const MapAllInfo& map_all_info, const Header& command_header) { return connection().call<int>("setPngMapAllInfo", map_all_info, command_header); }
int TolvInterface::deleteMapAllInfo(const Header& map_header) { return connection().call<int>("deleteMapAllInfo", map_header); }
int TolvInterface::changeRunningMode(const RunningMode& running_mode, const Header& command_header) { return connection().call<int>("changeRunningMode", running_mode, command_header); }
int TolvInterface::setControlSpeed(const Speed& speed) { return connection().call<int>("setControlSpeed", speed); }
int TolvInterface::setNavGoal(const NavGoalType& target) { return connection().call<int>("setNavGoal", target); }
NavInfo TolvInterface::getNavInfo() { return connection().call<NavInfo>("getNavInfo"); }
int TolvInterface::pauseAgvSpeed() { return connection().call<int>("pauseAgvSpeed"); }
int TolvInterface::resumeAgvSpeed() { return connection().call<int>("resumeAgvSpeed"); }
int TolvInterface::cancelNavigation() { return connection().call<int>("cancelNavigation"); }
int TolvInterface::relocation(const Pose2d& init_pose, const Header& command_header) { return connection().call<int>("relocation", init_pose, command_header); }
int TolvInterface::checkPowerAndAutoCharge(const Header& cheader_power_header, const std::string& nav_board_charge_station_id) { return connection().call<int>("checkPowerAndAutoCharge", cheader_power_header, nav_board_charge_station_id); }
int TolvInterface::setLeaveBoardTargetStation(const Header& leave_board_target_station_header) { return connection().call<int>("setLeaveBoardTargetStation", leave_board_target_station_header); }
Header TolvInterface::getLeaveBoardTargetStation() { return connection().call<Header>("getLeaveBoardTargetStation"); }
int TolvInterface::forcedAgvToChargingBoard(const Header& forced_charge_header, const std::string& nav_board_charge_station_id) { return connection().call<int>("forcedAgvToChargingBoard", forced_charge_header, nav_board_charge_station_id); }
int TolvInterface::forcedAgvLeaveChargingBoard(const Header& forced_leave_charge_header, const std::string& leave_board_target_station_id) { return connection().call<int>("forcedAgvLeaveChargingBoard", forced_leave_charge_header, leave_board_target_station_id); }
int TolvInterface::sendAutoChargingCommand(const AutoChargingCommand& auto_charging_command) { return connection().call<int>("sendAutoChargingCommand", auto_charging_command); }
std::vector<std::string> TolvInterface::getWifiList() { return connection().call<std::vector<std::string>>("getWifiList"); }
int TolvInterface::connectWifi(const std::string& ssid, const std::string& password) { return connection().call<int>("connectWifi", ssid, password); }
int TolvInterface::enableHotspot(const std::string& password) { return connection().call<int>("enableHotspot", password); }
std::vector<IpAddressInfo> TolvInterface::getIpAddressList() { return connection().call<std::vector<IpAddressInfo>>("getIpAddressList"); }
int TolvInterface::updateSoftware(const std::string& upgrade_pack_path) { return connection().call<int>("updateSoftware", upgrade_pack_path); }
std::vector<std::string> TolvInterface::getSoftwareVersionList() { return connection().call<std::vector<std::string>>("getSoftwareVersionList"); }
int TolvInterface::switchSoftwareVersion(const std::string& software_version) { return connection().call<int>("switchSoftwareVersion", software_version); }
int TolvInterface::uninstallSoftware(const std::string& software_version) { return connection().call<int>("uninstallSoftware", software_version); }
int TolvInterface::updateFirmware(const FirmwareUpdateParam& update_firmware) { return connection().call<int>("updateFirmware", update_firmware); }
FirmwareUpdateProcessInfo TolvInterface::getUpdateFirmwareProcess() { return connection().call<FirmwareUpdateProcessInfo>("getUpdateFirmwareProcess"); }
int TolvInterface::startCollectCalibrationData(const CalibrationType& type, const Header& command_header) { return connection().call<int>("startCollectCalibrationData", type, command_header); }
int TolvInterface::cancelCollectCalibrationData(const CalibrationType& type, const Header& command_header) { return connection().call<int>("cancelCollectCalibrationData", type, command_header); }
int TolvInterface::startCalibration(const CalibrationType& type, const Header& command_header) { return connection().call<int>("startCalibration", type, command_header); }
CalibrationProcessInfo TolvInterface::getCalibrationProcessInfo(const CalibrationType& type) { return connection().call<CalibrationProcessInfo>("getCalibrationProcessInfo", type); }

}  // namespace tolv_interface
