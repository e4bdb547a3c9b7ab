#include "factsheet.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "action_catalog.hpp"
#include "factsheet_sections.hpp"
#include "order_message.hpp"

namespace tolv_vda5050 {
namespace {

using nlohmann::json;

// The simulated vehicle is a disc; its height is not reported.
constexpr double kVehicleHeight = 0.5;  // m
constexpr double kPi = 3.14159265358979323846;
// Corners of the polygon drawn around the vehicle's disc for its envelope.
constexpr int kEnvelopeCorners = 16;
// Significant digits of a single-precision value: 1.2f reads 1.2, not
// 1.2000000476837158.
constexpr int kSinglePrecisionDigits = 7;

// The optional order fields the adapter honours. Edge trajectories,
// corridors, orientations, heights and directions are refused, and so is
// rotationAllowed false (the vehicle turns on the spot).
const char* const kSupportedOptionalFields[] = {
    "order.nodes.nodePosition",
    "order.nodes.nodePosition.theta",
    "order.nodes.nodePosition.allowedDeviationXY",
    "order.nodes.nodePosition.allowedDeviationTheta",
    "order.edges.maxSpeed",
    "order.edges.maxRotationSpeed",
    "order.edges.length",
};

// The cast comes before the division so that fractions survive: 30000 ms gives 30.0 and 250 ms
// gives 0.25.
double seconds(std::chrono::milliseconds interval) { return static_cast<double>(interval.count()) / 1000.0; }

std::string in_digits(double value, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    return text;
}

double single_precision(double value) { return std::stod(in_digits(value, kSinglePrecisionDigits)); }

// The footprint: a polygon whose sides touch the disc of `radius`, so
// that it holds the whole vehicle.
json envelope(double radius) {
    const double corner = radius / std::cos(kPi / kEnvelopeCorners);
    json points = json::array();
    for (int i = 0; i < kEnvelopeCorners; ++i) {
        const double angle = 2.0 * kPi * (i + 0.5) / kEnvelopeCorners;
        points.push_back({{"x", single_precision(corner * std::cos(angle))},
                          {"y", single_precision(corner * std::sin(angle))}});
    }
    return {{"set", "footprint"},
            {"polygonPoints", points},
            {"description", "the vehicle's disc of radius " + in_digits(radius, kSinglePrecisionDigits) + " m around its position"}};
}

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
// The protocol's names of the sections, in the order of Section
// (vda5050/protocol/factsheet_sections.txt).
using generated::kFactsheetSections;
static_assert(kFactsheetSections.size() == kSectionCount,
              "factsheet_sections.txt names one section a line, as many as Section has");

// An empty name or one given twice would make a factsheet that fleet
// managers refuse.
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
          {"speedMax", single_precision(limits.max_speed)},
          {"accelerationMax", limits.acceleration},
          {"decelerationMax", limits.acceleration},
          {"heightMax", kVehicleHeight},
          {"width", diameter},
          {"length", diameter}}},
        {section(kProtocolLimits),
         {{"maxStringLens", {{"msgLen", config.max_message_bytes}}},
          {"maxArrayLens", {{"instantActions", kMaxInstantActionsPerMessage}}},
          {"timing",
           {{"minOrderInterval", 0.0},
            {"minStateInterval", 0.0},
            {"defaultStateInterval", seconds(config.state_interval)},
            {"visualizationInterval", seconds(config.visualization_interval)}}}}},
        {section(kProtocolFeatures), {{"optionalParameters", optional}, {"agvActions", factsheet_actions()}}},
        {section(kGeometry), {{"envelopes2d", {envelope(limits.radius)}}}},
        // It carries no load handling device: no load positions, no load sets.
        {section(kLoadHandling), {{"loadPositions", json::array()}, {"loadSets", json::array()}}},
    };
    if (config.protocol.version != "2.0.0") {
        body["vehicleConfig"] = {{"versions", {{{"key", "tolv-vda5050"}, {"value", TOLV_VDA5050_VERSION}}}}};
    }
    return body;
}

}  // namespace tolv_vda5050
