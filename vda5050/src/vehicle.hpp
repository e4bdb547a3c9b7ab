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
//
// Opening the controller session (connect, login, the first reads) runs on
// the opener pool, not on the workers: a controller that accepts and never
// answers holds an opener thread for its time-outs, never a worker another
// vehicle needs. Meanwhile the strand goes on serving the vehicle's messages.
//
// Messages wait in the vehicle's Inbox (bounded; cancel and pause first) and
// are handled in batches: stateRequests and factsheetRequests of one batch
// send one state and one factsheet. While the controller is unreachable a
// cancelOrder, startPause or stopPause is held and carried out first when it
// is back, before the order is followed up; other instant actions FAIL and
// orders are refused, each with an error. A retained message is never
// carried out: the broker kept it from some earlier session.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "action_runner.hpp"
#include "config.hpp"
#include "controller_link.hpp"
#include "inbox.hpp"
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

    Vehicle(std::size_t index, const Config& config, WorkerPool& pool, WorkerPool& opener, MqttHub& hub);
    ~Vehicle();

    // Any thread.
    void post_start();
    void post_announce();
    void post_message(Topic topic, std::string payload, bool retained);
    void post_tick();
    bool due(Clock::time_point now) const { return now.time_since_epoch().count() >= next_due_.load(); }

    const std::string& serial() const { return settings_.serial_number; }

private:
    struct Navigation {
        std::string goal_id;
        bool active = false;
    };

    // What opening the controller session gave.
    struct Opened {
        bool ok = false;
        std::string why;
        ControllerView view;
        MapData map;
        VehicleLimits limits;
    };

    void post(std::function<void()> task);
    void on_controller_event(int code);
    void fault(const std::string& what);

    // Controller session
    void try_open();
    static Opened open_session(ControllerLink& link);
    void opened(Opened result);
    void controller_lost(const char* what);
    bool call_ok(int status, const char* what);
    bool read_view();
    void refresh();

    // Messages
    void handle_inbox();
    void handle_message(const InboxMessage& message);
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
    static bool holdable(const Action& action);
    bool held_for_link(ActionState& state, int result, const char* what);
    void start_held_actions();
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
    WorkerPool& opener_;
    MqttHub& hub_;
    const ExpectedHeader expected_header_;
    std::shared_ptr<Strand> strand_ = std::make_shared<Strand>();
    std::shared_ptr<Strand> open_strand_ = std::make_shared<Strand>();
    Inbox inbox_;
    std::atomic<bool> inbox_posted_{false};
    std::unique_ptr<ControllerLink> link_;

    std::atomic<Clock::rep> next_due_{0};
    std::atomic<bool> tick_posted_{false};

    // Strand-only state.
    bool controller_up_ = false;
    bool opening_ = false;  // the opener pool has the link: the strand leaves it alone
    std::vector<std::string> held_actions_;  // actionIds carried out when the controller is back
    bool factsheet_requested_ = false;
    bool rejected_ = false;  // a message of the current batch was refused
    std::optional<ErrorEntry> fault_;  // the last internal failure, until an order is accepted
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
