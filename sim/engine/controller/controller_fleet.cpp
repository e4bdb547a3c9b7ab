// The vehicle on a fleet's floor (fleet/floor.hpp): where it starts, where
// it tells the others it stands, and the others near it.
#include "controller/controller_state.hpp"
#include "fleet/start_spots.hpp"

namespace tolv_sim {

using namespace tolv_interface;

std::optional<Pose2d> Controller::State::claim_start_spot() {
    const double radius = settings.vehicle.radius;
    const auto spots = start_spots(maps.current(), world(), radius, options.floor->size());
    const auto spot = options.floor->claim_first_free(options.floor_place, maps.current_id(), spots, radius);
    if (spot) {
        body_published_ = true;
        published_map_ = maps.current_id();
        published_body_ = {position(*spot), radius};
    }
    return spot;
}

void Controller::State::publish_body() {
    if (!options.floor) return;
    const Disc body{position(pose), settings.vehicle.radius};
    // Most vehicles stand still most of the time: nothing to tell then.
    if (body_published_ && body.centre.x == published_body_.centre.x && body.centre.y == published_body_.centre.y &&
        body.radius == published_body_.radius && published_map_ == maps.current_id())
        return;
    options.floor->place(options.floor_place, maps.current_id(), body);
    body_published_ = true;
    published_map_ = maps.current_id();
    published_body_ = body;
}

void Controller::State::others_near(Vec2 centre, double range) {
    if (options.floor) {
        options.floor->others_near(options.floor_place, maps.current_id(), centre, range, neighbours);
    } else {
        neighbours.clear();
    }
}

bool Controller::State::free_on_floor(const std::string& map_id, Vec2 centre) const {
    return !options.floor ||
           options.floor->free_for(options.floor_place, map_id, Disc{centre, settings.vehicle.radius});
}

bool Controller::State::closing_in_on_vehicle(const Pose2d& next) {
    if (!options.floor) return false;
    const Vec2 here = position(pose), there = position(next);
    const double step = distance(here, there);
    if (step == 0.0) return false;  // turning on the spot: a disc sweeps nothing new
    const double radius = settings.vehicle.radius;
    others_near(here, radius + kVehicleGap + step);
    if (neighbours.empty()) return false;
    const double next_clearance = clearance_from(neighbours, there);
    return next_clearance < radius && next_clearance < clearance_from(neighbours, here) - 1e-9;
}

}  // namespace tolv_sim
