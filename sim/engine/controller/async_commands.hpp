#pragma once
// The controller's asynchronous commands and their progress as
// getAsyncInterfaceResultStatus reports it. A started command is RUNNING
// until its simulated duration has passed; then its completion decides
// FINISHED or FAILED. Each transition emits an event (kAsyncCommandStarted,
// kAsyncCommandFinished, kAsyncCommandFailed) and a log line naming it.
#include <array>
#include <functional>
#include <string>

#include "controller/reporter.hpp"
#include "tolv_interface/working_status.hpp"

namespace tolv_sim {

enum class AsyncKind {
    kSaveMap,
    kSwitchMap,
    kChangeMode,
    kRelocation,
    kGetGridMap,
    kSendGridMap,
    kGetPngMap,
    kSendPngMap,
    kSetPngAll,
    kGetPngAll,
    kSetGridAll,
    kGetGridAll,
};
constexpr size_t kAsyncKinds = 12;

// Simulated durations, in seconds.
constexpr double kMapTransferSeconds = 0.2;  // get/send maps and MapAllInfo
constexpr double kSaveMapSeconds = 1.0;
constexpr double kSwitchMapSeconds = 1.0;
constexpr double kChangeModeSeconds = 0.5;
constexpr double kRelocationSeconds = 1.0;

class AsyncCommands {
public:
    // Returns whether the command succeeded; runs when the duration is over.
    using Completion = std::function<bool()>;

    explicit AsyncCommands(Reporter& reporter) : reporter_(reporter) {}

    bool running(AsyncKind kind) const;
    void start(AsyncKind kind, const tolv_interface::Header& header, double seconds, Completion completion);
    // A request refused at once is reported as FAILED straight away.
    void fail(AsyncKind kind, const tolv_interface::Header& header);
    void step(double dt);

    tolv_interface::AsyncInterfaceResultStatus snapshot(const tolv_interface::Header& header) const;

private:
    struct Slot {
        tolv_interface::Header header;
        tolv_interface::FeedbackStatus status = tolv_interface::FeedbackStatus::NONE;
        double remaining = 0.0;
        Completion completion;
    };
    void settle(AsyncKind kind, bool ok);

    Reporter& reporter_;
    std::array<Slot, kAsyncKinds> slots_{};
};

const char* async_kind_name(AsyncKind kind);

}  // namespace tolv_sim
