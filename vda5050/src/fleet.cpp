/*
 * Ties the hub's callbacks to the vehicles by posting work to them, so the hub's thread does not
 * wait for a controller. A vehicle's index is its place in the configuration, and the hub numbers
 * its links the same way.
 */
#include "fleet.hpp"

namespace tolv_vda5050 {

Fleet::Fleet(const Config& config) : config_(config), pool_(config.worker_threads), hub_(config, *this) {
    vehicles_.reserve(config.vehicles.size());
    for (std::size_t i = 0; i < config.vehicles.size(); ++i) {
        vehicles_.push_back(std::make_shared<Vehicle>(i, config, pool_, hub_));
    }
}

Fleet::~Fleet() { stop(std::chrono::milliseconds(0)); }

void Fleet::start() {
    // Posted before the hub starts, so each vehicle's start task precedes its first MQTT event.
    for (auto& vehicle : vehicles_) vehicle->post_start();
    hub_.start();
}

void Fleet::stop(std::chrono::milliseconds grace) {
    hub_.stop(grace);
    pool_.stop();
    vehicles_.clear();
}

void Fleet::on_ready(std::size_t vehicle) { vehicles_[vehicle]->post_announce(); }

void Fleet::on_message(std::size_t vehicle, Topic topic, std::string payload) {
    vehicles_[vehicle]->post_message(topic, std::move(payload));
}

void Fleet::on_tick() {
    const auto now = Vehicle::Clock::now();
    for (auto& vehicle : vehicles_) {
        if (vehicle->due(now)) vehicle->post_tick();
    }
}

}  // namespace tolv_vda5050
