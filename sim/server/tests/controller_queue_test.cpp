// The controller queue runs one operation at a time, whichever thread runs it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "controller_queue.hpp"

namespace {

using tolv_sim::ControllerQueue;

// Each wait on a future is bounded, so a queue that never starts an operation fails an assertion
// after 5 s instead of hanging the test run.
constexpr auto kWait = std::chrono::seconds(5);
constexpr uint64_t kClient = 1;
constexpr uint64_t kOtherClient = 2;

// An operation that signals when it starts and returns when released.
struct Gate {
    // A promise takes one value, so a gate serves one run of its operation: a second run would
    // throw std::future_error from set_value().
    std::promise<void> started;
    std::promise<void> released;
    // Declared after `released` because members are initialised in declaration order and this one
    // takes its future from that promise.
    std::shared_future<void> release = released.get_future().share();

    ControllerQueue::Operation operation() {
        return [this] {
            started.set_value();
            release.wait_for(kWait);
        };
    }
};

// The first half runs on an idle queue and compares thread ids; the second occupies the controller
// thread with a gate and expects refusals.
TEST(ControllerQueueTest, RunsOnTheCallingThreadOnlyWhenNothingIsInProgressOrQueued) {
    ControllerQueue queue;
    std::thread::id ran_on;
    ControllerQueue::Operation quick = [&] { ran_on = std::this_thread::get_id(); };
    ASSERT_TRUE(queue.run_if_idle(kClient, quick));
    EXPECT_EQ(ran_on, std::this_thread::get_id());

    Gate slow;
    auto started = slow.started.get_future();
    queue.push(kClient, slow.operation());
    // Waiting for the start signal makes sure the pushed operation is really running, not just
    // queued, before the refusals are checked.
    ASSERT_EQ(started.wait_for(kWait), std::future_status::ready);
    // In progress on the controller thread: neither its client nor another
    // may run one beside it, and the operation stays the caller's.
    for (uint64_t client : {kClient, kOtherClient}) {
        bool ran = false;
        ControllerQueue::Operation refused = [&] { ran = true; };
        EXPECT_FALSE(queue.run_if_idle(client, refused));
        EXPECT_TRUE(refused);
        EXPECT_FALSE(ran);
    }
    slow.released.set_value();
}

// Here the roles are swapped: a helper thread holds the queue through run_if_idle() while the
// test's own thread pushes a second operation.
TEST(ControllerQueueTest, QueuedOperationsWaitForTheOneRunningOnTheCallingThread) {
    ControllerQueue queue;
    Gate inline_run;
    auto started = inline_run.started.get_future();
    std::atomic<bool> inline_running{false};
    std::atomic<bool> overlapped{false};
    ControllerQueue::Operation held = [&] {
        inline_running = true;
        inline_run.operation()();
        // Cleared before run_if_idle() returns, so an operation that starts only after this one
        // has ended reads false.
        inline_running = false;
    };
    std::thread caller([&] { queue.run_if_idle(kClient, held); });
    ASSERT_EQ(started.wait_for(kWait), std::future_status::ready);

    std::promise<void> queued_ran;
    queue.push(kOtherClient, [&] {
        // Sampled from inside the queued operation: true here would mean that both operations were
        // running at the same moment.
        overlapped = inline_running.load();
        queued_ran.set_value();
    });
    auto ran = queued_ran.get_future();
    // A timeout is the wanted result: had the pushed operation run beside the held one, its future
    // would be ready within these 100 ms.
    EXPECT_EQ(ran.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    inline_run.released.set_value();
    EXPECT_EQ(ran.wait_for(kWait), std::future_status::ready);
    EXPECT_FALSE(overlapped);
    caller.join();
}

}  // namespace
