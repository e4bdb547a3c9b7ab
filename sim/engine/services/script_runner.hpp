#pragma once
// The controller's script as a state machine (status codes of codes.hpp):
//
//   from \ command   run (set RUNNING)  pause            resume           stop
//   STOPPED          RUNNING            kWrongState      kWrongState      kOk (stays)
//   RUNNING          kOk (stays)        PAUSED           kWrongState      ABORTING
//   PAUSED           RUNNING            kOk (stays)      RUNNING          ABORTING
//   ABORTING         kBusy              kBusy            kBusy            kOk (stays)
//
// ABORTING becomes STOPPED after kAbortSeconds of simulated time; it cannot
// be set directly (kInvalidArgument), nor can values outside the enumeration.
// Every change of state emits kScriptStateChanged and a log line.
#include "controller/reporter.hpp"
#include "tolv_interface/enums.hpp"

namespace tolv_sim {

constexpr double kAbortSeconds = 0.5;

class ScriptRunner {
public:
    explicit ScriptRunner(Reporter& reporter) : reporter_(reporter) {}

    tolv_interface::ScriptRuntimeState state() const { return state_; }
    int run();
    int pause();
    int resume();
    int stop();
    int set(tolv_interface::ScriptRuntimeState target);
    void step(double dt);

private:
    void enter(tolv_interface::ScriptRuntimeState state);

    Reporter& reporter_;
    tolv_interface::ScriptRuntimeState state_ = tolv_interface::ScriptRuntimeState::STOPPED;
    double abort_left_ = 0.0;
};

}  // namespace tolv_sim
