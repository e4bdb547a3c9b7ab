#include "factsheet.hpp"

#include <array>
#include <string_view>

#include "action_catalog.hpp"

namespace tolv_vda5050 {
namespace {

using nlohmann::json;

// The simulated vehicle is a disc; its height is not reported.
constexpr double kVehicleHeight = 0.5;  // m

// The optional order fields the adapter honours. Edge trajectories,
// corridors, orientations, heights and directions are refused.
const char* const kSupportedOptionalFields[] = {
    "order.nodes.nodePosition",
    "order.nodes.nodePosition.theta",
    "order.nodes.nodePosition.allowedDeviationXY",
    "order.nodes.nodePosition.allowedDeviationTheta",
    "order.edges.maxSpeed",
    "order.edges.maxRotationSpeed",
    "order.edges.length",
    "order.edges.rotationAllowed",
};

double seconds(std::chrono::milliseconds interval) { return static_cast<double>(interval.count()) / 1000.0; }

// The sections that a factsheet must have besides its header.
enum Section : std::size_t {
    kVehicleType,
    kPhysicalParameters,
    kProtocolLimits,
    kProtocolFeatures,
    kGeometry,
    kLoadHandling,
    kSectionCount
};
constexpr std::array<std::string_view, kSectionCount> kFactsheetSections{
    "typeSpecification", "physicalParameters", "protocolLimits",
    "protocolFeatures",  "agvGeometry",        "loadSpecification",
};

// A missing name (the array is shorter than the enum) or one given twice
// would make a factsheet that fleet managers refuse.
constexpr bool every_section_named_once() {
    for (std::size_t i = 0; i < kSectionCount; ++i) {
        if (kFactsheetSections[i].empty()) return false;
        for (std::size_t j = 0; j < i; ++j) {
            if (kFactsheetSections[i] == kFactsheetSections[j]) return false;
        }
    }
    return true;
}
static_assert(every_section_named_once(), "name each factsheet section once, in the order of Section");

std::string section(Section which) { return std::string(kFactsheetSections[which]); }

}  // namespace

json factsheet_body(const Config& config, const VehicleLimits& limits) {
    json optional = json::array();
    for (const char* field : kSupportedOptionalFields) optional.push_back({{"parameter", field}, {"support", "SUPPORTED"}});
    const double diameter = 2.0 * limits.radius;
    json body = {
        {section(kVehicleType),
         {{"seriesName", "Tolv"},
          {"seriesDescription", "Tolv AGV controller"},
          {"agvKinematic", "DIFF"},
          {"agvClass", "CARRIER"},
          {"maxLoadMass", 0.0},
          {"localizationTypes", {"NATURAL"}},
          {"navigationTypes", {"AUTONOMOUS"}}}},
        {section(kPhysicalParameters),
         {{"speedMin", 0.0},
          {"speedMax", limits.max_speed},
          {"accelerationMax", limits.acceleration},
          {"decelerationMax", limits.acceleration},
          {"heightMax", kVehicleHeight},
          {"width", diameter},
          {"length", diameter}}},
        {section(kProtocolLimits),
         {{"maxStringLens", {{"msgLen", config.max_message_bytes}}},
          {"maxArrayLens", json::object()},
          {"timing",
           {{"minOrderInterval", 0.0},
            {"minStateInterval", 0.0},
            {"defaultStateInterval", seconds(config.state_interval)},
            {"visualizationInterval", seconds(config.visualization_interval)}}}}},
        {section(kProtocolFeatures), {{"optionalParameters", optional}, {"agvActions", factsheet_actions()}}},
        {section(kGeometry), json::object()},
        {section(kLoadHandling), json::object()},
    };
    if (config.protocol.version != "2.0.0") {
        body["vehicleConfig"] = {{"versions", {{{"key", "tolv-vda5050"}, {"value", TOLV_VDA5050_VERSION}}}}};
    }
    return body;
}

}  // namespace tolv_vda5050
