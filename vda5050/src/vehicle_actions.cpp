// What each action does on the controller, and when it is done.
#include <sstream>

#include "action_catalog.hpp"
#include "log.hpp"
#include "vehicle.hpp"

namespace tolv_vda5050 {
namespace {

namespace status = tolv_interface::status;
using tolv_interface::FeedbackStatus;
using tolv_interface::RunningMode;

// The charging board was not reached (docs/simulator.md).
constexpr int kBoardNotReached = 3003;
// "" is the controller's nearest charging station when docking and its
// leave station when leaving.
const std::string kDefaultStation;
constexpr std::size_t kLogReportLines = 20;

double number_parameter(const Action& action, const char* key) { return action.parameter(key)->get<double>(); }

std::vector<std::string> last_lines(const std::string& text, std::size_t count) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(std::move(line));
        if (lines.size() > count) lines.erase(lines.begin());
    }
    return lines;
}

}  // namespace

bool Vehicle::holdable(const Action& action) {
    return action.type == "cancelOrder" || action.type == "startPause" || action.type == "stopPause";
}

// A cancel or pause the controller could not be told of stays WAITING and is
// carried out when the controller is back, before anything else.
bool Vehicle::held_for_link(ActionState& state, int result, const char* what) {
    if (!ControllerLink::is_link_failure(result)) return false;
    state.status = "WAITING";
    held_actions_.push_back(state.action.id);
    controller_lost(what);
    return true;
}

void Vehicle::start_held_actions() {
    std::vector<std::string> held;
    held.swap(held_actions_);
    for (const std::string& id : held) {
        ActionState* state = actions_.find(id);
        if (state == nullptr || state->status != "WAITING") continue;
        if (controller_up_) {
            start_action(*state);
        } else {
            held_actions_.push_back(id);
        }
    }
}

void Vehicle::start_due_actions() {
    for (ActionState* state : actions_.next_to_start()) start_action(*state);
}

void Vehicle::finish(ActionState& state, const char* result_status, std::string result) {
    state.status = result_status;
    state.result = std::move(result);
}

bool Vehicle::controller_accepted(ActionState& state, int result) {
    if (result == status::kOk) return true;
    if (ControllerLink::is_link_failure(result)) {
        finish(state, "FAILED", "the controller could not be reached");
        controller_lost(state.action.type.c_str());
        return false;
    }
    finish(state, "FAILED", "the controller refused it (status " + std::to_string(result) + ")");
    return false;
}

void Vehicle::start_action(ActionState& state) {
    const std::string& type = state.action.type;
    auto& client = link_->client();
    tolv_interface::Header command{};
    command.id = serial() + "-command-" + std::to_string(++command_counter_);
    state.command_id = command.id;
    state.started = Clock::now();
    const bool has_order = !book_.idle();

    if (type == "startPause") {
        // The controller holds the goal it drives and any sent later; the
        // pause is done once the vehicle stands.
        const int result = client.pauseAgvSpeed();
        if (held_for_link(state, result, "pausing") || !controller_accepted(state, result)) return;
        paused_ = true;
        state.status = "RUNNING";
    } else if (type == "stopPause") {
        // Always to the controller: a pause outlives the goal it stopped.
        const int result = client.resumeAgvSpeed();
        if (held_for_link(state, result, "resuming") || !controller_accepted(state, result)) return;
        paused_ = false;
        state.status = "RUNNING";
    } else if (type == "cancelOrder") {
        cancel_order(state);
    } else if (type == "startCharging") {
        if (state.instant && has_order) return finish(state, "FAILED", "the vehicle has an order");
        if (view_.info.running_mode == RunningMode::CHARGING) return finish(state, "FINISHED", "already charging");
        if (!controller_accepted(state, client.forcedAgvToChargingBoard(command, kDefaultStation))) return;
        state.status = "RUNNING";
    } else if (type == "stopCharging") {
        if (view_.info.running_mode != RunningMode::CHARGING) return finish(state, "FINISHED", "not charging");
        if (!controller_accepted(state, client.forcedAgvLeaveChargingBoard(command, kDefaultStation))) return;
        state.status = "RUNNING";
    } else if (type == "initPosition") {
        if (state.instant && has_order) return finish(state, "FAILED", "the vehicle has an order");
        const std::string map_id = state.action.parameter("mapId")->get<std::string>();
        if (config_.controller_map(map_id) != map_.map_id) {
            return finish(state, "FAILED", "map " + map_id + " is not the vehicle's current map");
        }
        const tolv_interface::Pose2d pose{number_parameter(state.action, "x"), number_parameter(state.action, "y"),
                                          number_parameter(state.action, "theta")};
        if (!controller_accepted(state, client.relocation(pose, command))) return;
        state.status = "RUNNING";
    } else if (type == "stateRequest") {
        finish(state, "FINISHED");
        state_forced_ = true;
    } else if (type == "factsheetRequest") {
        // One factsheet for all the requests of a batch (handle_inbox).
        finish(state, "FINISHED");
        factsheet_requested_ = true;
    } else if (type == "logReport") {
        const std::string log = client.getAgvLogMessage();
        if (!controller_accepted(state, client.errorCode())) return;
        log_line(serial(), "logReport (" + state.action.parameter("reason")->get<std::string>() +
                               "); the controller's last log lines follow");
        // A line each: log_line keeps every one of them on its own line.
        for (const std::string& line : last_lines(log, kLogReportLines)) log_line(serial(), "controller log: " + line);
        finish(state, "FINISHED");
    } else if (type == kSignalAction) {
        if (!controller_accepted(state, client.soundLightPrompt())) return;
        state.status = "RUNNING";
    } else {
        // check_action lets nothing else through.
        finish(state, "FAILED", "not supported");
    }
}

void Vehicle::check_running_actions() {
    const auto now = Clock::now();
    const bool standing = !driving();
    const auto mode = view_.info.running_mode;
    for (ActionState* state : actions_.active()) {
        const std::string& type = state->action.type;
        if (type == "startPause") {
            if (standing) finish(*state, "FINISHED");
        } else if (type == "stopPause") {
            if (!view_.info.pause) finish(*state, "FINISHED");
        } else if (type == "cancelOrder") {
            // What is ahead goes in the state that says FINISHED: a fleet
            // manager that ends an order when its nodes are gone sees the
            // cancel, not a completion.
            if (!navigation_.active && standing) {
                book_.cancel();
                cancelling_ = false;
                finish(*state, "FINISHED");
            }
        } else if (type == "startCharging") {
            if (mode == RunningMode::CHARGING) {
                finish(*state, "FINISHED");
            } else {
                for (const auto& error : view_.errors) {
                    if (error.error_code == kBoardNotReached) finish(*state, "FAILED", error.name);
                }
            }
        } else if (type == "stopCharging") {
            if (mode != RunningMode::CHARGING && standing) finish(*state, "FINISHED");
        } else if (type == "initPosition") {
            const auto async = link_->client().getAsyncInterfaceResultStatus();
            if (!call_ok(link_->client().errorCode(), "reading the relocation")) return;
            const auto& relocation = async.relocation_status;
            if (relocation.header.id != state->command_id) continue;
            if (relocation.status == FeedbackStatus::FINISHED) {
                finish(*state, "FINISHED");
                const auto* node = state->action.parameter("lastNodeId");
                book_.set_last_node(node ? node->get<std::string>() : "", 0);
            } else if (relocation.status == FeedbackStatus::FAILED) {
                finish(*state, "FAILED", "the controller could not place the vehicle there");
            }
        } else if (type == kSignalAction) {
            if (now - state->started >= std::chrono::duration<double>(kSignalSeconds)) finish(*state, "FINISHED");
        }
    }
}

void Vehicle::cancel_order(ActionState& state) {
    if (book_.idle() && !actions_.has_unfinished_order_actions()) {
        finish(state, "FAILED", "there is no order to cancel");
        reject(Rejection{"noOrderToCancel", "there is no order to cancel", {{"actionId", state.action.id}}},
               state.message);
        return;
    }
    if (navigation_.active) {
        const int result = link_->client().cancelNavigation();
        if (held_for_link(state, result, "cancelling the navigation")) return;
        navigation_.active = false;
        if (result != status::kOk) {
            finish(state, "FAILED", "the controller refused to cancel (status " + std::to_string(result) + ")");
            return;
        }
    }
    cancelling_ = true;
    actions_.fail_waiting_order_actions("the order was cancelled");
    // Running signals stop with the order; charging and relocation finish
    // with their real result.
    for (ActionState* running : actions_.active()) {
        if (!running->instant && running->action.type == kSignalAction) finish(*running, "FAILED", "the order was cancelled");
    }
    queued_edge_actions_.reset();
    navigation_error_.reset();
    navigation_retry_at_.reset();
    state.status = "RUNNING";  // until the vehicle stands still
}

}  // namespace tolv_vda5050
