#pragma once
// The adapter process: the MQTT hub (one loop thread), the worker pool (a
// fixed number of threads), the opener pool (threads that wait for
// controllers being connected, so that the workers never do) and one Vehicle
// per configured vehicle. It routes
// what the hub receives to the vehicles' strands and, on every hub tick,
// posts the timers that are due.
//
// Shutdown (stop): the hub says OFFLINE for every vehicle and disconnects,
// then the pools finish their running tasks and join, then the vehicles
// close their controller sessions.
#include <chrono>
#include <memory>
#include <vector>

#include "config.hpp"
#include "mqtt_hub.hpp"
#include "vehicle.hpp"
#include "worker_pool.hpp"

namespace tolv_vda5050 {

class Fleet : public MqttListener {
public:
    explicit Fleet(const Config& config);
    ~Fleet() override;

    void start();
    void stop(std::chrono::milliseconds grace);

    void on_ready(std::size_t vehicle) override;
    void on_message(std::size_t vehicle, Topic topic, std::string payload, bool retained) override;
    void on_tick() override;

private:
    const Config& config_;
    WorkerPool pool_;
    WorkerPool opener_;
    MqttHub hub_;
    std::vector<std::shared_ptr<Vehicle>> vehicles_;
};

}  // namespace tolv_vda5050
