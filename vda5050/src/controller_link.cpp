#include "controller_link.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

namespace tolv_vda5050 {
namespace {

namespace status = tolv_interface::status;

// What the controller's parameters file holds when a setting is left out
// (the simulator's defaults).
constexpr double kDefaultAcceleration = 0.8;  // m/s²
constexpr double kDefaultRadius = 0.3;        // m

// A setting of the parameters file's `vehicle` section: the default when it
// is left out, and a fault noted when it is there but unusable.
double positive_setting(const nlohmann::json& vehicle, const char* key, double fallback,
                        std::vector<std::string>& faults) {
    const auto it = vehicle.find(key);
    if (it == vehicle.end()) return fallback;
    if (it->is_number() && std::isfinite(it->get<double>()) && it->get<double>() > 0) return it->get<double>();
    faults.push_back("the controller's parameters file has vehicle." + std::string(key) +
                     " that is no positive number; " + std::to_string(fallback) + " is assumed");
    return fallback;
}

}  // namespace

// Keeps a reference to the vehicle's configuration, which must therefore outlive the link. Nothing
// connects here; open() does that.
ControllerLink::ControllerLink(const VehicleConfig& vehicle, std::function<void(int)> on_event)
    : vehicle_(vehicle), client_(std::make_unique<tolv_interface::RpcClient>(0)) {
    client_->setExceptionFree(true);
    client_->setRequestTimeout(kRequestTimeoutMs);
    client_->setEventHandler(std::move(on_event));
}

ControllerLink::~ControllerLink() {
    // Cleared before the disconnect, so that closing the session cannot call into an owner that is
    // being destroyed.
    client_->setEventHandler(nullptr);
    close();
}

bool ControllerLink::open(std::string& why) {
    if (client_->hasConnected()) client_->disconnect();
    int result = client_->connect(vehicle_.controller_host, vehicle_.controller_port);
    if (result != status::kOk) {
        why = "cannot connect to " + vehicle_.controller_host + ":" + std::to_string(vehicle_.controller_port) +
              " (status " + std::to_string(result) + ")";
        return false;
    }
    result = client_->login(vehicle_.login.user, vehicle_.login.password);
    if (result != status::kOk) {
        const std::string where = vehicle_.controller_host + ":" + std::to_string(vehicle_.controller_port);
        why = result == status::kTimeout
                  ? "the controller at " + where + " did not answer the login within " +
                        std::to_string(kRequestTimeoutMs) + " ms"
                  : "the controller at " + where + " refused the login (status " + std::to_string(result) + ")";
        client_->disconnect();
        return false;
    }
    return true;
}

void ControllerLink::close() {
    if (client_->hasConnected()) client_->disconnect();
}

bool ControllerLink::is_link_failure(int code) {
    return code == status::kNotConnected || code == status::kNotLoggedIn || code == status::kTimeout ||
           code == status::kConnectionLost || code == status::kProtocolError;
}

// On false the view may be half new, for example a fresh pose beside old errors, so use it only on
// true.
bool ControllerLink::read_view(ControllerView& view) {
    view.info = client_->getRunningInfo();
    if (!read_ok()) return false;
    view.pose = client_->getAgvCurrentPose();
    if (!read_ok()) return false;
    view.errors.clear();
    if (view.info.fault_alarm) {
        view.errors = client_->getCurrentErrorCodes();
        if (!read_ok()) return false;
    }
    return true;
}

bool ControllerLink::read_nav(tolv_interface::NavInfo& nav) {
    nav = client_->getNavInfo();
    return read_ok();
}

// All three answers are in before the map is touched, so a failed read leaves the caller's old map
// whole. With current map "hall", stations of "hall" and of "" are kept and those of "yard"
// dropped.
bool ControllerLink::read_map(MapData& map) {
    const tolv_interface::Header current = client_->getCurrentMapHeader();
    if (!read_ok()) return false;
    auto stations = client_->getAllStations();
    if (!read_ok()) return false;
    auto paths = client_->getAllPaths();
    if (!read_ok()) return false;
    map.map_id = current.id;
    map.stations.clear();
    map.paths.clear();
    // An empty map_id names the current map.
    for (auto& station : stations) {
        if (station.header.map_id.empty() || station.header.map_id == current.id) map.stations.push_back(std::move(station));
    }
    for (auto& path : paths) {
        if (path.header.map_id.empty() || path.header.map_id == current.id) map.paths.push_back(std::move(path));
    }
    return true;
}

bool ControllerLink::read_limits(VehicleLimits& limits) {
    const tolv_interface::AgvDetails details = client_->getAgvDetails();
    if (!read_ok()) return false;
    const std::string parameters_text = client_->getAgvControllerParametersFile();
    if (!read_ok()) return false;
    limits.faults.clear();
    limits.name = details.name;
    limits.max_speed = details.max_speed;
    if (!std::isfinite(limits.max_speed) || limits.max_speed < 0) {
        limits.faults.push_back("the controller gave a maximum speed that is no number of 0 or more; 0 is assumed");
        limits.max_speed = 0;
    }
    const auto parameters = nlohmann::json::parse(parameters_text, nullptr, false);
    const auto section = parameters.is_object() ? parameters.find("vehicle") : parameters.end();
    static const nlohmann::json kNoSettings = nlohmann::json::object();
    const nlohmann::json& vehicle =
        parameters.is_object() && section != parameters.end() && section->is_object() ? *section : kNoSettings;
    limits.acceleration = positive_setting(vehicle, "linear_acceleration", kDefaultAcceleration, limits.faults);
    limits.radius = positive_setting(vehicle, "radius", kDefaultRadius, limits.faults);
    return true;
}

}  // namespace tolv_vda5050
