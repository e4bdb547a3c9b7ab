/*
 * Keeps one slot for each kind of asynchronous command and carries it from its start through a
 * simulated countdown to a final status. start fills the slot, step counts it down and runs its
 * completion, and settle records the outcome; fail goes directly to settle. A settled slot keeps
 * its header and status until the next start or fail of that kind, and snapshot copies both out.
 */
#include "controller/async_commands.hpp"

#include "tolv_interface/codes.hpp"

namespace tolv_sim {

using tolv_interface::FeedbackStatus;
namespace event = tolv_interface::event;

const char* async_kind_name(AsyncKind kind) {
    // Indexed by the enum's value, so the order must follow AsyncKind; a kind added there needs
    // its name at the same position here.
    static const char* const names[kAsyncKinds] = {
        "save map", "switch map", "change running mode", "relocation", "get grid map", "send grid map",
        "get PNG map", "send PNG map", "set PNG map all info", "get PNG map all info", "set grid map all info",
        "get grid map all info"};
    return names[static_cast<size_t>(kind)];
}

bool AsyncCommands::running(AsyncKind kind) const {
    return slots_[static_cast<size_t>(kind)].status == FeedbackStatus::RUNNING;
}

void AsyncCommands::start(AsyncKind kind, const tolv_interface::Header& header, double seconds, Completion completion) {
    Slot& slot = slots_[static_cast<size_t>(kind)];
    // Replaces the slot whatever its state: a command of this kind still running is dropped and
    // its completion is not called. A caller that must not do this asks running() first.
    slot = {header, FeedbackStatus::RUNNING, seconds, std::move(completion)};
    SIM_LOG(reporter_, LogLevel::kInfo, std::string(async_kind_name(kind)) + " '" + header.id + "' running");
    reporter_.event(event::kAsyncCommandStarted);
}

void AsyncCommands::fail(AsyncKind kind, const tolv_interface::Header& header) {
    Slot& slot = slots_[static_cast<size_t>(kind)];
    // RUNNING is only passed through within this call: settle turns it into FAILED, and no started
    // event is emitted.
    slot = {header, FeedbackStatus::RUNNING, 0.0, nullptr};
    settle(kind, false);
}

void AsyncCommands::step(double dt) {
    for (size_t i = 0; i < kAsyncKinds; ++i) {
        Slot& slot = slots_[i];
        if (slot.status != FeedbackStatus::RUNNING) continue;
        slot.remaining -= dt;
        // The tolerance absorbs rounding from repeated subtraction: 0.2 s stepped four times by
        // 0.05 may leave a tiny positive remainder, which would otherwise cost a fifth step.
        if (slot.remaining > 1e-9) continue;
        // The completion may start another command of the same kind: take it first.
        Completion completion = std::move(slot.completion);
        slot.completion = nullptr;
        // A command without a completion counts as succeeded once its time is over.
        settle(static_cast<AsyncKind>(i), completion ? completion() : true);
    }
}

void AsyncCommands::settle(AsyncKind kind, bool ok) {
    Slot& slot = slots_[static_cast<size_t>(kind)];
    slot.status = ok ? FeedbackStatus::FINISHED : FeedbackStatus::FAILED;
    SIM_LOG(reporter_, ok ? LogLevel::kInfo : LogLevel::kWarning,
            std::string(async_kind_name(kind)) + " '" + slot.header.id + "' " + (ok ? "finished" : "failed"));
    reporter_.event(ok ? event::kAsyncCommandFinished : event::kAsyncCommandFailed);
}

tolv_interface::AsyncInterfaceResultStatus AsyncCommands::snapshot(const tolv_interface::Header& header) const {
    auto slot = [this](AsyncKind kind) -> const Slot& { return slots_[static_cast<size_t>(kind)]; };
    tolv_interface::AsyncInterfaceResultStatus result{};
    result.header = header;
    auto fill = [&](auto& field, AsyncKind kind) {
        field.header = slot(kind).header;
        field.status = slot(kind).status;
    };
    fill(result.save_map_status, AsyncKind::kSaveMap);
    fill(result.switch_map_status, AsyncKind::kSwitchMap);
    fill(result.change_running_mode_status, AsyncKind::kChangeMode);
    fill(result.relocation_status, AsyncKind::kRelocation);
    fill(result.get_grid_map_status, AsyncKind::kGetGridMap);
    fill(result.send_grid_map_status, AsyncKind::kSendGridMap);
    fill(result.get_png_map_status, AsyncKind::kGetPngMap);
    fill(result.send_png_map_status, AsyncKind::kSendPngMap);
    fill(result.set_png_all_status, AsyncKind::kSetPngAll);
    fill(result.get_png_all_status, AsyncKind::kGetPngAll);
    fill(result.set_grid_all_status, AsyncKind::kSetGridAll);
    fill(result.get_grid_all_status, AsyncKind::kGetGridAll);
    return result;
}

}  // namespace tolv_sim
