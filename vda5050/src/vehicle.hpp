#pragma once
// One vehicle: its order, actions and controller session, and what it
// reports. Everything here runs on the vehicle's strand of the worker pool,
// one task at a time, so none of it needs a lock; other threads only post
// work (post_*), and the MQTT loop asks whether a timer is due (due()).
//
// Reading the controller: on each of its events and, besides, every
// busy-poll interval while an order or an action runs, else every
// visualization interval. A lost controller makes the vehicle
// CONNECTIONBROKEN (retained) and silent until it is back; it is then read
// again in full before the vehicle says ONLINE.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "action_runner.hpp"
#include "config.hpp"
#include "controller_link.hpp"
#include "mqtt_hub.hpp"
#include "navigation_goal.hpp"
#include "order_book.hpp"
#include "rejections.hpp"
#include "state_message.hpp"
#include "worker_pool.hpp"

namespace tolv_vda5050 {

class Vehicle : public std::enable_shared_from_this<Vehicle> {
public:
    using Clock = std::chrono::steady_clock;

    Vehicle(std::size_t index, const Config& config, WorkerPool& pool, MqttHub& hub);
    ~Vehicle();

    // Any thread.
    void post_start();
    void post_announce();
    void post_message(Topic topic, std::string payload);
    void post_tick();
    bool due(Clock::time_point now) const { return now.time_since_epoch().count() >= next_due_.load(); }

    const std::string& serial() const { return settings_.serial_number; }

private:
    struct Navigation {
        std::string goal_id;
        bool active = false;
    };

    void post(std::function<void()> task);
    void on_controller_event(int code);

    // Controller session
    void try_open();
    bool resync();
    void controller_lost(const char* what);
    bool call_ok(int status, const char* what);
    bool read_view();
    void refresh();

    // Messages
    void handle_order(const std::string& payload);
    void handle_instant_actions(const std::string& payload);
    void reject(const Rejection& rejection, const AnsweredMessage& message);
    void accept_new(Order order);
    void accept_update(Order order);
    bool first_node_reachable(const Node& node) const;
    std::optional<Rejection> unknown_maps(const Order& order) const;

    // Driving
    void drive();
    void follow_navigation();
    void node_reached(const Node& node);
    void set_navigation_error(const std::string& type, const std::string& description, const std::string& node_id);

    // Actions (vehicle_actions.cpp)
    void start_due_actions();
    void start_action(ActionState& state);
    void check_running_actions();
    void cancel_order(ActionState& state);
    void finish(ActionState& state, const char* status, std::string result = {});
    bool controller_accepted(ActionState& state, int status);

    // Reporting
    void announce();
    void publish_state();
    void publish_state_if_changed();
    void publish_visualization();
    void publish_factsheet();
    bool driving() const;
    std::vector<ErrorEntry> all_errors() const;
    void schedule_next();
    void after_task();

    const std::size_t index_;
    const Config& config_;
    const VehicleConfig& settings_;
    WorkerPool& pool_;
    MqttHub& hub_;
    std::shared_ptr<Strand> strand_ = std::make_shared<Strand>();
    std::unique_ptr<ControllerLink> link_;

    std::atomic<Clock::rep> next_due_{0};
    std::atomic<bool> tick_posted_{false};

    // Strand-only state.
    bool controller_up_ = false;
    bool mqtt_ready_ = false;  // the broker has granted the subscriptions once
    bool announced_broken_ = false;
    Clock::time_point reopen_at_{};
    std::chrono::milliseconds reopen_backoff_{0};
    bool logged_down_ = false;
    ControllerView view_{};
    MapData map_;
    VehicleLimits limits_;
    OrderBook book_;
    ActionRunner actions_;
    Navigation navigation_;
    uint64_t goal_counter_ = 0;
    uint64_t command_counter_ = 0;
    // The pause is the vehicle's, across goals: set by startPause, ended by
    // stopPause, whatever goal runs or does not.
    bool paused_ = false;
    // A cancelOrder runs: no goal goes out, and the order's nodes and edges
    // stay until the vehicle stands.
    bool cancelling_ = false;
    // view_ was read in the task that runs: a state it sends is current.
    bool view_fresh_ = false;
    std::optional<uint32_t> queued_edge_actions_;  // the edge whose actions are queued
    Rejections rejections_;
    std::optional<ErrorEntry> navigation_error_;
    std::optional<Clock::time_point> navigation_retry_at_;
    Clock::time_point next_refresh_{};
    Clock::time_point next_visualization_{};
    Clock::time_point next_state_{};
    bool state_forced_ = false;
    nlohmann::json last_state_events_;
};

}  // namespace tolv_vda5050
