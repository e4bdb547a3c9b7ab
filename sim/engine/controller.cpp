// Placeholder: every operation answers "unknown method" until the engine is built.
#include "controller.hpp"

#include "tolv_interface/codes.hpp"

namespace tolv_sim {

// Holds nothing, but has to be a complete type before the constructor's `new State` and the
// defaulted destructor below.
struct Controller::State {};

// Options and sinks are unnamed and dropped, so no event or log line goes out through them.
Controller::Controller(ControllerOptions, ControllerSinks) : state_(new State) {}
// Defaulted after State is complete, because an owning pointer such as std::unique_ptr can delete
// only a complete type.
Controller::~Controller() = default;
// Simulated time does not move: State has nothing to advance, so any step length, zero and NaN
// included, has the same lack of effect.
void Controller::step(double) {}

// Queries return a value-initialised result. They hand back the data itself and not a status code,
// so the caller gets no separate sign that the operation is unknown.
AgvDetails Controller::getAgvDetails() { return {}; }
RunningInfo Controller::getRunningInfo() { return {}; }
Pose2d Controller::getAgvCurrentPose() { return {}; }
// An empty vector, which a caller can iterate without a special case.
std::vector<Point2d> Controller::getLaserPointCloud() { return {}; }
AsyncInterfaceResultStatus Controller::getAsyncInterfaceResultStatus() { return {}; }
std::string Controller::getAgvLogMessage() { return {}; }
// Commands answer before looking at their arguments, so a malformed stamp gets kUnknownMethod just
// as a valid one does.
int Controller::setSystemClock(const std::string&) { return status::kUnknownMethod; }
int Controller::restartAgv() { return status::kUnknownMethod; }
int Controller::setAgvName(const std::string&) { return status::kUnknownMethod; }
// Pause, resume and stop keep no script state, so their order does not matter and repeating one
// gives the same code.
int Controller::scriptPaused() { return status::kUnknownMethod; }
int Controller::scriptResume() { return status::kUnknownMethod; }
int Controller::scriptStop() { return status::kUnknownMethod; }
ScriptRuntimeState Controller::getScriptStatus() { return {}; }
// Nothing is kept, so getScriptStatus returns the same value before and after this call.
int Controller::setScriptStatus(ScriptRuntimeState) { return status::kUnknownMethod; }
// The text is empty whatever code is passed, including the kUnknownMethod that the commands here
// return.
std::string Controller::errorCodeDecoder(const int&) { return {}; }
std::vector<Header> Controller::getCurrentErrorCodes() { return {}; }
int Controller::soundLightPrompt() { return status::kUnknownMethod; }
// Reads as an empty string even after setAgvControllerParametersFile, which stores nothing.
std::string Controller::getAgvControllerParametersFile() { return {}; }
int Controller::setAgvControllerParametersFile(const std::string&) { return status::kUnknownMethod; }
int Controller::refreshAgvControllerParametersFile() { return status::kUnknownMethod; }
int Controller::resetAgvControllerParametersFile() { return status::kUnknownMethod; }
// Agrees with addStation and addStations: they refuse their stations, and none shows up here.
std::vector<StationMark> Controller::getAllStations() { return {}; }
int Controller::addStation(const StationMark&) { return status::kUnknownMethod; }
// A batch is refused as a whole without being walked, so an empty vector also gets kUnknownMethod
// and not success.
int Controller::addStations(const std::vector<StationMark>&) { return status::kUnknownMethod; }
int Controller::addCPStationUseChargingBoard(const Header&, const double&) { return status::kUnknownMethod; }
int Controller::deleteStation(const Header&) { return status::kUnknownMethod; }
int Controller::deleteStations(const std::vector<Header>&) { return status::kUnknownMethod; }
std::vector<PathStation> Controller::getAllPaths() { return {}; }
PathStation Controller::getCurrentPath() { return {}; }
int Controller::generatePath(const PathStation&) { return status::kUnknownMethod; }
int Controller::generatePaths(const std::vector<PathStation>&) { return status::kUnknownMethod; }
int Controller::deletePath(const Header&) { return status::kUnknownMethod; }
int Controller::deletePaths(const std::vector<Header>&) { return status::kUnknownMethod; }
std::vector<Header> Controller::getMapList() { return {}; }
// Value-initialised, in keeping with the empty getMapList: there is no map for it to name.
Header Controller::getCurrentMapHeader() { return {}; }
// The header is ignored, so requests for different maps get the same blank MapInfo.
MapInfo Controller::getGridMapFromAgv(const Header&) { return {}; }
MapInfo Controller::getBase64PngMapFromAgv(const Header&) { return {}; }
int Controller::sendGridMapToAgv(const MapInfo&) { return status::kUnknownMethod; }
int Controller::sendBase64PngMapToAgv(const MapInfo&) { return status::kUnknownMethod; }
int Controller::saveMap(const Header&) { return status::kUnknownMethod; }
int Controller::switchMap(const Header&) { return status::kUnknownMethod; }
int Controller::deleteMap(const Header&) { return status::kUnknownMethod; }
std::vector<MapVirtualArea> Controller::getAllMapVirtualArea() { return {}; }
int Controller::addMapVirtualArea(const MapVirtualArea&) { return status::kUnknownMethod; }
int Controller::addMapVirtualAreas(const std::vector<MapVirtualArea>&) { return status::kUnknownMethod; }
int Controller::deleteMapVirtualArea(const Header&) { return status::kUnknownMethod; }
int Controller::deleteMapVirtualAreas(const std::vector<Header>&) { return status::kUnknownMethod; }
MapAllInfo Controller::getGridMapAllInfo(const Header&) { return {}; }
MapAllInfo Controller::getPngMapAllInfo(const Header&) { return {}; }
int Controller::setGridMapAllInfo(const MapAllInfo&, const Header&) { return status::kUnknownMethod; }
int Controller::setPngMapAllInfo(const MapAllInfo&, const Header&) { return status::kUnknownMethod; }
int Controller::deleteMapAllInfo(const Header&) { return status::kUnknownMethod; }
// No asynchronous command is started, so there is no progress to wait for in
// getAsyncInterfaceResultStatus; the return code is the whole answer.
int Controller::changeRunningMode(const RunningMode&, const Header&) { return status::kUnknownMethod; }
// The speed is not stored, which leaves step nothing to act on.
int Controller::setControlSpeed(const Speed&) { return status::kUnknownMethod; }
int Controller::setNavGoal(const NavGoalType&) { return status::kUnknownMethod; }
NavInfo Controller::getNavInfo() { return {}; }
int Controller::pauseAgvSpeed() { return status::kUnknownMethod; }
int Controller::resumeAgvSpeed() { return status::kUnknownMethod; }
int Controller::cancelNavigation() { return status::kUnknownMethod; }
int Controller::relocation(const Pose2d&, const Header&) { return status::kUnknownMethod; }
int Controller::checkPowerAndAutoCharge(const Header&, const std::string&) { return status::kUnknownMethod; }
int Controller::setLeaveBoardTargetStation(const Header&) { return status::kUnknownMethod; }
// Does not reflect setLeaveBoardTargetStation, which refuses its station and keeps nothing.
Header Controller::getLeaveBoardTargetStation() { return {}; }
int Controller::forcedAgvToChargingBoard(const Header&, const std::string&) { return status::kUnknownMethod; }
int Controller::forcedAgvLeaveChargingBoard(const Header&, const std::string&) { return status::kUnknownMethod; }
int Controller::sendAutoChargingCommand(const AutoChargingCommand&) { return status::kUnknownMethod; }
std::vector<std::string> Controller::getWifiList() { return {}; }
int Controller::connectWifi(const std::string&, const std::string&) { return status::kUnknownMethod; }
int Controller::enableHotspot(const std::string&) { return status::kUnknownMethod; }
std::vector<IpAddressInfo> Controller::getIpAddressList() { return {}; }
int Controller::updateSoftware(const std::string&) { return status::kUnknownMethod; }
std::vector<std::string> Controller::getSoftwareVersionList() { return {}; }
int Controller::switchSoftwareVersion(const std::string&) { return status::kUnknownMethod; }
int Controller::uninstallSoftware(const std::string&) { return status::kUnknownMethod; }
int Controller::updateFirmware(const FirmwareUpdateParam&) { return status::kUnknownMethod; }
// Stays value-initialised, as updateFirmware starts no update whose progress could be shown.
FirmwareUpdateProcessInfo Controller::getUpdateFirmwareProcess() { return {}; }
int Controller::startCollectCalibrationData(const CalibrationType&, const Header&) { return status::kUnknownMethod; }
int Controller::cancelCollectCalibrationData(const CalibrationType&, const Header&) { return status::kUnknownMethod; }
int Controller::startCalibration(const CalibrationType&, const Header&) { return status::kUnknownMethod; }
// The type is ignored: startCalibration and startCollectCalibrationData leave no process to
// describe, so each type gets the same blank result.
CalibrationProcessInfo Controller::getCalibrationProcessInfo(const CalibrationType&) { return {}; }

}  // namespace tolv_sim
