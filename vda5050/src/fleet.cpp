#include "fleet.hpp"

#include <algorithm>

namespace tolv_vda5050 {
namespace {

// Opening a session mostly waits (for the TCP handshake, the login, the
// first reads): many threads cost little, and a hundred controllers that
// never answer delay the others' first connect by a few time-outs at most.
constexpr std::size_t kMostOpeners = 64;

}  // namespace

Fleet::Fleet(const Config& config)
    : config_(config),
      pool_(config.worker_threads),
      opener_(std::clamp<std::size_t>(config.vehicles.size(), 1, kMostOpeners)),
      hub_(config, *this) {
    vehicles_.reserve(config.vehicles.size());
    for (std::size_t i = 0; i < config.vehicles.size(); ++i) {
        vehicles_.push_back(std::make_shared<Vehicle>(i, config, pool_, opener_, hub_));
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
    opener_.stop();
    vehicles_.clear();
}

void Fleet::on_ready(std::size_t vehicle) { vehicles_[vehicle]->post_announce(); }

void Fleet::on_message(std::size_t vehicle, Topic topic, std::string payload, bool retained) {
    vehicles_[vehicle]->post_message(topic, std::move(payload), retained);
}

void Fleet::on_tick() {
    const auto now = Vehicle::Clock::now();
    for (auto& vehicle : vehicles_) {
        if (vehicle->due(now)) vehicle->post_tick();
    }
}

}  // namespace tolv_vda5050
