#include "fleet/start_spots.hpp"

#include <algorithm>

#include "controller/controller_state.hpp"
#include "fleet/floor.hpp"

namespace tolv_sim {

using tolv_interface::Pose2d;

namespace {

// A radius of 0.3 needs 0.7 m and so gets 1.0; a radius of 0.6 gets 1.3.
double spacing(double radius) { return std::max(kStartSpotSpacing, 2.0 * radius + kVehicleGap); }

bool is_home_station(const tolv_interface::StationMark& station) {
    return station.type == kChargingStationType || station.type == kParkingStationType;
}

}  // namespace

std::vector<Pose2d> start_spots(const tolv_interface::MapAllInfo* map, const WorldModel& world, double radius,
                                std::size_t vehicles) {
    std::vector<Pose2d> spots;
    const double step = spacing(radius);
    if (map == nullptr || world.empty()) {
        spots.reserve(vehicles);
        for (std::size_t i = 0; i < vehicles; ++i) spots.push_back({double(i) * step, 0.0, 0.0});
        return spots;
    }
    auto offer = [&](const Pose2d& pose) {
        if (world.clear(position(pose), radius, false)) spots.push_back(pose);
    };
    for (const auto& station : map->stations)
        if (is_home_station(station)) offer(station.pose);
    for (const auto& station : map->stations)
        if (!is_home_station(station)) offer(station.pose);
    const Vec2 origin = world.center_of({0, 0}) - Vec2{world.resolution() / 2.0, world.resolution() / 2.0};
    const double width = world.width() * world.resolution(), height = world.height() * world.resolution();
    for (double y = step / 2.0; y < height; y += step)
        for (double x = step / 2.0; x < width; x += step) offer({origin.x + x, origin.y + y, 0.0});
    return spots;
}

}  // namespace tolv_sim
