/*
 * Moves a script between its states in answer to commands and reports each result as a status
 * code. Changes go through enter(), which stores the state before it logs and raises the event;
 * commands that change nothing return without calling it and so stay silent. stop() merely begins
 * an abort, and step() has to be called with the elapsed time for the abort to end.
 */
#include "services/script_runner.hpp"

#include "tolv_interface/codes.hpp"

namespace tolv_sim {

using tolv_interface::ScriptRuntimeState;
namespace status = tolv_interface::status;

namespace {
const char* state_name(ScriptRuntimeState s) {
    switch (s) {
        case ScriptRuntimeState::RUNNING: return "running";
        case ScriptRuntimeState::PAUSED: return "paused";
        case ScriptRuntimeState::STOPPED: return "stopped";
        default: return "aborting";
    }
}
}  // namespace

void ScriptRunner::enter(ScriptRuntimeState state) {
    state_ = state;
    SIM_LOG(reporter_, LogLevel::kInfo, std::string("script ") + state_name(state));
    reporter_.event(tolv_interface::event::kScriptStateChanged);
}

int ScriptRunner::run() {
    switch (state_) {
        case ScriptRuntimeState::ABORTING: return status::kBusy;
        case ScriptRuntimeState::RUNNING: return status::kOk;
        default: enter(ScriptRuntimeState::RUNNING); return status::kOk;
    }
}

int ScriptRunner::pause() {
    switch (state_) {
        case ScriptRuntimeState::ABORTING: return status::kBusy;
        case ScriptRuntimeState::STOPPED: return status::kWrongState;
        case ScriptRuntimeState::PAUSED: return status::kOk;
        default: enter(ScriptRuntimeState::PAUSED); return status::kOk;
    }
}

int ScriptRunner::resume() {
    switch (state_) {
        case ScriptRuntimeState::ABORTING: return status::kBusy;
        case ScriptRuntimeState::PAUSED: enter(ScriptRuntimeState::RUNNING); return status::kOk;
        default: return status::kWrongState;
    }
}

int ScriptRunner::stop() {
    // A second stop during an abort leaves abort_left_ alone, so repeated calls cannot prolong it.
    if (state_ == ScriptRuntimeState::RUNNING || state_ == ScriptRuntimeState::PAUSED) {
        abort_left_ = kAbortSeconds;
        enter(ScriptRuntimeState::ABORTING);
    }
    return status::kOk;
}

int ScriptRunner::set(ScriptRuntimeState target) {
    switch (target) {
        case ScriptRuntimeState::RUNNING: return run();
        case ScriptRuntimeState::PAUSED: return pause();
        case ScriptRuntimeState::STOPPED: return stop();
        default: return status::kInvalidArgument;
    }
}

void ScriptRunner::step(double dt) {
    if (state_ != ScriptRuntimeState::ABORTING) return;
    abort_left_ -= dt;
    // The tolerance absorbs rounding: five steps of 0.1 taken from 0.5 leave about 2.8e-17 rather
    // than 0, and without it the abort would last a sixth step.
    if (abort_left_ <= 1e-9) enter(ScriptRuntimeState::STOPPED);
}

}  // namespace tolv_sim
