// libtolv_sdk's RpcClient against a real tolv-sim process: sessions, time-outs,
// a dead or silent peer, exception mode, handler order and handler blocking.
#include <atomic>
#include <csignal>
#include <future>
#include <thread>

#include "client_fixture.hpp"

namespace client_suite {

// The record is attached before the first connect, so the connected event is caught and must be
// the first one in the list at the end.
TEST_F(ClientTest, SessionStateFollowsConnectLoginLogoutAndDisconnect) {
    Received received;
    received.attach(client);
    EXPECT_FALSE(client.hasConnected());
    // A call that returns a value has no room for a status: on failure it gives a default value,
    // here an empty name, and the reason has to be read from errorCode() before another call
    // replaces it.
    EXPECT_EQ(client.getAgvDetails().name, "");
    EXPECT_EQ(client.errorCode(), status::kNotConnected);
    EXPECT_EQ(client.restartAgv(), status::kNotConnected);

    ASSERT_EQ(client.connect("127.0.0.1", sim.port()), status::kOk);
    EXPECT_TRUE(client.hasConnected());
    // The second connect is refused and leaves the first connection in place: the next call fails
    // for want of a login, not of a connection.
    EXPECT_EQ(client.connect("127.0.0.1", sim.port()), status::kAlreadyConnected);
    EXPECT_EQ(client.soundLightPrompt(), status::kNotLoggedIn);

    EXPECT_EQ(client.login(kUser, "wrong"), status::kLoginRefused);
    EXPECT_FALSE(client.hasLogined());
    EXPECT_EQ(client.login(kUser, kPassword), status::kOk);
    EXPECT_TRUE(client.hasLogined());
    client.getAgvCurrentPose();
    EXPECT_EQ(client.errorCode(), status::kOk);
    // A refused login logs the connection out, on both sides, even after a
    // right one.
    EXPECT_EQ(client.login(kUser, "wrong again"), status::kLoginRefused);
    EXPECT_FALSE(client.hasLogined());
    EXPECT_EQ(client.soundLightPrompt(), status::kNotLoggedIn);
    ASSERT_EQ(client.login(kUser, kPassword), status::kOk);

    // The password is never journaled.
    const auto journal = sim.get("/journal");
    // Each login in this test uses kUser, right password or not, so one expected value fits them
    // all: the user name, then null where the password stood.
    for (const auto& entry : journal["entries"]) {
        if (entry["method"] == "login") {
            EXPECT_EQ(entry["params"], nlohmann::json({kUser, nullptr}));
        }
    }

    EXPECT_EQ(client.logout(), status::kOk);
    EXPECT_FALSE(client.hasLogined());
    EXPECT_EQ(client.soundLightPrompt(), status::kNotLoggedIn);

    EXPECT_EQ(client.disconnect(), status::kOk);
    EXPECT_FALSE(client.hasConnected());
    EXPECT_EQ(client.disconnect(), status::kNotConnected);
    // Handlers run on a library thread, so the event may arrive after disconnect() has returned
    // and has to be waited for.
    EXPECT_TRUE(received.wait([](Received& r) { return r.has_event(ti::event::kDisconnected); }));
    EXPECT_EQ(received.events.front(), ti::event::kConnected);
}

TEST_F(ClientTest, ConnectRefusesWhatItCannotReachInBoundedTime) {
    // Starting and stopping a second simulator yields a port that was valid a moment ago and has
    // no listener now. The lambda uses EXPECT because ASSERT returns without a value, which a
    // lambda returning int cannot do.
    const int closed_port = [&] {
        SimProcess other;
        const int port = other.port();
        EXPECT_EQ(other.stop(), 0);  // also: a simulator stopped right after its start ends at once
        return port;
    }();
    struct Case {
        const char* ip;
        int port;
        int expected;
    };
    // The address must be numeric, so even "localhost" is an invalid argument, and the port must
    // lie in 1 to 65535. Only the last case is well formed and fails for lack of a listener.
    for (const Case& c : {Case{"not-an-address", sim.port(), status::kInvalidArgument},
                          Case{"localhost", sim.port(), status::kInvalidArgument},
                          Case{"127.0.0.1", 0, status::kInvalidArgument},
                          Case{"127.0.0.1", 70000, status::kInvalidArgument},
                          Case{"127.0.0.1", closed_port, status::kConnectFailed}}) {
        EXPECT_EQ(client.connect(c.ip, c.port), c.expected) << c.ip << ":" << c.port;
        EXPECT_EQ(client.errorCode(), c.expected);
        EXPECT_FALSE(client.hasConnected());
    }
}

TEST_F(ClientTest, DelayedResponseTimesOutAndTheLinkGoesOn) {
    connect_and_login(client);
    EXPECT_EQ(client.setRequestTimeout(0), status::kInvalidArgument);
    // The limit of 200 ms runs out long before the answer at 1500 ms. The 1000 ms bound below lies
    // between the two, so it holds only if the call gave up by itself.
    ASSERT_EQ(client.setRequestTimeout(200), status::kOk);
    delay_next("getAgvDetails", 1500);
    const auto start = Clock::now();
    EXPECT_EQ(client.getAgvDetails().name, "");
    EXPECT_EQ(client.errorCode(), status::kTimeout);
    EXPECT_LT(Clock::now() - start, 1000ms);
    // The late answer is dropped; the next request gets its own.
    ASSERT_EQ(client.setRequestTimeout(5000), status::kOk);
    // About 200 ms of the 1500 ms delay have passed, so this sleep ends some 200 ms after the late
    // answer was due. It thus arrives while no call is waiting.
    std::this_thread::sleep_for(1500ms);
    client.getAgvCurrentPose();
    EXPECT_EQ(client.errorCode(), status::kOk);
    EXPECT_TRUE(client.hasConnected());
}

TEST_F(ClientTest, StringsTravelByteForByteBothWays) {
    connect_and_login(client);
    // The explicit length keeps the zero byte and what follows; without it the string would end
    // after two bytes. The four bytes ff fe 00 78 are no valid UTF-8, so they travel in JSON as
    // base64 under "$bytes".
    const std::string bytes("\xff\xfe\x00x", 4);
    client.setAgvName(bytes);
    const auto journal = sim.get("/journal?clear=1");
    EXPECT_EQ(journal["entries"].back()["params"], nlohmann::json::array({{{"$bytes", "//4AeA=="}}}));

    sim.post("/script", {{"method", "getAgvLogMessage"}, {"responses", {{{"result", {{"$bytes", "//4AeA=="}}}}}}});
    EXPECT_EQ(client.getAgvLogMessage(), bytes);
}

TEST_F(ClientTest, AnswersOfTheWrongShapeAreProtocolErrors) {
    Received received;
    received.attach(client);
    connect_and_login(client);
    // The two scripted responses are used up in order, one by each pass of the loop: first a
    // malformed answer, then a well-formed one holding a string where a structure belongs.
    sim.post("/script", {{"method", "getAgvDetails"}, {"responses", {{{"fault", "malformed"}}, {{"result", "text"}}}}});
    for (int i = 0; i < 2; ++i) {
        client.getAgvDetails();
        EXPECT_EQ(client.errorCode(), status::kProtocolError);
    }
    EXPECT_TRUE(client.hasConnected());  // one bad answer does not break the stream

    // Garbage gives the same status as a malformed answer, but here the client also gives up the
    // connection and reports it lost.
    sim.post("/script", {{"method", "getAgvDetails"}, {"responses", {{{"fault", "garbage"}}}}});
    client.getAgvDetails();
    EXPECT_EQ(client.errorCode(), status::kProtocolError);
    EXPECT_FALSE(client.hasConnected());
    EXPECT_TRUE(received.wait([](Received& r) { return r.has_event(ti::event::kConnectionLost); }));
}

TEST_F(ClientTest, KilledControllerEndsPendingRequestsAtOnce) {
    Received received;
    received.attach(client);
    connect_and_login(client);
    // Both the time-out of 30 s and the scripted delay of 20 s exceed the 5 s waited below, so
    // only the loss of the connection can end the call in time.
    ASSERT_EQ(client.setRequestTimeout(30000), status::kOk);
    delay_next("getRunningInfo", 20000);
    auto pending = std::async(std::launch::async, [&] {
        client.getRunningInfo();
        return client.errorCode();
    });
    // Gives the request time to go out. If the kill came first, the call could fail as not
    // connected instead of being cut off while pending.
    std::this_thread::sleep_for(300ms);
    const auto killed = Clock::now();
    sim.signal(SIGKILL);
    ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(pending.get(), status::kConnectionLost);
    EXPECT_LT(Clock::now() - killed, 2s);
    EXPECT_FALSE(client.hasConnected());
    EXPECT_FALSE(client.hasLogined());
    EXPECT_TRUE(received.wait([](Received& r) { return r.has_event(ti::event::kConnectionLost); }));
    // Only the interrupted call reports the loss; later ones find no connection and return a
    // zeroed pose.
    EXPECT_EQ(client.getAgvCurrentPose().x, 0.0);
    EXPECT_EQ(client.errorCode(), status::kNotConnected);
}

TEST_F(ClientTest, SilentControllerIsNoticedByTheHeartbeat) {
    connect_and_login(client);
    ASSERT_EQ(client.setRequestTimeout(30000), status::kOk);
    // A frozen process keeps its sockets open, so no close reaches the client. With the request
    // limit at 30 s, only the heartbeat can end the call within 8 s.
    sim.freeze();
    const auto stopped = Clock::now();
    client.getRunningInfo();
    EXPECT_EQ(client.errorCode(), status::kConnectionLost);
    EXPECT_LT(Clock::now() - stopped, 8s);
    EXPECT_FALSE(client.hasConnected());
    // A stopped process acts on no ordinary termination signal until it is continued, so it is
    // resumed before the fixture ends it.
    sim.signal(SIGCONT);
}

TEST_F(ClientTest, ExceptionModeThrowsTheDocumentedTypes) {
    connect_and_login(client);
    // Default: status codes only.
    sim.post("/script", {{"method", "restartAgv"}, {"responses", {{{"status", status::kBusy}}}}});
    EXPECT_EQ(client.restartAgv(), status::kBusy);

    ASSERT_EQ(client.setExceptionFree(false), status::kOk);
    struct Case {
        const char* method;
        int status;
        std::function<void()> call;
        // The check is stored as a function because EXPECT_THROW needs the exception type at
        // compile time, so a table cannot hold it as a value.
        std::function<void()> expect_throw;
    };
    const auto restart = [&] { client.restartAgv(); };
    const auto details = [&] { client.getAgvDetails(); };
    // Invalid arguments and missing items have their own exception types, both logic errors; the
    // other statuses here become runtime_error. The mapping is the same for calls returning a
    // status and calls returning a value.
    const Case cases[] = {
        {"restartAgv", status::kInvalidArgument, restart, [&] { EXPECT_THROW(restart(), std::invalid_argument); }},
        {"restartAgv", status::kNotFound, restart, [&] { EXPECT_THROW(restart(), std::out_of_range); }},
        {"restartAgv", status::kPriorityHeld, restart, [&] { EXPECT_THROW(restart(), std::runtime_error); }},
        {"getAgvDetails", status::kNotFound, details, [&] { EXPECT_THROW(details(), std::out_of_range); }},
        {"getAgvDetails", status::kInternalError, details, [&] { EXPECT_THROW(details(), std::runtime_error); }},
    };
    for (const auto& c : cases) {
        sim.post("/script", {{"method", c.method}, {"responses", {{{"status", c.status}}}}});
        c.expect_throw();
        // Throwing does not replace the status: errorCode() still holds it afterwards.
        EXPECT_EQ(client.errorCode(), c.status) << c.method;
    }
    EXPECT_THROW(client.setRequestTimeout(-1), std::invalid_argument);
    ASSERT_EQ(client.setRequestTimeout(200), status::kOk);
    delay_next("getAgvDetails", 1000);
    // A plain try block, since the message is examined too: it must carry the numeric status,
    // which is -3 for a time-out.
    try {
        client.getAgvDetails();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("(status -3)"), std::string::npos) << e.what();
    }
    EXPECT_EQ(client.errorCode(), status::kTimeout);
    client.getAgvCurrentPose();  // a success does not throw
    EXPECT_EQ(client.errorCode(), status::kOk);
}

TEST_F(ClientTest, EventsAndLogLinesArriveOnceAndInOrder) {
    Received received;
    received.attach(client);
    connect_and_login(client);
    constexpr int kFirst = 1000;
    constexpr int kCount = 3000;
    sim.post("/emit/event", {{"code", kFirst}, {"count", kCount}});
    // The first line has a null file and a text of the single byte ff; the second, "done", marks
    // the end. As lines arrive in order, seeing "done" means the first is there too.
    sim.post("/emit/log", {{"level", 2}, {"file", nullptr}, {"line", 7}, {"text", {{"$bytes", "/w=="}}}});
    sim.post("/emit/log", {{"level", 3}, {"file", "motion.cpp"}, {"line", 8}, {"text", "done"}});
    ASSERT_TRUE(received.wait([](Received& r) {
        return std::count_if(r.logs.begin(), r.logs.end(), [](const auto& log) { return log.text == "done"; }) == 1;
    }));
    ASSERT_TRUE(received.wait([](Received& r) { return r.has_event(kFirst + kCount - 1); }));
    std::vector<int> flood;
    // The session's own events, such as the connected one, have codes below kFirst and are left
    // out. What remains must be exactly 1000 to 3999.
    for (int code : received.events) {
        if (code >= kFirst) flood.push_back(code);
    }
    ASSERT_EQ(flood.size(), static_cast<std::size_t>(kCount));
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(flood[i], kFirst + i);

    const auto& null_file = received.logs[received.logs.size() - 2];
    EXPECT_EQ(null_file.level, 2);
    EXPECT_FALSE(null_file.has_file);
    EXPECT_EQ(null_file.line, 7);
    EXPECT_EQ(null_file.text, "\xff");
    EXPECT_EQ(received.logs.back().file, "motion.cpp");
}

TEST_F(ClientTest, BlockedHandlerHoldsUpNeitherRequestsNorDestruction) {
    // The handler may still be returning when this test function ends, so it holds copies of
    // shared state and no references to locals.
    auto blocked = std::make_shared<std::promise<void>>();
    auto release = blocked->get_future().share();
    auto entered = std::make_shared<std::atomic<bool>>(false);
    {
        ti::RpcClient doomed(0);
        doomed.setEventHandler([release, entered](int) {
            entered->store(true);
            release.wait();  // like a handler waiting for the interpreter lock
        });
        connect_and_login(doomed);  // the connected event blocks the handler
        const auto deadline = Clock::now() + 5s;
        while (!entered->load() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(entered->load());
        sim.post("/emit/event", {{"code", 500}, {"count", 10}});

        doomed.getAgvCurrentPose();
        EXPECT_EQ(doomed.errorCode(), status::kOk);
        const auto start = Clock::now();
        // The handler is still blocked here, with more events queued behind it, so both calls must
        // finish without waiting for it. The destructor must too: the promise is only fulfilled
        // after this block, and waiting would hang the test.
        EXPECT_EQ(doomed.disconnect(), status::kOk);
        EXPECT_EQ(doomed.connect("127.0.0.1", sim.port()), status::kOk);
        EXPECT_LT(Clock::now() - start, 2s);
    }  // destroyed while its handler is still blocked
    blocked->set_value();
}

TEST_F(ClientTest, PriorityHolderExcludesOthersUntilItLeaves) {
    ti::RpcClient other(0);
    connect_and_login(client);
    connect_and_login(other);
    EXPECT_EQ(client.setPriority("station-a", "127.0.0.1"), status::kOk);
    // The holder may claim priority again under the same name without an error.
    EXPECT_EQ(client.setPriority("station-a", "127.0.0.1"), status::kOk);
    EXPECT_EQ(other.setPriority("station-b", "127.0.0.1"), status::kPriorityHeld);
    EXPECT_EQ(other.cancelNavigation(), status::kPriorityHeld);
    EXPECT_EQ(other.deleteStation(ti::Header{}), status::kPriorityHeld);
    EXPECT_EQ(other.releasePriority(), status::kPriorityHeld);
    other.getRunningInfo();  // reading is not a command
    EXPECT_EQ(other.errorCode(), status::kOk);

    ASSERT_EQ(client.disconnect(), status::kOk);  // leaving releases it
    const auto deadline = Clock::now() + 5s;
    // The simulator handles the disconnect in its own time, so the first attempts may still find
    // the priority held.
    while (other.setPriority("station-b", "127.0.0.1") != status::kOk && Clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(other.errorCode(), status::kOk);
    // There may be no navigation to cancel, so any status will do except a refusal over priority.
    EXPECT_NE(other.cancelNavigation(), status::kPriorityHeld);
}

TEST_F(ClientTest, SimulatorStopsCleanlyOnSigterm) {
    connect_and_login(client);
    // stop() gives the simulator's exit status, which must be 0 even with a logged-in client still
    // connected.
    EXPECT_EQ(sim.stop(), 0);
}

}  // namespace client_suite
