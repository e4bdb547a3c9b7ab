// Answers and notifications reach the right place whichever thread reads
// them: a caller reading its own answer, another caller, or the library's
// reader thread between calls.
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "client_fixture.hpp"

namespace client_suite {
namespace {

// The simulator names every error code it does not know after its number,
// so each call's answer says which request it belongs to.
std::string decoded(int code) { return "unknown error code " + std::to_string(code); }

constexpr int kFirstUnknownCode = 900000;

TEST_F(ClientTest, ConcurrentCallersGetTheirOwnAnswersWhileEventsFlood) {
    Received received;
    received.attach(client);
    connect_and_login(client);
    // The first calls queue behind the simulator's first batches of events.
    ASSERT_EQ(client.setRequestTimeout(30000), status::kOk);
    constexpr int kCallers = 4;
    constexpr int kCallsEach = 400;
    constexpr int kFirstEvent = 20000;
    constexpr int kEvents = 20000;
    sim.post("/emit/event", {{"code", kFirstEvent}, {"count", kEvents}});

    std::vector<std::future<std::vector<std::string>>> callers;
    for (int caller = 0; caller < kCallers; ++caller) {
        callers.push_back(std::async(std::launch::async, [&, caller] {
            std::vector<std::string> wrong;
            for (int i = 0; i < kCallsEach; ++i) {
                const int code = kFirstUnknownCode + caller * kCallsEach + i;
                const std::string answer = client.errorCodeDecoder(code);
                if (answer != decoded(code)) wrong.push_back(std::to_string(code) + " -> '" + answer + "'");
            }
            return wrong;
        }));
    }
    for (auto& caller : callers) EXPECT_EQ(caller.get(), std::vector<std::string>{});

    // Read by callers and by the reader thread in turn, every event still
    // arrives once and in order.
    ASSERT_TRUE(received.wait([](Received& r) { return r.has_event(kFirstEvent + kEvents - 1); }, 60s));
    std::lock_guard<std::mutex> lock(received.mutex);
    std::vector<int> flood;
    for (int code : received.events) {
        if (code >= kFirstEvent) flood.push_back(code);
    }
    ASSERT_EQ(flood.size(), static_cast<std::size_t>(kEvents));
    for (int i = 0; i < kEvents; ++i) ASSERT_EQ(flood[i], kFirstEvent + i);
}

TEST_F(ClientTest, LateAnswerArrivingWhileTheNextCallReadsIsDropped) {
    connect_and_login(client);
    ASSERT_EQ(client.setRequestTimeout(300), status::kOk);
    // The first answer comes after its caller gave up, while the second call
    // waits for its own, reading.
    sim.post("/script", {{"method", "errorCodeDecoder"}, {"responses", {{{"delay_ms", 800}}, {{"delay_ms", 1200}}}}});
    EXPECT_EQ(client.errorCodeDecoder(kFirstUnknownCode), "");
    EXPECT_EQ(client.errorCode(), status::kTimeout);
    ASSERT_EQ(client.setRequestTimeout(5000), status::kOk);
    EXPECT_EQ(client.errorCodeDecoder(kFirstUnknownCode + 1), decoded(kFirstUnknownCode + 1));
    EXPECT_EQ(client.errorCode(), status::kOk);
    EXPECT_TRUE(client.hasConnected());
}

TEST_F(ClientTest, PeerClosingEndsTheReadingCallerAndTheWaitingOnesAtOnce) {
    Received received;
    received.attach(client);
    connect_and_login(client);
    ASSERT_EQ(client.setRequestTimeout(30000), status::kOk);
    // Two calls that would wait long, and a third on which the simulator
    // closes the connection: one of them reads, the others wait for it.
    sim.post("/script", {{"method", "errorCodeDecoder"},
                         {"responses", {{{"delay_ms", 20000}}, {{"delay_ms", 20000}}, {{"delay_ms", 300}, {"fault", "drop"}}}}});
    const auto start = Clock::now();
    std::vector<std::future<std::string>> callers;
    for (int caller = 0; caller < 3; ++caller) {
        callers.push_back(std::async(std::launch::async, [&, caller] { return client.errorCodeDecoder(caller); }));
    }
    for (auto& caller : callers) {
        ASSERT_EQ(caller.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(caller.get(), "");
    }
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_EQ(client.errorCode(), status::kConnectionLost);
    EXPECT_FALSE(client.hasConnected());
    EXPECT_TRUE(received.wait([](Received& r) { return r.has_event(ti::event::kConnectionLost); }));
}

}  // namespace
}  // namespace client_suite
