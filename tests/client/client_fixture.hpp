#pragma once
// What the client suites share: a tolv-sim per test, a client, and a record
// of what the client's handlers receive.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim_process.hpp"
#include "tolv_interface/codes.hpp"
#include "tolv_interface/rpc_client.hpp"

namespace client_suite {

namespace ti = tolv_interface;
namespace status = tolv_interface::status;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kUser = "admin";
constexpr const char* kPassword = "admin";

// Collects what the handlers receive, for waiting on it from the test.
struct Received {
    struct Log {
        int level;
        bool has_file;
        std::string file;
        int line;
        std::string text;
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> events;
    std::vector<Clock::time_point> event_arrivals;  // one for each of `events`
    std::vector<Log> logs;

    void attach(ti::RpcClient& client) {
        client.setEventHandler([this](int code) {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back(code);
            event_arrivals.push_back(Clock::now());
            changed.notify_all();
        });
        client.setLogHandler([this](int level, const char* file, int line, const std::string& text) {
            std::lock_guard<std::mutex> lock(mutex);
            logs.push_back(Log{level, file != nullptr, file ? file : "", line, text});
            changed.notify_all();
        });
    }

    template <class Predicate>
    bool wait(Predicate done, std::chrono::milliseconds limit = 10s) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [&] { return done(*this); });
    }

    bool has_event(int code) { return std::find(events.begin(), events.end(), code) != events.end(); }

    // When the first event `code` reached the handler.
    std::optional<Clock::time_point> arrival_of(int code) {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = std::find(events.begin(), events.end(), code);
        if (found == events.end()) return std::nullopt;
        return event_arrivals[static_cast<std::size_t>(found - events.begin())];
    }
};

class ClientTest : public ::testing::Test {
protected:
    void connect_and_login(ti::RpcClient& c) {
        ASSERT_EQ(c.connect("127.0.0.1", sim.port()), status::kOk);
        ASSERT_EQ(c.login(kUser, kPassword), status::kOk);
    }

    // A request of `method` that the simulator answers only after `delay_ms`.
    void delay_next(const std::string& method, int delay_ms) {
        sim.post("/script", {{"method", method}, {"responses", {{{"delay_ms", delay_ms}}}}});
    }

    SimProcess sim;
    ti::RpcClient client{0};
};

}  // namespace client_suite
