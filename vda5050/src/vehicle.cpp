#include "vehicle.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "action_catalog.hpp"
#include "factsheet.hpp"
#include "log.hpp"
#include "state_budget.hpp"

namespace tolv_vda5050 {
namespace {

using std::chrono::milliseconds;
namespace status = tolv_interface::status;
namespace event = tolv_interface::event;
using tolv_interface::FeedbackStatus;

constexpr milliseconds kFirstReopen{1000};
constexpr milliseconds kLongestReopen{10000};
// A goal the controller refused for now (busy, another mode) is tried again.
constexpr milliseconds kNavigationRetry{1000};
// Controller error of a goal it could not plan (docs/simulator.md).
constexpr int kGoalUnreachable = 2001;
// Timers of many vehicles are spread over this many slots of an interval,
// so that the fleet's reads do not all come at once.
constexpr int kStaggerSlots = 20;
// Each of the inbox's two queues: messages, and multiples of the longest
// message, waiting at once.
constexpr std::size_t kInboxMessages = 256;
constexpr std::size_t kInboxLongestMessages = 4;

}  // namespace

Vehicle::Vehicle(std::size_t index, const Config& config, WorkerPool& pool, WorkerPool& opener, MqttHub& hub)
    : index_(index),
      config_(config),
      settings_(config.vehicles[index]),
      pool_(pool),
      opener_(opener),
      hub_(hub),
      expected_header_{config.protocol.manufacturer, config.vehicles[index].serial_number, config.protocol.version},
      inbox_(kInboxMessages, kInboxLongestMessages * (config.max_message_bytes + 1)) {
    const auto now = Clock::now();
    const auto slot = static_cast<int>(index % kStaggerSlots);
    next_refresh_ = now + config.visualization_interval * slot / kStaggerSlots;
    next_visualization_ = next_refresh_;
    next_state_ = now + config.state_interval;
}

Vehicle::~Vehicle() = default;

void Vehicle::post(std::function<void()> task) {
    auto self = shared_from_this();
    pool_.post(strand_, [self, task = std::move(task)] {
        try {
            task();
            self->after_task();
        } catch (const std::exception& error) {
            self->fault(error.what());
        }
    });
}

// Whatever went wrong stays with this vehicle: it is logged and reported,
// and the adapter serves the others on.
void Vehicle::fault(const std::string& what) {
    log_line(serial(), "internal error: " + what);
    try {
        fault_ = ErrorEntry{"internalError", "WARNING", "the adapter failed: " + what, {}};
        state_forced_ = true;
        after_task();
    } catch (const std::exception& error) {
        log_line(serial(), "internal error while reporting it: " + std::string(error.what()));
    }
}

void Vehicle::post_start() {
    // The link belongs to the vehicle and holds this callback: a shared pointer in it would be a
    // cycle that keeps both alive forever. The callback merely posts a task, so the controller's
    // event is handled like other work.
    std::weak_ptr<Vehicle> weak = weak_from_this();
    post([this, weak] {
        link_ = std::make_unique<ControllerLink>(settings_, [weak](int code) {
            if (auto vehicle = weak.lock()) vehicle->on_controller_event(code);
        });
        try_open();
    });
}

void Vehicle::post_announce() {
    post([this] {
        // Remembered for later: from now on try_open() announces the vehicle itself after each
        // reconnect.
        mqtt_ready_ = true;
        announce();
    });
}

void Vehicle::post_message(Topic topic, std::string payload, bool retained) {
    inbox_.put(InboxMessage{topic, std::move(payload), retained});
    if (inbox_posted_.exchange(true)) return;
    post([this] { handle_inbox(); });
}

void Vehicle::post_tick() {
    // At most one tick waits in the queue, however slow the controller is; further ones are
    // dropped until it starts.
    if (tick_posted_.exchange(true)) return;
    post([this] {
        // Cleared before the work, so a tick that arrives during a long read is queued and not
        // lost.
        tick_posted_.store(false);
        if (!link_) return;
        const auto now = Clock::now();
        if (!controller_up_) {
            if (now >= reopen_at_) try_open();
            return;
        }
        if (now >= next_refresh_) refresh();
        // refresh() may have found the link dead, so controller_up_ is tested again before
        // anything read from the controller is published as current.
        if (controller_up_ && now >= next_visualization_) publish_visualization();
        if (controller_up_ && now >= next_state_) publish_state();
    });
}

void Vehicle::on_controller_event(int code) {
    post([this, code] {
        if (code == event::kConnectionLost) {
            controller_lost("the connection was lost");
        } else if (controller_up_) {
            refresh();
        }
    });
}

// --- controller session -----------------------------------------------------

void Vehicle::try_open() {
    if (opening_) return;
    opening_ = true;
    auto self = shared_from_this();
    opener_.post(open_strand_, [self] {
        Opened result;
        try {
            result = open_session(*self->link_);
        } catch (const std::exception& error) {
            result.why = std::string("opening the session failed: ") + error.what();
        }
        self->post([self, result = std::move(result)]() mutable { self->opened(std::move(result)); });
    });
}

// On the opener pool, while the strand leaves the link alone (opening_).
Vehicle::Opened Vehicle::open_session(ControllerLink& link) {
    Opened result;
    result.ok = link.open(result.why) && link.read_view(result.view) && link.read_map(result.map) &&
                link.read_limits(result.limits);
    if (!result.ok && result.why.empty()) result.why = "the controller did not answer its first reads";
    return result;
}

void Vehicle::opened(Opened result) {
    opening_ = false;
    if (!result.ok) {
        const std::string& why = result.why;
        if (!logged_down_) log_line(serial(), why + "; trying again");
        logged_down_ = true;
        if (!announced_broken_) hub_.publish(index_, Topic::kConnection, connection_body("CONNECTIONBROKEN"));
        announced_broken_ = true;
        reopen_backoff_ = std::clamp(reopen_backoff_ * 2, kFirstReopen, kLongestReopen);
        reopen_at_ = Clock::now() + reopen_backoff_;
        return;
    }
    view_ = std::move(result.view);
    map_ = std::move(result.map);
    limits_ = std::move(result.limits);
    controller_up_ = true;
    logged_down_ = false;
    announced_broken_ = false;
    reopen_backoff_ = milliseconds(0);
    log_line(serial(), "controller " + settings_.controller_host + ":" + std::to_string(settings_.controller_port) +
                           " connected");
    // A cancel or pause that came meanwhile goes first: an order cancelled
    // while the controller was away never drives on.
    start_held_actions();
    // An order in progress goes on: a navigation that ended meanwhile is
    // followed up, one the controller no longer knows is sent again.
    if (controller_up_ && navigation_.active) follow_navigation();
    if (!controller_up_) return;
    // Before the broker is ready, on_ready announces the vehicle.
    if (mqtt_ready_) announce();
    start_due_actions();
    drive();
}

void Vehicle::controller_lost(const char* what) {
    // One outage can be reported twice, by a failed call and by the connection event; the second
    // report ends here. The book, the actions and navigation_ are deliberately left alone, so the
    // order can go on after the reconnect.
    if (!controller_up_) return;
    controller_up_ = false;
    log_line(serial(), std::string("controller lost (") + what + "); the vehicle is CONNECTIONBROKEN until it is back");
    hub_.publish(index_, Topic::kConnection, connection_body("CONNECTIONBROKEN"));
    announced_broken_ = true;
    link_->close();
    reopen_backoff_ = kFirstReopen;
    reopen_at_ = Clock::now() + reopen_backoff_;
}

// True for success alone. A link failure also ends the session, so after false the caller must
// look at controller_up_ to tell a refusal from a lost controller.
bool Vehicle::call_ok(int result, const char* what) {
    if (result == status::kOk) return true;
    if (ControllerLink::is_link_failure(result)) controller_lost(what);
    return false;
}

bool Vehicle::read_view() {
    if (!link_->read_view(view_)) {
        if (link_->last_call_failed_link()) controller_lost("reading the running state");
        return false;
    }
    view_fresh_ = true;
    return true;
}

void Vehicle::refresh() {
    if (!controller_up_ || !read_view()) return;
    if (navigation_.active) follow_navigation();
    if (!controller_up_) return;
    check_running_actions();
    start_due_actions();
    drive();
    // A vehicle still rolling is read as often as a busy one: its state
    // says when it stands.
    const bool busy = !book_.idle() || actions_.busy() || navigation_.active || driving();
    next_refresh_ = Clock::now() + (busy ? config_.busy_poll_interval : config_.visualization_interval);
}

// --- orders -------------------------------------------------------------------

void Vehicle::handle_inbox() {
    inbox_posted_.store(false);
    for (const InboxMessage& message : inbox_.take_all()) {
        handle_message(message);
        // A rejection replaces the one before it: each goes out in a state of
        // its own, or the fleet manager would never see the earlier ones.
        if (rejected_ && controller_up_) publish_state();
        rejected_ = false;
    }
    for (const auto& [topic, dropped] : inbox_.take_dropped()) {
        const std::string count = std::to_string(dropped) + " " + topic_name(topic) + " messages";
        log_line(serial(), count + " dropped: they came faster than they were handled");
        reject(Rejection{"messageFloodError",
                         count + " were dropped unread: more than " + std::to_string(kInboxMessages) +
                             " waited at once",
                         {{"dropped", std::to_string(dropped)}}},
               AnsweredMessage{topic_name(topic), std::nullopt, std::nullopt, std::nullopt});
    }
    if (factsheet_requested_ && controller_up_) publish_factsheet();
    factsheet_requested_ = false;
}

void Vehicle::handle_message(const InboxMessage& message) {
    const char* topic = topic_name(message.topic);
    if (message.retained) {
        // Left on the broker by some earlier sender, it would run at every
        // start of the adapter. Read only to name it in the answer.
        const AnsweredMessage answered =
            message.topic == Topic::kOrder
                ? parse_order(message.payload, config_.max_message_bytes, expected_header_).answered
                : parse_instant_actions(message.payload, config_.max_message_bytes, expected_header_).answered;
        reject(Rejection{"validationError",
                         std::string("a retained ") + topic + " message is never carried out: send it unretained",
                         {{"field", "retain"}}},
               answered);
        return;
    }
    if (message.topic == Topic::kOrder) {
        handle_order(message.payload);
    } else {
        handle_instant_actions(message.payload);
    }
}

void Vehicle::handle_order(const std::string& payload) {
    // Whatever comes of it, a state goes out at once: a fleet manager that
    // resends an order waits for the state that echoes it.
    state_forced_ = true;
    auto parsed = parse_order(payload, config_.max_message_bytes, expected_header_);
    const AnsweredMessage& answered = parsed.answered;
    if (!parsed.message) {
        reject(parsed.rejection, answered);
        return;
    }
    Order& order = *parsed.message;
    if (!controller_up_) {
        reject(Rejection{"orderError", "the controller cannot be reached: the order was not taken", {}}, answered);
        return;
    }
    if (auto refused = unknown_maps(order)) {
        reject(*refused, answered);
        return;
    }
    const auto all_locatable = [&] {
        return std::all_of(order.nodes.begin(), order.nodes.end(),
                           [&](const Node& node) { return locatable(node, map_, config_.node_tolerance_m); });
    };
    // Stations may have been added since the map was read.
    if (!all_locatable() && !link_->read_map(map_)) {
        if (link_->last_call_failed_link()) controller_lost("reading the map");
        return;
    }
    for (const Node& node : order.nodes) {
        if (!locatable(node, map_, config_.node_tolerance_m)) {
            reject(Rejection{"orderError",
                             "node " + node.id + " is no station of map " + map_.map_id + " and has no position",
                             {{"nodeId", node.id}}},
                   answered);
            return;
        }
    }
    const auto decision =
        book_.decide(order, actions_.busy(), [this](const Node& node) { return first_node_reachable(node); });
    switch (decision.verdict) {
        case OrderBook::Verdict::kReject: reject(decision.rejection, answered); break;
        case OrderBook::Verdict::kIgnore: break;
        case OrderBook::Verdict::kAcceptNew: accept_new(std::move(order)); break;
        case OrderBook::Verdict::kAcceptUpdate: accept_update(std::move(order)); break;
    }
}

void Vehicle::handle_instant_actions(const std::string& payload) {
    auto parsed = parse_instant_actions(payload, config_.max_message_bytes, expected_header_);
    if (!parsed.message) {
        reject(parsed.rejection, parsed.answered);
        return;
    }
    // Each action is taken or refused on its own.
    for (const Action& action : parsed.message->actions) {
        const bool room = actions_.room_for_instant();
        ActionState& state = actions_.add_instant(action, parsed.answered);
        if (!room) {
            finish(state, "FAILED", "too many instant actions are not done yet");
            reject(Rejection{"actionError", "too many instant actions are not done yet", {{"actionId", action.id}}},
                   parsed.answered);
            continue;
        }
        if (auto refused = check_action(action, ActionScope::kInstant)) {
            finish(state, "FAILED", refused->description);
            reject(*refused, parsed.answered);
            continue;
        }
        if (controller_up_) {
            start_action(state);
        } else if (holdable(action)) {
            held_actions_.push_back(action.id);
        } else {
            finish(state, "FAILED", "the controller cannot be reached");
            reject(Rejection{"actionError", "the controller cannot be reached: " + action.type + " failed",
                             {{"actionId", action.id}}},
                   parsed.answered);
        }
    }
    drive();
}

std::optional<Rejection> Vehicle::unknown_maps(const Order& order) const {
    for (const Node& node : order.nodes) {
        if (node.position && config_.controller_map(node.position->map_id) != map_.map_id) {
            return Rejection{"orderError",
                             "map " + node.position->map_id + " is not the vehicle's current map",
                             {{"nodeId", node.id}, {"mapId", node.position->map_id}}};
        }
    }
    return std::nullopt;
}

bool Vehicle::first_node_reachable(const Node& node) const {
    // Uses the pose of the last read, not a fresh one, so it can lag by up to a polling interval
    // or more.
    return stands_on(node, view_.pose, map_, config_.node_tolerance_m);
}

void Vehicle::reject(const Rejection& rejection, const AnsweredMessage& message) {
    const std::string header = message.header_id ? " headerId " + std::to_string(*message.header_id) : "";
    log_line(serial(), "warning: " + message.topic + header + " refused (" + rejection.type + "): " +
                           rejection.description);
    rejections_.add(rejection, message);
    state_forced_ = true;
    rejected_ = true;
}

void Vehicle::accept_new(Order order) {
    rejections_.clear();
    fault_.reset();
    navigation_error_.reset();
    navigation_retry_at_.reset();
    navigation_ = {};
    queued_edge_actions_.reset();
    actions_.clear_for_new_order();
    for (const Node& node : order.nodes) actions_.add_waiting(node.actions);
    for (const Edge& edge : order.edges) actions_.add_waiting(edge.actions, edge.sequence_id);
    node_reached(book_.start(std::move(order)));
}

void Vehicle::accept_update(Order update) {
    // Unlike accept_new(), this leaves a running navigation and a navigation error as they are.
    rejections_.clear();
    // Actions of the old horizon sent again keep their state; the others fail.
    std::set<std::string> resent;
    for (const Node& node : update.nodes) {
        for (const Action& action : node.actions) resent.insert(action.id);
    }
    for (const Edge& edge : update.edges) {
        for (const Action& action : edge.actions) resent.insert(action.id);
    }
    std::vector<Action> dropped;
    // If the old horizon held actions a and b and the update brings b and c, then a fails, b keeps
    // its state and c is added as new below.
    for (Action& action : book_.extend(update)) {
        if (!resent.count(action.id)) dropped.push_back(std::move(action));
    }
    actions_.fail(dropped, "dropped with the horizon");
    const auto add_new = [this](const std::vector<Action>& actions, std::optional<uint32_t> edge) {
        std::vector<Action> fresh;
        for (const Action& action : actions) {
            if (actions_.find(action.id) == nullptr) fresh.push_back(action);
        }
        actions_.add_waiting(fresh, edge);
    };
    // The stitching node keeps its earlier actions.
    for (std::size_t i = 1; i < update.nodes.size(); ++i) add_new(update.nodes[i].actions, std::nullopt);
    for (const Edge& edge : update.edges) add_new(edge.actions, edge.sequence_id);
    drive();
}

// --- driving ------------------------------------------------------------------

void Vehicle::node_reached(const Node& node) {
    // The edge just travelled is closed before the node's own actions are queued. At the first
    // node of an order no edge has been entered and there is nothing to end.
    if (queued_edge_actions_) actions_.end_edge_actions(*queued_edge_actions_);
    queued_edge_actions_.reset();
    actions_.queue(node.actions);
    start_due_actions();
    drive();
}

void Vehicle::drive() {
    if (!controller_up_ || paused_ || cancelling_ || navigation_.active) return;
    const auto now = Clock::now();
    if (navigation_error_ && !(navigation_retry_at_ && now >= *navigation_retry_at_)) return;
    const Node* target = book_.next_target();
    if (target == nullptr) return;
    const Edge* edge = book_.next_edge();
    if (queued_edge_actions_ != edge->sequence_id) {
        queued_edge_actions_ = edge->sequence_id;
        actions_.queue(edge->actions);
        start_due_actions();
    }
    if (actions_.holds_vehicle() || !controller_up_) return;
    const std::string goal_id = serial() + "-goal-" + std::to_string(++goal_counter_);
    const auto goal = goal_for(book_.last_node_passed(), *target, *edge, map_, config_.node_tolerance_m, goal_id);
    const int result = link_->client().setNavGoal(goal);
    if (result == status::kOk) {
        navigation_ = {goal_id, true};
        navigation_error_.reset();
        navigation_retry_at_.reset();
        return;
    }
    if (ControllerLink::is_link_failure(result)) {
        controller_lost("sending a goal");
        return;
    }
    const bool lasting = result == status::kUnreachable || result == status::kNotFound ||
                         result == status::kInvalidArgument;
    set_navigation_error(lasting ? "noRouteError" : "navigationError",
                         "the controller refused the goal to node " + target->id + " (status " +
                             std::to_string(result) + ")",
                         target->id);
    if (lasting) {
        navigation_retry_at_.reset();
    } else {
        navigation_retry_at_ = now + kNavigationRetry;
    }
}

void Vehicle::follow_navigation() {
    tolv_interface::NavInfo nav;
    if (!link_->read_nav(nav)) {
        if (link_->last_call_failed_link()) controller_lost("reading the navigation");
        return;
    }
    if (nav.header.id != navigation_.goal_id) {
        // The controller forgot the goal (it restarted) or runs another one:
        // drive() sends it again.
        navigation_.active = false;
        return;
    }
    const Node* target = book_.next_target();
    const std::string target_id = target ? target->id : "";
    switch (nav.status) {
        case FeedbackStatus::FINISHED:
            // Cleared before node_reached(), whose drive() would otherwise return without sending
            // the next goal.
            navigation_.active = false;
            node_reached(book_.reach_next());
            break;
        case FeedbackStatus::FAILED:
            // No retry time is set here or for a cancelled goal, so drive() does not resend it by
            // itself.
            navigation_.active = false;
            set_navigation_error(nav.header.error_code == kGoalUnreachable ? "noRouteError" : "navigationError",
                                 "the navigation to node " + target_id + " failed (controller error " +
                                     std::to_string(nav.header.error_code) + ")",
                                 target_id);
            break;
        case FeedbackStatus::CANCELED:
            navigation_.active = false;
            set_navigation_error("navigationError", "the navigation to node " + target_id +
                                                        " was cancelled on the controller", target_id);
            break;
        default: break;
    }
}

void Vehicle::set_navigation_error(const std::string& type, const std::string& description,
                                   const std::string& node_id) {
    // There is one navigation error at a time; a newer one replaces it.
    navigation_error_ = ErrorEntry{type, "WARNING", description, {{"nodeId", node_id}, {"orderId", book_.order_id()}}};
}

// --- reporting ----------------------------------------------------------------

void Vehicle::announce() {
    if (!controller_up_) {
        hub_.publish(index_, Topic::kConnection, connection_body("CONNECTIONBROKEN"));
        return;
    }
    // ONLINE goes first, then what the vehicle is, then how it stands.
    hub_.publish(index_, Topic::kConnection, connection_body("ONLINE"));
    publish_factsheet();
    publish_state();
}

bool Vehicle::driving() const {
    constexpr double kStanding = 0.01;  // m/s and rad/s
    const auto& speed = view_.info.current_speed;
    return std::fabs(speed.v) > kStanding || std::fabs(speed.w) > kStanding;
}

std::vector<ErrorEntry> Vehicle::all_errors() const {
    std::vector<ErrorEntry> errors = rejections_.errors();
    if (fault_) errors.push_back(*fault_);
    for (const std::string& fault : limits_.faults) errors.push_back(ErrorEntry{"controllerDataError", "WARNING", fault, {}});
    if (navigation_error_) errors.push_back(*navigation_error_);
    for (auto& error : controller_errors(view_.errors)) errors.push_back(std::move(error));
    return errors;
}

void Vehicle::publish_state() {
    const auto errors = all_errors();
    StateInputs inputs{book_, actions_, view_, errors, config_.vda_map(map_.map_id), driving(),
                       paused_ || view_.info.pause};
    nlohmann::json body = state_body(inputs);
    last_state_events_ = without_continuous_fields(body);
    fit_state(body, config_.max_message_bytes);
    hub_.publish(index_, Topic::kState, std::move(body));
    next_state_ = Clock::now() + config_.state_interval;
    state_forced_ = false;
}

void Vehicle::publish_state_if_changed() {
    if (!controller_up_) return;
    if (!state_forced_) {
        const auto errors = all_errors();
        StateInputs inputs{book_, actions_, view_, errors, config_.vda_map(map_.map_id), driving(),
                           paused_ || view_.info.pause};
        if (without_continuous_fields(state_body(inputs)) == last_state_events_) return;
    }
    // A state that tells of an event carries the position and motion of now,
    // not of the last poll.
    if (!view_fresh_ && !read_view()) return;
    publish_state();
}

void Vehicle::publish_visualization() {
    hub_.publish(index_, Topic::kVisualization, visualization_body(view_, config_.vda_map(map_.map_id)));
    const auto now = Clock::now();
    // Adding to the due time, not to now, keeps the vehicle's slot: with 1000 ms, due at 5000 and
    // sent at 5040, the next is due at 6000. If it is sent at 7300 instead, 6000 has passed and it
    // becomes 8300.
    next_visualization_ += config_.visualization_interval;
    if (next_visualization_ <= now) next_visualization_ = now + config_.visualization_interval;
}

void Vehicle::publish_factsheet() { hub_.publish(index_, Topic::kFactsheet, factsheet_body(config_, limits_)); }

void Vehicle::schedule_next() {
    // While the opener has the session nothing is due: opened() schedules.
    const auto idle = opening_ ? Clock::time_point::max() : reopen_at_;
    const auto next = controller_up_ ? std::min({next_refresh_, next_visualization_, next_state_}) : idle;
    next_due_.store(next.time_since_epoch().count());
}

void Vehicle::after_task() {
    publish_state_if_changed();
    view_fresh_ = false;
    schedule_next();
}

}  // namespace tolv_vda5050
