#include "controller_methods.hpp"

#include <set>

namespace tolv_sim {

const std::map<std::string, ControllerMethod, std::less<>>& controller_methods() {
#define TOLV_SIM_METHOD(name) {#name, tolv_wire::bind_method(&Controller::name)}
    static const std::map<std::string, ControllerMethod, std::less<>> methods{
        // Identity and state
        TOLV_SIM_METHOD(getAgvDetails), TOLV_SIM_METHOD(getRunningInfo), TOLV_SIM_METHOD(getAgvCurrentPose),
        TOLV_SIM_METHOD(getLaserPointCloud), TOLV_SIM_METHOD(getAsyncInterfaceResultStatus),
        TOLV_SIM_METHOD(getAgvLogMessage),
        // System control
        TOLV_SIM_METHOD(setSystemClock), TOLV_SIM_METHOD(restartAgv), TOLV_SIM_METHOD(setAgvName),
        // Script control
        TOLV_SIM_METHOD(scriptPaused), TOLV_SIM_METHOD(scriptResume), TOLV_SIM_METHOD(scriptStop),
        TOLV_SIM_METHOD(getScriptStatus), TOLV_SIM_METHOD(setScriptStatus),
        // Errors and prompt
        TOLV_SIM_METHOD(errorCodeDecoder), TOLV_SIM_METHOD(getCurrentErrorCodes), TOLV_SIM_METHOD(soundLightPrompt),
        // Controller parameters file
        TOLV_SIM_METHOD(getAgvControllerParametersFile), TOLV_SIM_METHOD(setAgvControllerParametersFile),
        TOLV_SIM_METHOD(refreshAgvControllerParametersFile), TOLV_SIM_METHOD(resetAgvControllerParametersFile),
        // Stations
        TOLV_SIM_METHOD(getAllStations), TOLV_SIM_METHOD(addStation), TOLV_SIM_METHOD(addStations),
        TOLV_SIM_METHOD(addCPStationUseChargingBoard), TOLV_SIM_METHOD(deleteStation), TOLV_SIM_METHOD(deleteStations),
        // Paths
        TOLV_SIM_METHOD(getAllPaths), TOLV_SIM_METHOD(getCurrentPath), TOLV_SIM_METHOD(generatePath),
        TOLV_SIM_METHOD(generatePaths), TOLV_SIM_METHOD(deletePath), TOLV_SIM_METHOD(deletePaths),
        // Maps
        TOLV_SIM_METHOD(getMapList), TOLV_SIM_METHOD(getCurrentMapHeader), TOLV_SIM_METHOD(getGridMapFromAgv),
        TOLV_SIM_METHOD(getBase64PngMapFromAgv), TOLV_SIM_METHOD(sendGridMapToAgv),
        TOLV_SIM_METHOD(sendBase64PngMapToAgv), TOLV_SIM_METHOD(saveMap), TOLV_SIM_METHOD(switchMap),
        TOLV_SIM_METHOD(deleteMap),
        // Virtual areas
        TOLV_SIM_METHOD(getAllMapVirtualArea), TOLV_SIM_METHOD(addMapVirtualArea),
        TOLV_SIM_METHOD(addMapVirtualAreas), TOLV_SIM_METHOD(deleteMapVirtualArea),
        TOLV_SIM_METHOD(deleteMapVirtualAreas),
        // A map with all of its stations, paths and areas
        TOLV_SIM_METHOD(getGridMapAllInfo), TOLV_SIM_METHOD(getPngMapAllInfo), TOLV_SIM_METHOD(setGridMapAllInfo),
        TOLV_SIM_METHOD(setPngMapAllInfo), TOLV_SIM_METHOD(deleteMapAllInfo),
        // Running mode, speed and navigation
        TOLV_SIM_METHOD(changeRunningMode), TOLV_SIM_METHOD(setControlSpeed), TOLV_SIM_METHOD(setNavGoal),
        TOLV_SIM_METHOD(getNavInfo), TOLV_SIM_METHOD(pauseAgvSpeed), TOLV_SIM_METHOD(resumeAgvSpeed),
        TOLV_SIM_METHOD(cancelNavigation), TOLV_SIM_METHOD(relocation),
        // Charging
        TOLV_SIM_METHOD(checkPowerAndAutoCharge), TOLV_SIM_METHOD(setLeaveBoardTargetStation),
        TOLV_SIM_METHOD(getLeaveBoardTargetStation), TOLV_SIM_METHOD(forcedAgvToChargingBoard),
        TOLV_SIM_METHOD(forcedAgvLeaveChargingBoard), TOLV_SIM_METHOD(sendAutoChargingCommand),
        // Network
        TOLV_SIM_METHOD(getWifiList), TOLV_SIM_METHOD(connectWifi), TOLV_SIM_METHOD(enableHotspot),
        TOLV_SIM_METHOD(getIpAddressList),
        // Software and firmware
        TOLV_SIM_METHOD(updateSoftware), TOLV_SIM_METHOD(getSoftwareVersionList),
        TOLV_SIM_METHOD(switchSoftwareVersion), TOLV_SIM_METHOD(uninstallSoftware), TOLV_SIM_METHOD(updateFirmware),
        TOLV_SIM_METHOD(getUpdateFirmwareProcess),
        // Calibration
        TOLV_SIM_METHOD(startCollectCalibrationData), TOLV_SIM_METHOD(cancelCollectCalibrationData),
        TOLV_SIM_METHOD(startCalibration), TOLV_SIM_METHOD(getCalibrationProcessInfo),
    };
#undef TOLV_SIM_METHOD
    return methods;
}

bool needs_priority(std::string_view method) {
    static const std::set<std::string, std::less<>> commands{
        // motion and charging
        "changeRunningMode", "setControlSpeed", "setNavGoal", "pauseAgvSpeed", "resumeAgvSpeed",
        "cancelNavigation", "relocation", "checkPowerAndAutoCharge", "setLeaveBoardTargetStation",
        "forcedAgvToChargingBoard", "forcedAgvLeaveChargingBoard", "sendAutoChargingCommand",
        // stations, paths, maps and virtual areas
        "addStation", "addStations", "addCPStationUseChargingBoard", "deleteStation", "deleteStations",
        "generatePath", "generatePaths", "deletePath", "deletePaths", "sendGridMapToAgv", "sendBase64PngMapToAgv",
        "saveMap", "switchMap", "deleteMap", "addMapVirtualArea", "addMapVirtualAreas", "deleteMapVirtualArea",
        "deleteMapVirtualAreas", "setGridMapAllInfo", "setPngMapAllInfo", "deleteMapAllInfo",
        // the system, its script and the parameters file
        "setSystemClock", "restartAgv", "setAgvName", "scriptPaused", "scriptResume", "scriptStop", "setScriptStatus",
        "setAgvControllerParametersFile", "refreshAgvControllerParametersFile", "resetAgvControllerParametersFile",
        // network, software, firmware and calibration
        "connectWifi", "enableHotspot", "updateSoftware", "switchSoftwareVersion", "uninstallSoftware",
        "updateFirmware", "startCollectCalibrationData", "cancelCollectCalibrationData", "startCalibration",
    };
    return commands.count(method) != 0;
}

}  // namespace tolv_sim
